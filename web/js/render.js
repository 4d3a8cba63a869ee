// Drawing the board from the page state: cards, the tag bar and the footer.
import { dueLabel, plainDue, spokenDate } from './dates.js';
import { $, cols, el } from './dom.js';
import { taskFilter } from './filter.js';
import { describeFocus, focusTo } from './focus.js';
import { repeatLabel, repeatName } from './repeat.js';
import { DATA_PATH, VERSION } from './served.js';
import { tasks, filterTag, query, dirty, saveFailed, pendingFocus, settleForRender } from './state.js';
import { STATUSES, text } from './values.js';

// The done column shows the most recently done first, and at most this many.
const DONE_SHOW_MAX = 100;
const collator = new Intl.Collator();

// Cards are cloned from skeletons of static markup, one per look (stage, priority, whether the
// task has a due date and subtasks), made by the HTML parser in this document: a clone then
// shares its attributes with the skeleton until one is set, and needs no adoption. Every user
// text goes in through textContent or an attribute. The handlers sit on the permanent card lists
// and reach the task through the card's _task.
function skeleton(html) {
  const holder = document.createElement('template');
  holder.innerHTML = html;
  return document.importNode(holder.content.firstElementChild, true);
}

// The action buttons of each stage, in order, with their accessible names after the title.
const MOVE_NAMES = { todo: '실행 전으로 이동', doing: '실행 중으로 이동', done: '완료로 이동' };
const ACTS = {
  todo: [
    [
      '<button type="button" class="subadd" title="하위 작업 추가" data-act="sub-add">+ 하위 작업</button>',
      ' 하위 작업 추가',
    ],
    ['<button type="button" title="다음 단계로" data-act="next">→</button>', ' ' + MOVE_NAMES.doing],
    ['<button type="button" title="제목·우선순위·마감·태그 수정" data-act="edit">수정</button>', ' 수정'],
    ['<button type="button" class="del" title="할 일 삭제" data-act="del">삭제</button>', ' 삭제'],
  ],
};
ACTS.doing = [
  ACTS.todo[0],
  ['<button type="button" title="이전 단계로" data-act="prev">←</button>', ' ' + MOVE_NAMES.todo],
  ['<button type="button" title="다음 단계로" data-act="next">→</button>', ' ' + MOVE_NAMES.done],
  ...ACTS.todo.slice(2),
];
ACTS.done = [
  ACTS.todo[0],
  ['<button type="button" title="이전 단계로" data-act="prev">←</button>', ' ' + MOVE_NAMES.doing],
  ...ACTS.todo.slice(2),
];
const ACT_SUFFIXES = {};
for (const stage of STATUSES) ACT_SUFFIXES[stage] = ACTS[stage].map(([, suffix]) => suffix);

const PRI_NAMES = ['없음', '낮음', '중간', '높음'];

const TAG_CHIP = '<span class="chip" role="button" tabindex="0" data-act="tag" aria-pressed="false"></span>';
const TAG_CHIP_ON =
  '<span class="chip" role="button" tabindex="0" data-act="tag" aria-pressed="true"></span>';
const SUBTASK_ROW =
  '<label class="subtask-hit"><input type="checkbox" title="하위 작업 완료"></label>' +
  '<span class="subtask-title" title="더블클릭해서 수정"></span>' +
  '<button type="button" title="하위 작업 수정" data-act="sub-edit">수정</button>' +
  '<button type="button" class="del" title="하위 작업 삭제" data-act="sub-del">×</button></div>';

// A card's skeleton for its look: everything of its markup that is not the task's own text. `due`
// is the due chip's class (null without a due date), `tags` one letter per tag (p: the filter's
// tag, n: another), `subs` one letter per subtask (x: done, o: open).
function cardSkeletonOf(stage, pri, due, tags, subs) {
  const done = subs.length - subs.replaceAll('x', '').length;
  const card = skeleton(
    '<div class="card pri' +
      pri +
      '" draggable="true" tabindex="0" role="listitem">' +
      '<div class="title" title="더블클릭해서 수정"></div>' +
      '<div class="meta"><span class="pridot pri' +
      pri +
      '" role="button" tabindex="0" data-act="pri" title="우선순위 (클릭해서 변경)"></span>' +
      (due === null
        ? '<span class="chip due none" role="button" tabindex="0" data-act="due">+마감</span>'
        : '<span class="chip due' +
          (due ? ' ' + due : '') +
          '" role="button" tabindex="0" data-act="due"></span>') +
      Array.from(tags, (c) => (c === 'p' ? TAG_CHIP_ON : TAG_CHIP)).join('') +
      (subs
        ? '<span class="chip subtask-progress' +
          (done === subs.length ? ' all-done' : '') +
          '"></span></div>' +
          '<div class="subtasks">' +
          Array.from(
            subs,
            (c) => (c === 'x' ? '<div class="subtask done">' : '<div class="subtask">') + SUBTASK_ROW,
          ).join('') +
          '</div>'
        : '</div>') +
      '<div class="acts">' +
      ACTS[stage].map(([html]) => html).join('') +
      '</div></div>',
  );
  // Checked as a state, not as markup: clones copy it.
  const boxes = card.querySelectorAll('.subtask input');
  Array.from(subs).forEach((c, i) => {
    if (c === 'x') boxes[i].checked = true;
  });
  return card;
}

// The skeletons by look, made on first use. A board has few looks; one with very many keeps the
// first ones and parses the others for each card.
const CARD_SKELETONS = new Map();
const MAX_LOOKS = 500;

function cardSkeleton(stage, pri, due, tags, subs) {
  const key = stage + '|' + pri + '|' + due + '|' + tags + '|' + subs;
  let card = CARD_SKELETONS.get(key);
  if (!card) {
    card = cardSkeletonOf(stage, pri, due, tags, subs);
    if (CARD_SKELETONS.size < MAX_LOOKS) CARD_SKELETONS.set(key, card);
  }
  return card;
}

// What one render writes on many cards, worked out once for it: the moment it draws at, the tag
// filter, and the due chips by due text (a board has few distinct dates).
function drawing() {
  return { now: new Date(), filterTag, dues: new Map() };
}

// The due chip of a task with a due date: { text, cls, title, name } (name after the title).
function dueChip(draw, due, done) {
  const key = (done ? 'd' : 'o') + due;
  let chip = draw.dues.get(key);
  if (!chip) {
    // A done task's date is history, not a deadline: it shows plainly, never as overdue.
    const lab = done ? plainDue(due) : dueLabel(due, draw.now);
    chip = {
      text: lab.text,
      cls: lab.cls,
      title: '마감 ' + due + ' (클릭해서 변경)',
      name: ' 마감 ' + spokenDate(due, draw.now) + ', ' + lab.text,
    };
    draw.dues.set(key, chip);
  }
  return chip;
}

function cardEl(draw, t) {
  const stage = t.status === 'todo' || t.status === 'done' ? t.status : 'doing';
  const pc = String(t.pri || 0).replace(/[^\w-]/g, '');
  const known = pc === '0' || pc === '1' || pc === '2' || pc === '3';
  const chip = t.due ? dueChip(draw, text(t.due), t.status === 'done') : null;
  let tags = '';
  for (const tag of t.tags) tags += tag === draw.filterTag ? 'p' : 'n';
  const subs = t.subtasks;
  let marks = '';
  let done = 0;
  for (const s of subs) {
    if (s.done) done++;
    marks += s.done ? 'x' : 'o';
  }
  const card = cardSkeleton(stage, known ? pc : '0', chip ? chip.cls : null, tags, marks).cloneNode(true);
  const title = card.firstChild;
  const meta = title.nextSibling;
  const pridot = meta.firstChild;
  const due = pridot.nextSibling;
  if (!known) {
    card.className = 'card pri' + pc;
    pridot.className = 'pridot pri' + pc;
  }
  const titleText = text(t.title);
  const name = "'" + titleText + "'";
  card.setAttribute('data-id', text(t.id));
  card.setAttribute('aria-label', titleText);
  card._task = t;
  title.textContent = titleText;
  pridot.setAttribute('aria-label', name + ' 우선순위: ' + (PRI_NAMES[t.pri || 0] || text(t.pri)));
  if (chip) {
    due.textContent = chip.text;
    due.title = chip.title;
    due.setAttribute('aria-label', name + chip.name);
  } else {
    due.setAttribute('aria-label', name + ' 마감 추가');
  }
  const suffixes = ACT_SUFFIXES[stage];
  let btn = card.lastChild.firstChild;
  for (let i = 0; btn; i++, btn = btn.nextSibling) btn.setAttribute('aria-label', name + suffixes[i]);

  let node = due.nextSibling;
  if (typeof t.repeat === 'string') meta.insertBefore(repeatChip(t, name), node);
  for (const tag of t.tags) {
    const tagText = '#' + text(tag);
    node.textContent = tagText;
    node.setAttribute('aria-label', name + ' 태그 ' + tagText);
    node._tag = tag;
    node = node.nextSibling;
  }
  if (subs.length) {
    node.textContent = '하위 ' + done + '/' + subs.length;
    let row = meta.nextSibling.firstChild;
    for (const s of subs) {
      fillSubtask(row, t, s);
      row = row.nextSibling;
    }
  }
  return card;
}

// The rule's chip, after the due chip; it opens the task dialog on its repeat field. `name` is
// the task's title as controls are named with it. Few cards repeat, so it is built, not cloned.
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

function fillSubtask(row, t, subtask) {
  const name = text(subtask.title);
  row._task = t;
  row._sub = subtask;
  const hit = row.firstChild;
  hit.firstChild.setAttribute('aria-label', name + ' 완료');
  const title = hit.nextSibling;
  title.textContent = name;
  const edit = title.nextSibling;
  edit.setAttribute('aria-label', name + ' 수정');
  edit.nextSibling.setAttribute('aria-label', name + ' 삭제');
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

// Draws the whole board from the page state; returns how many tasks the filters let through
// (beyond the cards the done column has room for), which the view's announcements report.
export function render() {
  settleForRender();
  const keep = pendingFocus || describeFocus(document.activeElement);
  renderTagbar();
  const draw = drawing();
  const filtering = filterTag !== null || query !== '';
  const visible = taskFilter(filterTag, query);
  let total = 0;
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
    total += vis;
    const cap = col.status === 'done' ? Math.min(vis, DONE_SHOW_MAX) : vis;
    col.cnt.textContent = filtering ? vis + '/' + all : String(all);
    const frag = document.createDocumentFragment();
    for (let i = 0; i < cap; i++) frag.appendChild(cardEl(draw, shown[i]));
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
  renderFoot();
  // The focused control was replaced with its card: the same control of the same task takes it.
  // Put back in place, it must not scroll a list that the user has scrolled away from it.
  const lost = !document.activeElement || document.activeElement === document.body;
  if (keep && pendingFocus) focusTo(keep);
  else if (keep && lost) focusTo(keep, { preventScroll: true });
  return total;
}
