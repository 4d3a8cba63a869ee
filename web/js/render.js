// Drawing the board from the page state: cards, the tag bar and the footer.

function visible(t) {
  const tags = tagsOf(t);
  if (filterTag !== null && !tags.includes(filterTag)) return false;
  if (q !== '') {
    const hay =
      text(t.title) +
      ' ' +
      tags.join(' ') +
      ' ' +
      subtasksOf(t)
        .map((s) => text(s.title))
        .join(' ');
    if (!hay.toLowerCase().includes(q.toLowerCase())) return false;
  }
  return true;
}

// Cards and subtask rows are cloned from these skeletons (static markup only; every user text
// goes in through textContent or attributes). Their handlers sit on the permanent card lists
// and reach the task through the card's _task, which keeps render() cheap for large boards.
function skeleton(html) {
  const holder = document.createElement('template');
  holder.innerHTML = html;
  return holder.content.firstElementChild;
}

function cardSkeleton(prev, next) {
  return skeleton(
    '<div class="card" draggable="true" tabindex="0">' +
      '<div class="title" title="더블클릭해서 수정"></div>' +
      '<div class="meta"><span class="pridot" title="우선순위 (클릭해서 변경)"></span><span class="chip due"></span></div>' +
      '<div class="acts">' +
      '<button type="button" class="subadd" title="하위 작업 추가" data-act="sub-add">+ 하위 작업</button>' +
      (prev ? '<button type="button" title="이전 단계로" data-act="prev">←</button>' : '') +
      (next ? '<button type="button" title="다음 단계로" data-act="next">→</button>' : '') +
      '<button type="button" title="제목·우선순위·마감·태그 수정" data-act="edit">수정</button>' +
      '<button type="button" class="del" title="할 일 삭제" data-act="del">삭제</button>' +
      '</div></div>',
  );
}

// One skeleton per stage and priority, with the priority classes already in place.
const CARD_SKELETONS = {};
for (const [status, prev, next] of [
  ['todo', false, true],
  ['doing', true, true],
  ['done', true, false],
]) {
  for (const pri of [0, 1, 2, 3]) {
    const card = cardSkeleton(prev, next);
    card.className = 'card pri' + pri;
    card.querySelector('.pridot').className = 'pridot pri' + pri;
    CARD_SKELETONS[status + pri] = card;
  }
}
const TAG_CHIP = skeleton('<span class="chip"></span>');
const SUBTASK_ROW = skeleton(
  '<div class="subtask"><input type="checkbox" title="하위 작업 완료">' +
    '<span class="subtask-title" title="더블클릭해서 수정"></span>' +
    '<button type="button" title="하위 작업 수정" data-act="sub-edit">수정</button>' +
    '<button type="button" class="del" title="하위 작업 삭제" data-act="sub-del">×</button></div>',
);

// Due labels of one render, by due text: a board has few distinct dates.
let dueCache = null;

function cachedDueLabel(due) {
  const key = text(due);
  if (!dueCache) return dueLabel(key);
  let lab = dueCache.get(key);
  if (!lab) {
    lab = dueLabel(key);
    dueCache.set(key, lab);
  }
  return lab;
}

function cardEl(t) {
  const pc = priClass(t.pri);
  const stage = t.status === 'todo' || t.status === 'done' ? t.status : 'doing';
  const preset = CARD_SKELETONS[stage + pc.slice(3)];
  const card = (preset || CARD_SKELETONS[stage + '0']).cloneNode(true);
  const title = card.firstChild;
  const meta = title.nextSibling;
  if (!preset) {
    card.className = 'card ' + pc;
    meta.firstChild.className = 'pridot ' + pc;
  }
  card.setAttribute('data-id', text(t.id));
  card._task = t;
  title.textContent = text(t.title);
  const due = meta.lastChild;
  if (t.due) {
    const lab = cachedDueLabel(t.due);
    if (t.status !== 'done' && lab.cls) due.className = 'chip due ' + lab.cls;
    due.textContent = lab.text;
    due.title = '마감 ' + text(t.due) + ' (클릭해서 변경)';
  } else {
    due.textContent = '+마감';
    due.style.opacity = '.45';
  }

  for (const tag of tagsOf(t)) {
    const chip = TAG_CHIP.cloneNode(false);
    chip.textContent = '#' + text(tag);
    chip._tag = tag;
    meta.appendChild(chip);
  }

  const subs = subtasksOf(t);
  if (subs.length) {
    let done = 0;
    for (const s of subs) if (s.done) done++;
    meta.appendChild(
      el(
        'span',
        done === subs.length ? 'chip subtask-progress all-done' : 'chip subtask-progress',
        '하위 ' + done + '/' + subs.length,
      ),
    );
    const list = el('div', 'subtasks');
    for (const s of subs) list.appendChild(subtaskEl(t, s));
    card.insertBefore(list, meta.nextSibling);
  }
  return card;
}

function subtaskEl(t, subtask) {
  const row = SUBTASK_ROW.cloneNode(true);
  const name = text(subtask.title);
  if (subtask.done) row.className = 'subtask done';
  row._task = t;
  row._sub = subtask;
  const box = row.firstChild;
  box.checked = !!subtask.done;
  box.setAttribute('aria-label', name + ' 완료');
  box.nextSibling.textContent = name;
  row.lastChild.setAttribute('aria-label', name + ' 삭제');
  return row;
}

function renderTagbar() {
  const bar = $('#tagbar');
  const all = new Set();
  for (const t of tasks) {
    if (t === null || typeof t !== 'object') continue;
    for (const tag of tagsOf(t)) all.add(tag);
  }
  const sorted = Array.from(all).sort((a, b) => {
    const x = text(a);
    const y = text(b);
    return x < y ? -1 : x > y ? 1 : 0;
  });
  const frag = document.createDocumentFragment();
  for (const tag of sorted) {
    const chip = el('span', tag === filterTag ? 'tagchip on' : 'tagchip', '#' + text(tag));
    chip.addEventListener('click', () => toggleTag(tag));
    frag.appendChild(chip);
  }
  bar.replaceChildren(frag);
  if (filterTag !== null && !all.has(filterTag)) filterTag = null;
}

function renderFoot() {
  $('#datapath').textContent = DATA_PATH;
  $('#savestat').textContent = !dirty ? '자동 저장됨' : saveFailed ? '저장 실패' : '저장 중…';
  $('#ver').textContent = 'zelvo ' + VERSION;
}

function render() {
  // Every card is about to be replaced, and with it any inline editor inside one.
  if (inlineEditor) {
    inlineEditor.closed = true;
    inlineEditor = null;
    if (typeof editingId === 'string' && editingId.startsWith('subtask')) editingId = null;
  }
  renderTagbar();
  dueCache = new Map();
  const filtering = filterTag !== null || q !== '';
  for (const col of cols) {
    let list = tasks.filter((t) => t !== null && typeof t === 'object' && t.status === col.status);
    if (col.status === 'done') {
      list = list
        .map((t, i) => ({ t, i, k: text(t.doneAt || '') }))
        .sort((a, b) => collator.compare(b.k, a.k) || a.i - b.i)
        .map((x) => x.t);
    }
    const all = list.length;
    const shown = filtering ? list.filter(visible) : list;
    const vis = shown.length;
    const cap = col.status === 'done' ? Math.min(vis, DONE_SHOW_MAX) : vis;
    col.cnt.textContent = filtering ? vis + '/' + all : String(all);
    const frag = document.createDocumentFragment();
    for (let i = 0; i < cap; i++) frag.appendChild(cardEl(shown[i]));
    if (cap === 0) {
      frag.appendChild(
        el('div', 'empty', col.status === 'todo' ? '할 일을 추가하세요' : '카드를 끌어다 놓으세요'),
      );
    } else if (vis > cap) {
      frag.appendChild(el('div', 'empty', '+ ' + (vis - cap) + '개 더 (내보내기로 전체 확인)'));
    }
    col.cards.replaceChildren(frag);
  }
  dueCache = null;
  renderFoot();
}
