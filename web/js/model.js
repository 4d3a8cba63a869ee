// Every change to the task list and its records, the undo of the deletions, and what a redraw
// settles in the page state. The model is the only writer of the list; it touches no element
// and shows nothing: each change returns what happened, and its caller draws and tells it.
import { dueLabel, todayStr } from './dates.js';
import { mergeTasks, sameRecord } from './merge.js';
import { parseInput } from './parse.js';
import { nextDue } from './repeat.js';
import {
  tasks,
  undoSlot,
  undoNote,
  conflict,
  editing,
  filterTag,
  setTasks,
  setUndo,
  setConflict,
  setFilterTag,
  stopEditing,
} from './state.js';
import { STATUSES, STATUS_NAMES, newId, quoted, text } from './values.js';

// ---- the list and its records ------------------------------------------------------------------
// A task record is never changed once it is in the list, nor its tags or subtasks: a change
// replaces it with a new record (and the list with a new array), so that a record that is still
// the same object is unchanged, which is how the board knows which cards to keep and the search
// which texts it has read. Only this module writes records, and only by replacing them. (The list
// array is frozen, which costs nothing; freezing every record of a large adopted list made the
// first render wait for the garbage collector, so the records are not.)
function setList(list) {
  setTasks(Object.freeze(list));
}

// The task `t` stands for now: itself while it is in the list, else the one with its id (the list
// was replaced since `t` was read), else null.
function current(t) {
  if (tasks.includes(t)) return t;
  return tasks.find((x) => x.id === t.id) || null;
}

// Puts the record `change` makes of task `t` (as it is now) in its place; returns the record now
// in the list, or null when the task is gone.
function replaceTask(t, change) {
  const live = current(t);
  if (!live) return null;
  const next = change(live);
  setList(tasks.map((x) => (x === live ? next : x)));
  return next;
}

// A list adopted from the server or another tab: every record that is the same as the one
// shown (same id, same JSON text) keeps the shown object, so only its changed cards are drawn
// anew.
export function adoptTasks(list) {
  if (tasks.length === 0) {
    setList(list);
    return;
  }
  const shown = new Map();
  for (const t of tasks) if (!shown.has(t.id)) shown.set(t.id, t);
  setList(
    list.map((t) => {
      const old = shown.get(t.id);
      return old !== undefined && sameRecord(old, t) ? old : t;
    }),
  );
}

// What a redraw means for the page state, settled before anything is drawn: an inline editor
// inside a card (whose card is drawn anew) ends without its own finishing steps; a tag filter
// that no task carries any longer ends.
export function settleView() {
  if (editing && !['task', 'history', 'import'].includes(editing.kind)) stopEditing(editing.editor);
  if (filterTag !== null && !tasks.some((t) => t.tags.includes(filterTag))) setFilterTag(null);
}

// ---- adding -------------------------------------------------------------------------------------

// A task from the quick-add line `line`: { task } once added, { error: 'title' } when the line
// holds tokens but no title, null for an empty line.
export function addTask(line) {
  const p = parseInput(line);
  if (!p.title) return line.trim() ? { error: 'title' } : null;
  const t = {
    id: newId(),
    title: p.title,
    status: 'todo',
    pri: p.pri,
    due: p.due,
    tags: p.tags,
    subtasks: [],
    createdAt: new Date().toISOString(),
    doneAt: null,
  };
  if (p.repeat) t.repeat = p.repeat;
  setList([t, ...tasks]);
  return { task: t, say: quoted(t) + ' 추가됨' };
}

// ---- stages and repeating tasks -----------------------------------------------------------------

// The next occurrences made by completions of the current command, not yet in the list, with the
// list as it was before the first of them: { before, made: [tasks], from: the first completed }.
let completions = null;

// The next occurrence of a repeating task done on `now`: a new task with the same title,
// priority, tags, rule and subtasks (unticked), due on the rule's next date. Null when the task
// does not repeat, or repeats by a rule that the page cannot read.
function nextOccurrence(t, now) {
  const due = typeof t.repeat === 'string' ? nextDue(t.repeat, text(t.due), todayStr(0, now)) : null;
  if (due === null) return null;
  return {
    id: newId(),
    title: t.title,
    status: 'todo',
    pri: t.pri === undefined ? 0 : t.pri,
    due,
    tags: t.tags.slice(),
    subtasks: t.subtasks.map((s) => ({ id: newId(), title: s.title, done: false })),
    createdAt: now.toISOString(),
    doneAt: null,
    repeat: t.repeat,
  };
}

// Moves the task to another stage: entering "done" stamps the time in doneAt, leaving it clears
// the stamp. Returns the task's new record, or null when the task is at that stage already (its
// stamp stays) or gone. A repeating task that enters done stays there as the record of that
// occurrence, without its rule, and its next occurrence waits for the command to place it
// (settleStatusChanges).
function changeStatus(t, status) {
  const live = current(t);
  if (!live || live.status === status) return null;
  const now = new Date();
  return replaceTask(live, () => {
    const out = { ...live, status, doneAt: status === 'done' ? now.toISOString() : null };
    const next = status === 'done' ? nextOccurrence(live, now) : null;
    if (next) {
      if (!completions) completions = { before: tasks, made: [], from: live };
      completions.made.push(next);
      delete out.repeat;
    }
    return out;
  });
}

// Ends a command that changed stages: the next occurrences its completions made go to the front
// of the list, and the completion as a whole can be undone. Returns the notice that offers the
// undo, or null when nothing repeated.
function settleStatusChanges() {
  const c = completions;
  completions = null;
  if (!c) return null;
  setList([...c.made, ...tasks]);
  setUndo(c.before, { say: quoted(c.from) + ' 완료 취소됨', focus: { id: text(c.from.id), key: 'card' } });
  return '다음 반복: ' + dueLabel(c.made[0].due).text;
}

// One step along the stages (dir -1 or 1): { say, notice } (notice: the next occurrence's, or
// null), or null when there is no stage that way.
export function moveStatus(t, dir) {
  const i = STATUSES.indexOf(t.status) + dir;
  if (i < 0 || i > 2) return null;
  const status = STATUSES[i];
  if (!changeStatus(t, status)) return null;
  const notice = settleStatusChanges();
  return { say: quoted(t) + ' → ' + STATUS_NAMES[status] + (notice ? ', ' + notice : ''), notice };
}

// The board's order as the screen shows it after a drop or a keyboard move: `columns` lists, for
// each stage, the tasks of its cards from top to bottom. Those tasks come first in that order,
// each at the stage of its column, and the tasks without a card on the screen (filtered out,
// beyond the done column's cap, at no stage) follow in their order. Returns the notice of the
// next occurrences of repeating tasks completed by it, or null.
export function placeInOrder(columns) {
  const live = new Set(tasks);
  const seen = new Set();
  const placed = [];
  for (const { status, cards } of columns) {
    for (const t of cards) {
      if (!live.has(t) || seen.has(t)) continue;
      seen.add(t);
      placed.push([t, status]);
    }
  }
  const rest = tasks.filter((t) => !seen.has(t));
  const order = placed.map(([t, status]) => changeStatus(t, status) || t);
  setList([...order, ...rest]);
  return settleStatusChanges();
}

// ---- changes to one record ----------------------------------------------------------------------

export function setPriority(t, pri) {
  replaceTask(t, (live) => ({ ...live, pri }));
}

// The priority dot: 0, 1, 2, 3 and round again.
export function cyclePriority(t) {
  setPriority(t, ((Number(t.pri) || 0) + 1) % 4);
}

export function setDue(t, due) {
  replaceTask(t, (live) => ({ ...live, due }));
}

// The task dialog's fields: { title, pri, due, tags }, and `repeat` when the dialog changes the
// rule (undefined removes it).
export function editTask(t, fields) {
  replaceTask(t, (live) => {
    const out = { ...live, title: fields.title, pri: fields.pri, due: fields.due, tags: fields.tags };
    if (!('repeat' in fields)) return out;
    if (fields.repeat === undefined) delete out.repeat;
    else out.repeat = fields.repeat;
    return out;
  });
}

export function addSubtask(t, title) {
  replaceTask(t, (live) => ({ ...live, subtasks: [...live.subtasks, { id: newId(), title, done: false }] }));
}

// A change to the subtask `subtask` of task `t`, matched by the object, else by its id.
function replaceSubtask(t, subtask, change) {
  replaceTask(t, (live) => {
    let i = live.subtasks.indexOf(subtask);
    if (i < 0) i = live.subtasks.findIndex((s) => s.id === subtask.id);
    if (i < 0) return live;
    const subtasks = live.subtasks.slice();
    subtasks[i] = change(subtasks[i]);
    return { ...live, subtasks };
  });
}

export function renameSubtask(t, subtask, title) {
  replaceSubtask(t, subtask, (s) => ({ ...s, title }));
}

export function setSubtaskDone(t, subtask, done) {
  replaceSubtask(t, subtask, (s) => ({ ...s, done }));
}

// ---- deletions and their undo ------------------------------------------------------------------
// The list before a deletion is kept as it is: its records never change, so it is its own copy.

// Returns what to say of it.
export function deleteSubtask(t, subtask) {
  const before = tasks;
  replaceTask(t, (live) => ({ ...live, subtasks: live.subtasks.filter((s) => s.id !== subtask.id) }));
  setUndo(before, {
    say: "하위 작업 '" + text(subtask.title) + "' 복원됨",
    focus: { id: text(t.id), key: 'card' },
  });
  return "하위 작업 '" + text(subtask.title) + "' 삭제됨";
}

// Returns what to say of it.
export function deleteTask(t) {
  setUndo(tasks, { say: quoted(t) + ' 복원됨', focus: { id: text(t.id), key: 'card' } });
  setList(tasks.filter((x) => x.id !== t.id));
  return quoted(t) + ' 삭제됨';
}

// Removes every done task; returns how many went (0: nothing changed).
export function clearDone() {
  const count = tasks.filter((t) => t.status === 'done').length;
  if (count === 0) return 0;
  setUndo(tasks, { say: '완료 ' + count + '개 복원됨', focus: { el: 'clear-done' } });
  setList(tasks.filter((t) => t.status !== 'done'));
  return count;
}

// A list brought back from the board's history (a task, a task's fields, a whole version)
// replaces the board like any change, a new revision once saved, and is undone like a deletion.
// `back` is where the focus goes after the undo.
export function restoreTasks(list, back) {
  setUndo(tasks, { say: '복원을 되돌림', focus: back });
  setList(list);
}

// Tasks read from a file go to the front of the list, in the file's order, in one save; the undo
// takes the whole import back. Returns what the notice says.
export function importTasks(list) {
  const say = '가져오기 ' + list.length + '개';
  setUndo(tasks, { say: say + ' 되돌림', focus: { el: 'import' } });
  setList([...list, ...tasks]);
  return say;
}

// Puts back the list from before the last deletion or restore; returns its note { say, focus },
// or null when there is nothing to undo.
export function restoreSnapshot() {
  if (!undoSlot) return null;
  const note = undoNote || { say: '되돌림', focus: null };
  setList(undoSlot);
  setUndo(null, null);
  return note;
}

// "Apply my changes again" after a conflict: this tab's list from before the conflict, merged
// onto the list shown now against the list both tabs started from. False when there is no
// conflict to apply.
export function reapplyMine() {
  if (!conflict) return false;
  const base = conflict.base === null ? [] : JSON.parse(conflict.base);
  const mine = JSON.parse(conflict.mine);
  setConflict(null);
  setList(mergeTasks(base, mine, tasks));
  return true;
}
