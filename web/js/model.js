// Every change to the task list and its records, and the undo of the deletions.
import { announce } from './announce.js';
import { dueLabel, todayStr } from './dates.js';
import { $ } from './dom.js';
import { withFocus } from './focus.js';
import { parseInput } from './parse.js';
import { nextDue } from './repeat.js';
import { tasks, undoSlot, undoNote, setUndo, setToastReturn } from './state.js';
import { current, replaceTask, setList } from './tasklist.js';
import { scheduleSave } from './sync.js';
import { hideToast, offeredAction, toast } from './toast.js';
import { STATUSES, STATUS_NAMES, newId, quoted, text } from './values.js';

export function addTask() {
  const field = $('#add');
  const p = parseInput(field.value);
  if (!p.title) {
    // Tokens alone make no task: say so and keep the line for the title to be added.
    if (field.value.trim()) {
      field.setAttribute('aria-invalid', 'true');
      toast('제목이 필요해요 — 할 일 이름을 함께 적어 주세요');
    }
    return;
  }
  field.removeAttribute('aria-invalid');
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
  field.value = '';
  scheduleSave();
  announce(quoted(t) + ' 추가됨');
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
export function changeStatus(t, status) {
  const live = current(t);
  if (!live || live.status === status) return null;
  const now = new Date();
  return replaceTask(live, () => {
    const out = { ...live, status, doneAt: status === 'done' ? now.toISOString() : null };
    const next = status === 'done' ? nextOccurrence(live, now) : null;
    if (next) {
      if (!completions) completions = { before: snapshot(), made: [], from: live };
      completions.made.push(next);
      delete out.repeat;
    }
    return out;
  });
}

// Ends a command that changed stages (changeStatus): the next occurrences its completions made go
// to the front of the list, the list is saved, and the notice offers to undo the completion as a
// whole. Returns the notice's text, or null when nothing repeated.
export function settleStatusChanges() {
  const c = completions;
  completions = null;
  if (!c) {
    scheduleSave();
    return null;
  }
  setList([...c.made, ...tasks]);
  setUndo(c.before, { say: quoted(c.from) + ' 완료 취소됨', focus: { id: text(c.from.id), key: 'card' } });
  scheduleSave();
  const msg = '다음 반복: ' + dueLabel(c.made[0].due).text;
  toast(msg, '되돌리기', restoreSnapshot);
  return msg;
}

function setStatus(t, status) {
  if (!changeStatus(t, status)) return;
  const next = settleStatusChanges();
  announce(quoted(t) + ' → ' + STATUS_NAMES[status] + (next ? ', ' + next : ''));
}

export function moveStatus(t, dir) {
  const i = STATUSES.indexOf(t.status) + dir;
  if (i < 0 || i > 2) return;
  setStatus(t, STATUSES[i]);
}

// ---- changes to one record, saved by their callers ---------------------------------------------

export function setPriority(t, pri) {
  replaceTask(t, (live) => ({ ...live, pri }));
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

// The list as it is: its records never change, so the list itself is the copy.
function snapshot() {
  return tasks;
}

export function deleteSubtask(t, subtask) {
  const before = snapshot();
  replaceTask(t, (live) => ({ ...live, subtasks: live.subtasks.filter((s) => s.id !== subtask.id) }));
  setUndo(before, {
    say: "하위 작업 '" + text(subtask.title) + "' 복원됨",
    focus: { id: text(t.id), key: 'card' },
  });
  scheduleSave();
  toast('하위 작업 삭제됨', '되돌리기', restoreSnapshot);
  announce("하위 작업 '" + text(subtask.title) + "' 삭제됨");
}

export function deleteTask(t) {
  setUndo(snapshot(), { say: quoted(t) + ' 복원됨', focus: { id: text(t.id), key: 'card' } });
  setList(tasks.filter((x) => x.id !== t.id));
  scheduleSave();
  toast('삭제됨', '되돌리기', restoreSnapshot);
  announce(quoted(t) + ' 삭제됨');
}

export function clearDone() {
  const count = tasks.filter((t) => t.status === 'done').length;
  if (count === 0) return;
  setUndo(snapshot(), { say: '완료 ' + count + '개 복원됨', focus: { el: 'clear-done' } });
  setList(tasks.filter((t) => t.status !== 'done'));
  scheduleSave();
  toast('완료 ' + count + '개 비움', '되돌리기', restoreSnapshot);
}

// A list brought back from the board's history (a task, a task's fields, a whole version)
// replaces the board like any change, a new revision once saved, and is undone like a deletion.
// `back` is where the focus goes from the notice and after the undo.
export function restoreTasks(list, msg, back) {
  setUndo(snapshot(), { say: '복원을 되돌림', focus: back });
  setList(list);
  scheduleSave();
  toast(msg, '되돌리기', restoreSnapshot);
  setToastReturn(back);
}

export function restoreSnapshot() {
  if (!undoSlot) return;
  const note = undoNote || { say: '되돌림', focus: null };
  setList(undoSlot);
  setUndo(null, null);
  // The focus goes to what came back when it was on the notice or nowhere.
  const idle = document.activeElement === document.body || $('#toast').contains(document.activeElement);
  withFocus(idle ? note.focus : null, scheduleSave);
  setToastReturn(note.focus);
  hideToast();
  announce(note.say);
}

// Whether the notice on screen offers the undo of a deletion.
export function undoOffered() {
  return offeredAction() === restoreSnapshot;
}
