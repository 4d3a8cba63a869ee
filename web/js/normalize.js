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
  if (Array.isArray(t.subtasks)) {
    t.subtasks = t.subtasks
      .map((s) => {
        if (typeof s === 'string') return { id: newId(), title: s.trim(), done: false };
        const o = s !== null && typeof s === 'object' ? s : {};
        return {
          id: o.id ? String(o.id) : newId(),
          title: o.title ? String(o.title).trim() : '',
          done: !!o.done,
        };
      })
      .filter((s) => s.title !== '');
  } else {
    t.subtasks = [];
  }
  return t;
}

// The list a document carries, normalised, keeping only records with an id and a title.
export function taskListOf(doc) {
  const list = isObject(doc) && Array.isArray(doc.tasks) ? doc.tasks : [];
  return list.map(normalizeTask).filter((t) => isObject(t) && t.id && t.title);
}
