// Which tasks the board shows under a tag filter and a search text.
import { text } from './values.js';

// The searched text of each record, lower-cased, worked out once: a record is never changed in
// place (a change replaces it, see model.js), so the text of a record seen before still holds.
const searched = new WeakMap();

function searchedText(t) {
  let hay = searched.get(t);
  if (hay === undefined) {
    hay = (
      text(t.title) +
      ' ' +
      t.tags.join(' ') +
      ' ' +
      t.subtasks.map((s) => text(s.title)).join(' ')
    ).toLowerCase();
    searched.set(t, hay);
  }
  return hay;
}

// A test of one task: it carries `tag` (when not null) and matches `query` (when not empty) in
// its title, its tags or its subtasks' titles, ignoring case. "#tag" also finds the tasks that
// carry a tag containing "tag".
export function taskFilter(tag, query) {
  const needle = query.toLowerCase();
  const tagNeedle = needle.startsWith('#') ? needle.slice(1) : null;
  return (t) => {
    const tags = t.tags;
    if (tag !== null && !tags.includes(tag)) return false;
    if (needle === '') return true;
    if (tagNeedle !== null && tags.some((g) => text(g).toLowerCase().includes(tagNeedle))) return true;
    return searchedText(t).includes(needle);
  };
}
