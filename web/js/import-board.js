// The board's own JSON document ({ rev, tasks }, as the export writes it): its tasks, each with
// its stage, dates, repeat rule and subtasks. The ids are not taken over; the import gives new
// ones, so that a board read into itself, or into another, never holds an id twice.
import { row } from './import-rows.js';
import { STATUSES, isObject, text } from './values.js';

export function isBoardDocument(doc) {
  return isObject(doc) && Array.isArray(doc.tasks);
}

const iso = (v) => (typeof v === 'string' && !Number.isNaN(new Date(v).getTime()) ? v : undefined);

export function readBoardDocument(doc) {
  const rows = [];
  const skipped = [];
  doc.tasks.forEach((t, i) => {
    const where = i + 1 + '번째 할 일';
    if (!isObject(t)) return;
    if (!STATUSES.includes(t.status)) {
      skipped.push({ where, title: text(t.title), reason: 'stage', detail: text(t.status) });
      return;
    }
    const fields = {
      title: text(t.title),
      status: t.status,
      pri: [1, 2, 3].includes(t.pri) ? t.pri : 0,
      due: text(t.due),
      tags: Array.isArray(t.tags) ? t.tags.map(text) : [],
      subtasks: Array.isArray(t.subtasks)
        ? t.subtasks.map((s) =>
            typeof s === 'string'
              ? { title: s, done: false }
              : { title: text(s && s.title), done: !!(s && s.done) },
          )
        : [],
    };
    if (iso(t.createdAt)) fields.createdAt = t.createdAt;
    if (iso(t.doneAt)) fields.doneAt = t.doneAt;
    if (typeof t.repeat === 'string') fields.repeat = t.repeat;
    rows.push(row(where, fields));
  });
  return { rows, skipped };
}
