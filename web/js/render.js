// Drawing the board from the page state: cards, the tag bar and the footer.
import { dueLabel, plainDue, spokenDate } from './dates.js';
import { $, cols, el } from './dom.js';
import { taskFilter } from './filter.js';
import { describeFocus, focusTo } from './focus.js';
import { repeatLabel, repeatName } from './repeat.js';
import { DATA_PATH, VERSION } from './served.js';
import { tasks, filterTag, query, dirty, saveFailed, pendingFocus, settleForRender } from './state.js';
import { STATUSES, quoted, text } from './values.js';

// The done column shows the most recently done first, and at most this many.
const DONE_SHOW_MAX = 100;
const collator = new Intl.Collator();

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
    '<div class="card" draggable="true" tabindex="0" role="listitem">' +
      '<div class="title" title="더블클릭해서 수정"></div>' +
      '<div class="meta"><span class="pridot" role="button" tabindex="0" data-act="pri" title="우선순위 (클릭해서 변경)"></span>' +
      '<span class="chip due" role="button" tabindex="0" data-act="due"></span></div>' +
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
const TAG_CHIP = skeleton('<span class="chip" role="button" tabindex="0" data-act="tag"></span>');
const SUBTASK_ROW = skeleton(
  '<div class="subtask"><label class="subtask-hit"><input type="checkbox" title="하위 작업 완료"></label>' +
    '<span class="subtask-title" title="더블클릭해서 수정"></span>' +
    '<button type="button" title="하위 작업 수정" data-act="sub-edit">수정</button>' +
    '<button type="button" class="del" title="하위 작업 삭제" data-act="sub-del">×</button></div>',
);

const PRI_NAMES = ['없음', '낮음', '중간', '높음'];
const MOVE_NAMES = { todo: '실행 전으로 이동', doing: '실행 중으로 이동', done: '완료로 이동' };
// The action buttons' accessible names (after the task's title), by action and the card's stage.
const ACT_NAMES = {};
for (const stage of STATUSES) {
  const i = STATUSES.indexOf(stage);
  ACT_NAMES['sub-add:' + stage] = '하위 작업 추가';
  ACT_NAMES['prev:' + stage] = MOVE_NAMES[STATUSES[i - 1]];
  ACT_NAMES['next:' + stage] = MOVE_NAMES[STATUSES[i + 1]];
  ACT_NAMES['edit:' + stage] = '수정';
  ACT_NAMES['del:' + stage] = '삭제';
}

// Spoken dates of one render ride along with the cached due labels.
function spokenDue(due) {
  const lab = cachedDueLabel(due);
  if (lab.spoken === undefined) lab.spoken = spokenDate(due);
  return lab.spoken;
}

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
  const pc = 'pri' + String(t.pri || 0).replace(/[^\w-]/g, '');
  const stage = t.status === 'todo' || t.status === 'done' ? t.status : 'doing';
  const preset = CARD_SKELETONS[stage + pc.slice(3)];
  const card = (preset || CARD_SKELETONS[stage + '0']).cloneNode(true);
  const title = card.firstChild;
  const meta = title.nextSibling;
  if (!preset) {
    card.className = 'card ' + pc;
    meta.firstChild.className = 'pridot ' + pc;
  }
  const name = quoted(t);
  card.setAttribute('data-id', text(t.id));
  card.setAttribute('aria-label', text(t.title));
  card._task = t;
  title.textContent = text(t.title);
  meta.firstChild.setAttribute('aria-label', name + ' 우선순위: ' + (PRI_NAMES[t.pri || 0] || text(t.pri)));
  const due = meta.lastChild;
  if (t.due) {
    // A done task's date is history, not a deadline: it shows plainly, never as overdue.
    const lab = t.status === 'done' ? plainDue(t.due) : cachedDueLabel(t.due);
    if (lab.cls) due.className = 'chip due ' + lab.cls;
    due.textContent = lab.text;
    due.title = '마감 ' + text(t.due) + ' (클릭해서 변경)';
    due.setAttribute('aria-label', name + ' 마감 ' + spokenDue(t.due) + ', ' + lab.text);
  } else {
    due.className = 'chip due none';
    due.textContent = '+마감';
    due.setAttribute('aria-label', name + ' 마감 추가');
  }
  if (typeof t.repeat === 'string') meta.appendChild(repeatChip(t, name));
  for (const btn of card.lastChild.children) {
    btn.setAttribute('aria-label', name + ' ' + ACT_NAMES[btn.getAttribute('data-act') + ':' + stage]);
  }

  for (const tag of t.tags) {
    const chip = TAG_CHIP.cloneNode(false);
    chip.textContent = '#' + text(tag);
    chip.setAttribute('aria-label', name + ' 태그 #' + text(tag));
    chip.setAttribute('aria-pressed', String(tag === filterTag));
    chip._tag = tag;
    meta.appendChild(chip);
  }

  const subs = t.subtasks;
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

// The rule's chip, after the due chip; it opens the task dialog on its repeat field. `name` is
// the task's title as controls are named with it.
function repeatChip(t, name) {
  const chip = el('span', 'chip repeat', repeatLabel(t.repeat));
  const rule = repeatName(t.repeat);
  chip.setAttribute('role', 'button');
  chip.tabIndex = 0;
  chip.setAttribute('data-act', 'repeat');
  chip.title = '반복: ' + rule + ' (클릭해서 변경)';
  chip.setAttribute('aria-label', name + ' 반복 ' + rule.replaceAll('·', ', '));
  return chip;
}

function subtaskEl(t, subtask) {
  const row = SUBTASK_ROW.cloneNode(true);
  const name = text(subtask.title);
  if (subtask.done) row.className = 'subtask done';
  row._task = t;
  row._sub = subtask;
  const box = row.firstChild.firstChild;
  box.checked = !!subtask.done;
  box.setAttribute('aria-label', name + ' 완료');
  row.firstChild.nextSibling.textContent = name;
  row.lastChild.previousSibling.setAttribute('aria-label', name + ' 수정');
  row.lastChild.setAttribute('aria-label', name + ' 삭제');
  return row;
}

function renderTagbar() {
  const bar = $('#tagbar');
  const all = new Set();
  for (const t of tasks) for (const tag of t.tags) all.add(tag);
  const sorted = Array.from(all).sort((a, b) => {
    const x = text(a);
    const y = text(b);
    return x < y ? -1 : x > y ? 1 : 0;
  });
  const frag = document.createDocumentFragment();
  for (const tag of sorted) {
    const chip = el('span', tag === filterTag ? 'tagchip on' : 'tagchip', '#' + text(tag));
    chip.setAttribute('role', 'button');
    chip.tabIndex = 0;
    chip.setAttribute('aria-pressed', String(tag === filterTag));
    chip._tag = tag;
    frag.appendChild(chip);
  }
  bar.replaceChildren(frag);
}

export function renderFoot() {
  $('#datapath').textContent = DATA_PATH;
  $('#savestat').textContent = !dirty ? '자동 저장됨' : saveFailed ? '저장 실패' : '저장 중…';
  $('#ver').textContent = 'zelvo ' + VERSION;
}

export function render() {
  settleForRender();
  const keep = pendingFocus || describeFocus(document.activeElement);
  renderTagbar();
  dueCache = new Map();
  const filtering = filterTag !== null || query !== '';
  const visible = taskFilter(filterTag, query);
  for (const col of cols) {
    let list = tasks.filter((t) => t.status === col.status);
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
    let note = null;
    if (cap === 0 && filtering) note = '일치하는 할 일이 없어요';
    else if (cap === 0) note = col.status === 'todo' ? '할 일을 추가하세요' : '카드를 끌어다 놓으세요';
    else if (vis > cap) note = '+ ' + (vis - cap) + '개 더 (내보내기로 전체 확인)';
    if (note !== null) {
      const line = el('div', 'empty', note);
      line.setAttribute('role', 'listitem');
      frag.appendChild(line);
    }
    col.cards.replaceChildren(frag);
  }
  dueCache = null;
  renderFoot();
  // The focused control was replaced with its card: the same control of the same task takes it.
  // Put back in place, it must not scroll a list that the user has scrolled away from it.
  const lost = !document.activeElement || document.activeElement === document.body;
  if (keep && pendingFocus) focusTo(keep);
  else if (keep && lost) focusTo(keep, { preventScroll: true });
}
