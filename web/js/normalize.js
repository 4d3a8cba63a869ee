// The one check of the task list's shape, made as a list is adopted from the server.
import { isObject, newId } from './values.js';

// Afterwards every record has a `tags` array and a `subtasks` array of { id, title, done }
// records with a title, and a `repeat` only when it is text. Every change keeps it so, and the
// rest of the page relies on it. Changes the record in place and returns it; returns what is not
// a record unchanged, for the caller to drop.
export function normalizeTask(t) {
  if (!isObject(t)) return t;
  if (!Array.isArray(t.tags)) t.tags = [];
  // A rule is RRULE text, kept byte for byte even when the page cannot read it; anything else
  // (null, a number, an object) is no rule at all.
  if ('repeat' in t && typeof t.repeat !== 'string') delete t.repeat;
  if (!Array.isArray(t.subtasks)) t.subtasks = [];
  else if (!t.subtasks.every(isPageSubtask))
    t.subtasks = t.subtasks.map(pageSubtask).filter((s) => s.title !== '');
  return t;
}

// A subtask as the page writes it: exactly { id, title, done } in that order, a non-empty id, a
// trimmed title that is not empty. A list of such subtasks is kept as it came (most lists are,
// since the page wrote them), which spares a large board's load a copy of every one.
function isPageSubtask(s) {
  if (s === null || typeof s !== 'object' || Array.isArray(s)) return false;
  if (typeof s.id !== 'string' || s.id === '' || typeof s.done !== 'boolean') return false;
  if (typeof s.title !== 'string' || s.title === '' || s.title.trim() !== s.title) return false;
  let k = 0;
  for (const key in s) {
    if (!Object.hasOwn(s, key) || key !== SUBTASK_KEYS[k]) return false;
    k++;
  }
  return k === SUBTASK_KEYS.length;
}

const SUBTASK_KEYS = ['id', 'title', 'done'];

function pageSubtask(s) {
  if (typeof s === 'string') return { id: newId(), title: s.trim(), done: false };
  const o = s !== null && typeof s === 'object' ? s : {};
  return {
    id: o.id ? String(o.id) : newId(),
    title: o.title ? String(o.title).trim() : '',
    done: !!o.done,
  };
}

// The list a document carries, normalised, keeping only records with an id and a title.
export function taskListOf(doc) {
  const list = isObject(doc) && Array.isArray(doc.tasks) ? doc.tasks : [];
  return list.map(normalizeTask).filter((t) => isObject(t) && t.id && t.title);
}
