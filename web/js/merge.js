// The three-way merge of task lists after a conflict: this tab's changes applied again onto the
// list another tab saved.
import { isObject } from './values.js';

// Equality of JSON values, blind to key order (the other tab may have written keys in its order).
export function sameJson(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => Object.hasOwn(b, k) && sameJson(a[k], b[k]));
}

// Equality of JSON values as text: the same as comparing their JSON.stringify, key order
// included, without writing the texts. Values that JSON leaves out (undefined, functions) are
// not expected: the page's records hold JSON values only.
export function sameRecord(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameRecord(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  for (let i = 0; i < ka.length; i++) {
    if (ka[i] !== kb[i] || !sameRecord(a[ka[i]], b[ka[i]])) return false;
  }
  return true;
}

// One task changed on both sides: per field, this tab's value where it differs from the base,
// the other tab's otherwise. A field removed on the winning side stays removed.
function mergeTask(base, mine, theirs) {
  const b = isObject(base) ? base : {};
  const out = {};
  const keys = Object.keys(theirs).concat(Object.keys(mine).filter((k) => !Object.hasOwn(theirs, k)));
  for (const k of keys) {
    const changedHere = Object.hasOwn(mine, k) !== Object.hasOwn(b, k) || !sameJson(mine[k], b[k]);
    const side = changedHere ? mine : theirs;
    if (Object.hasOwn(side, k)) out[k] = side[k];
  }
  return out;
}

// Three-way merge of task lists by id: this tab's changes (mine against base) applied onto the
// other tab's list (theirs). Where both changed the same thing, this tab wins; a task deleted
// on one side goes unless the other side changed it. Tasks that only this tab holds keep their
// place after the task they followed here. Reads its arguments, returns a new list.
export function mergeTasks(base, mine, theirs) {
  const byId = (list) => {
    const map = new Map();
    for (const t of list) if (isObject(t) && t.id && !map.has(t.id)) map.set(t.id, t);
    return map;
  };
  const baseById = byId(base);
  const mineById = byId(mine);
  const theirsById = byId(theirs);
  const out = [];
  for (const t of theirs) {
    const id = isObject(t) ? t.id : undefined;
    if (!id || theirsById.get(id) !== t) {
      out.push(t);
      continue;
    }
    const m = mineById.get(id);
    const b = baseById.get(id);
    if (m) out.push(mergeTask(b, m, t));
    else if (!b || !sameJson(b, t)) out.push(t); // not deleted here, or changed there since
  }
  const placed = new Set(out.filter(isObject).map((t) => t.id));
  mine.forEach((m, i) => {
    if (!isObject(m) || !m.id || mineById.get(m.id) !== m || theirsById.has(m.id)) return;
    const b = baseById.get(m.id);
    if (b && sameJson(b, m)) return; // deleted there, untouched here
    let j = i - 1;
    while (j >= 0 && !(isObject(mine[j]) && placed.has(mine[j].id))) j--;
    const at = j < 0 ? 0 : out.findIndex((t) => isObject(t) && t.id === mine[j].id) + 1;
    out.splice(at, 0, m);
    placed.add(m.id);
  });
  return out;
}
