// Drawing the board from the page state: cards, the tag bar and the footer.
import { dueLabel, plainDue, spokenDate, todayStr } from './dates.js';
import { $, cols, el } from './dom.js';
import { taskFilter } from './filter.js';
import { describeFocus, focusTo } from './focus.js';
import { reconcile } from './keyed.js';
import { repeatLabel, repeatName } from './repeat.js';
import { DATA_PATH, VERSION } from './served.js';
import { tasks, filterTag, query, dirty, saveFailed, pendingFocus } from './state.js';
import { STATUSES, text } from './values.js';

// The done column shows the most recently done first, and at most this many.
const DONE_SHOW_MAX = 100;
const collator = new Intl.Collator();

// Cards are cloned from skeletons of static markup, one per look (stage, priority, whether the
// task has a due date and subtasks), made by the HTML parser in a detached element of this
// document (nothing in this markup runs or loads): a skeleton needs no import from a template's
// own document, and a clone shares its attributes with the skeleton until one is set. Every user
// text goes in through textContent or an attribute. The handlers sit on the permanent card lists
// and reach the task through the card's _task.
const holder = document.createElement('div');

function skeleton(html) {
  holder.innerHTML = html;
  const node = holder.firstElementChild;
  holder.removeChild(node);
  return node;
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

// What one render writes on many cards, worked out once for it: the day it draws on, the tag
// filter, and the due chips by due text (a board has few distinct dates).
function drawing() {
  const now = new Date();
  return { now, day: todayStr(0, now), filterTag, dues: new Map() };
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
  // The drawing it was made in: its day and its filter tag are what the card shows besides t.
  card._drawn = draw;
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

// What a card shows besides its task: the filter's tag when the task carries it (its chip is
// pressed), and, for a task with a due date, the day its label counts from.
function pressedTag(draw, t) {
  return draw.filterTag !== null && t.tags.includes(draw.filterTag) ? draw.filterTag : null;
}

// The card drawn for each task record of the list, on the board or not (filtered out, or beyond
// the done column's cap), kept while the record is in the list. A record is never changed in
// place (a change replaces it), so a card whose record is still in the list shows it as it is.
let cardOf = new Map();
// The list the columns below were worked out from, and for each status its tasks in the order
// the column shows them; and the tag bar's tags, sorted.
let drawnList = null;
let byStatus = null;
let allTags = [];

// The columns' tasks and the tag bar's tags, worked out again only when the list was replaced.
function readList() {
  if (drawnList === tasks) return;
  if (patchList()) return;
  drawnList = tasks;
  const kept = new Map();
  byStatus = { todo: [], doing: [], done: [] };
  const tags = new Set();
  const cards = cardOf.size > 0;
  for (const t of tasks) {
    const card = cards ? cardOf.get(t) : undefined;
    if (card) kept.set(t, card);
    if (Object.hasOwn(byStatus, t.status)) byStatus[t.status].push(t);
    for (const tag of t.tags) tags.add(tag);
  }
  cardOf = kept;
  byStatus.done = doneOrder(byStatus.done);
  allTags = Array.from(tags).sort((a, b) => {
    const x = text(a);
    const y = text(b);
    return x < y ? -1 : x > y ? 1 : 0;
  });
}

const sameTags = (a, b) => a.length === b.length && a.every((tag, i) => tag === b[i]);

// The list differs from the one drawn in a few records replaced in place (one task changed)
// that keep their stage, completion time and tags: the columns take the new records where the
// old ones stood. False when the change is of another kind, to be worked out in full.
function patchList() {
  const old = drawnList;
  if (old === null || old.length !== tasks.length) return false;
  const changed = [];
  for (let i = 0; i < tasks.length; i++) {
    const n = tasks[i];
    const o = old[i];
    if (n === o) continue;
    if (changed.length === 8 || n.status !== o.status || !sameTags(n.tags, o.tags)) return false;
    if (n.status === 'done' && doneKey(n) !== doneKey(o)) return false;
    // A record that stands in the list twice, or moved, is not a replacement in place.
    if (tasks.includes(o) || old.includes(n)) return false;
    changed.push(i);
  }
  for (const i of changed) {
    const o = old[i];
    const list = Object.hasOwn(byStatus, o.status) ? byStatus[o.status] : null;
    if (list) list[list.indexOf(o)] = tasks[i];
    if (o.status === 'done') doneIn[doneIn.indexOf(o)] = tasks[i];
    cardOf.delete(o);
  }
  drawnList = tasks;
  return true;
}

// The done tasks in list order as last sorted, and the order the sort gave them (indices).
let doneIn = [];
let doneSorted = [];

const doneKey = (t) => text(t.doneAt || '');

// The done column's order: newest completion first, ties in list order. The same tasks in the
// same places with the same completion times (most changes of the list leave them so) sort as
// they did, so the order is taken over instead of sorted again.
function doneOrder(list) {
  let same = list.length === doneIn.length;
  for (let i = 0; same && i < list.length; i++) {
    same = list[i] === doneIn[i] || doneKey(list[i]) === doneKey(doneIn[i]);
  }
  if (!same) {
    const keys = list.map(doneKey);
    doneSorted = list.map((t, i) => i).sort((a, b) => collator.compare(keys[b], keys[a]) || a - b);
  }
  doneIn = list;
  return doneSorted.map((i) => list[i]);
}

// The card of `t` for this render: the one drawn before while it shows what it would show now,
// else a new one. A card placed in this render already carries its drawing (a record that stands
// in the list twice gets a second card; the first stays the one kept).
function cardFor(draw, t) {
  let card = cardOf.get(t);
  if (card === undefined) {
    card = cardEl(draw, t);
    cardOf.set(t, card);
  } else if (card._drawn === draw) {
    card = cardEl(draw, t);
  } else if (card._edited || (t.due && card._drawn.day !== draw.day)) {
    card = cardEl(draw, t);
    cardOf.set(t, card);
  } else {
    if (card._drawn.filterTag !== draw.filterTag && pressedTag(card._drawn, t) !== pressedTag(draw, t)) {
      pressChips(card, draw.filterTag);
    }
    card._drawn = draw;
  }
  return card;
}

// A tag filter set or cleared: the card's tag chips say whether each is the filter's tag, as
// the card's skeleton would have drawn them.
function pressChips(card, tag) {
  for (let chip = card.firstChild.nextSibling.firstChild; chip; chip = chip.nextSibling) {
    if (chip.getAttribute('data-act') === 'tag') chip.setAttribute('aria-pressed', String(chip._tag === tag));
  }
}

function setText(node, value) {
  if (node.textContent !== value) node.textContent = value;
}

// The tag bar: its chips are made again when the set of tags changed; otherwise only the
// pressed state follows the filter.
function renderTagbar() {
  const bar = $('#tagbar');
  const chips = bar.children;
  let same = chips.length === allTags.length;
  for (let i = 0; same && i < chips.length; i++) same = chips[i]._tag === allTags[i];
  if (!same) {
    const frag = document.createDocumentFragment();
    for (const tag of allTags) {
      const chip = el('span', 'tagchip', '#' + text(tag));
      chip.setAttribute('role', 'button');
      chip.tabIndex = 0;
      chip.setAttribute('aria-pressed', 'false');
      chip._tag = tag;
      frag.appendChild(chip);
    }
    bar.replaceChildren(frag);
  }
  for (const chip of chips) {
    const on = chip._tag === filterTag;
    if (chip.classList.contains('on') !== on) {
      chip.classList.toggle('on', on);
      chip.setAttribute('aria-pressed', String(on));
    }
  }
}

export function renderFoot() {
  setText($('#datapath'), DATA_PATH);
  setText($('#savestat'), !dirty ? '자동 저장됨' : saveFailed ? '저장 실패' : '저장 중…');
  setText($('#ver'), 'zelvo ' + VERSION);
}

// Draws the board from the page state; returns how many tasks the filters let through (beyond
// the cards the done column has room for), which the view's announcements report. Cards whose
// task and look are unchanged stay in place; only new and changed cards are built, and the
// lists are put in order with as few moves as it takes.
export function render() {
  const keep = pendingFocus || describeFocus(document.activeElement);
  readList();
  renderTagbar();
  const draw = drawing();
  const filtering = filterTag !== null || query !== '';
  const visible = taskFilter(filterTag, query);
  let total = 0;
  for (const col of cols) {
    const list = byStatus[col.status];
    const all = list.length;
    const shown = filtering ? list.filter(visible) : list;
    const vis = shown.length;
    total += vis;
    const cap = col.status === 'done' ? Math.min(vis, DONE_SHOW_MAX) : vis;
    setText(col.cnt, filtering ? vis + '/' + all : String(all));
    const want = [];
    for (let i = 0; i < cap; i++) want.push(cardFor(draw, shown[i]));
    let note = null;
    if (cap === 0 && filtering) note = '일치하는 할 일이 없어요';
    else if (cap === 0) note = col.status === 'todo' ? '할 일을 추가하세요' : '카드를 끌어다 놓으세요';
    else if (vis > cap) note = '+ ' + (vis - cap) + '개 더 (내보내기로 전체 확인)';
    if (note !== null) want.push(noteLine(col, note));
    reconcile(col.cards, want);
  }
  renderFoot();
  // The focused control went with its card (a changed task, or one filtered out): the same
  // control of the same task takes it. Put back in place, it must not scroll a list that the user
  // has scrolled away from it.
  const lost = !document.activeElement || document.activeElement === document.body;
  if (keep && pendingFocus) focusTo(keep);
  else if (keep && lost) focusTo(keep, { preventScroll: true });
  return total;
}

// The placeholder line of a column's list (no card, or more than the done column shows), one
// per column, its text set as needed.
const notes = new Map();

function noteLine(col, msg) {
  let line = notes.get(col);
  if (!line) {
    line = el('div', 'empty');
    line.setAttribute('role', 'listitem');
    notes.set(col, line);
  }
  setText(line, msg);
  return line;
}
