// The task list's records and how the list is replaced.
import { sameRecord } from './merge.js';
import { tasks, setTasks } from './state.js';

// ---- the list and its records ------------------------------------------------------------------
// A task record is never changed once it is in the list: a change replaces it with a new record
// (and the list with a new array), so that a record that is still the same object is unchanged,
// which is how the board knows which cards to keep. Records, their tags and subtasks are frozen
// as they enter, so that a write in place fails loudly instead of leaving a card stale.
export function sealed(t) {
  if (Object.isFrozen(t)) return t;
  Object.freeze(t.tags);
  if (Array.isArray(t.subtasks)) for (const s of t.subtasks) Object.freeze(s);
  Object.freeze(t.subtasks);
  return Object.freeze(t);
}

export function setList(list) {
  for (const t of list) sealed(t);
  setTasks(Object.freeze(list));
}

// The task `t` stands for now: itself while it is in the list, else the one with its id (the list
// was replaced since `t` was read), else null.
export function current(t) {
  if (tasks.includes(t)) return t;
  return tasks.find((x) => x.id === t.id) || null;
}

// Puts `next` in the place of `t` (its record as it is now); returns the record now in the list,
// or null when the task is gone.
export function replaceTask(t, change) {
  const live = current(t);
  if (!live) return null;
  const next = sealed(change(live));
  setList(tasks.map((x) => (x === live ? next : x)));
  return next;
}

// A list adopted from the server or another tab: every record that is the same as the one
// shown (same id, same JSON text) keeps the shown object, so only its changed cards are drawn
// anew.
export function adoptTasks(list) {
  const shown = new Map();
  for (const t of tasks) if (!shown.has(t.id)) shown.set(t.id, t);
  setList(
    list.map((t) => {
      const old = shown.get(t.id);
      return old !== undefined && sameRecord(old, t) ? old : t;
    }),
  );
}

// Replaces the whole list (the undo, a restore, a merge).
export function replaceTasks(list) {
  setList(list);
}
