// todo.txt, as its published format writes it, in both directions. One task a line: "x " and a
// completion date for a done task, "(A)" to "(C)" for its priority, a creation date, then the
// words, among which "+project" and "@context" are its tags and "key:value" pairs extensions:
// "due:" the due date and, for a done task (whose "(A)" the format drops), "pri:" its priority.
import { dateStr } from './dates.js';
import { isoOfDay, row } from './import-rows.js';
import { STATUSES, text } from './values.js';

const DAY = /^(\d{4}-\d{2}-\d{2}) +/;
// Priority letters of the format against the board's priorities; (D) and below are none.
const LETTERS = { A: 3, B: 2, C: 1 };
const LETTER_OF = { 3: 'A', 2: 'B', 1: 'C' };

// A date field at the start of `s`: [the date as ISO text or null when no such day, rest], or
// null when `s` does not start with one.
function takeDay(s, fields) {
  const m = DAY.exec(s);
  if (!m) return null;
  const iso = isoOfDay(m[1]);
  if (iso === null) fields.badDate = m[1];
  return [iso, s.slice(m[0].length)];
}

function readLine(line, where) {
  const fields = { tags: [] };
  let s = line;
  if (s.startsWith('x ')) {
    fields.status = 'done';
    s = s.slice(2).trimStart();
    const completion = takeDay(s, fields);
    if (completion) {
      [fields.doneAt, s] = completion;
      // The format allows a creation date only after a completion date.
      const creation = takeDay(s, fields);
      if (creation) [fields.createdAt, s] = creation;
    }
  } else {
    const m = /^\(([A-Z])\) +/.exec(s);
    if (m) {
      fields.pri = LETTERS[m[1]] || 0;
      s = s.slice(m[0].length);
    }
    const creation = takeDay(s, fields);
    if (creation) [fields.createdAt, s] = creation;
  }
  const words = [];
  for (const w of s.split(/\s+/)) {
    if (/^[+@]\S/.test(w)) fields.tags.push(w.slice(1));
    else if (w.startsWith('due:') && w.length > 4) fields.due = w.slice(4);
    else if (/^pri:[A-Za-z]$/.test(w)) fields.pri = LETTERS[w[4].toUpperCase()] || 0;
    else if (w) words.push(w);
  }
  fields.title = words.join(' ');
  if (fields.doneAt === null) delete fields.doneAt;
  if (fields.createdAt === null) delete fields.createdAt;
  return row(where, fields);
}

// The rows of a todo.txt file; blank lines are no tasks.
export function readTodoTxt(source) {
  const rows = [];
  source.split(/\r\n|\n|\r/).forEach((line, i) => {
    if (line.trim()) rows.push(readLine(line.trim(), i + 1 + '번째 줄'));
  });
  return { rows, skipped: [] };
}

// The local day of an ISO time, or null.
function dayOf(iso) {
  if (typeof iso !== 'string') return null;
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? null : dateStr(d);
}

// The board as todo.txt, every task of a stage in list order. What the format cannot hold is
// left out: the subtasks, the repeat rule, the time of day of the dates, and "doing", which is
// neither done nor anything else there (the export dialog says so).
export function todoTxtOf(tasks) {
  const lines = [];
  for (const t of tasks) {
    if (!STATUSES.includes(t.status)) continue;
    const letter = LETTER_OF[t.pri] || '';
    const parts = [];
    const created = dayOf(t.createdAt);
    if (t.status === 'done') {
      parts.push('x');
      const completed = dayOf(t.doneAt);
      if (completed) parts.push(completed);
      if (completed && created) parts.push(created);
    } else {
      if (letter) parts.push('(' + letter + ')');
      if (created) parts.push(created);
    }
    // One line per task: a line break in a title would start another.
    const title = text(t.title).replace(/\s+/g, ' ').trim();
    if (title) parts.push(title);
    for (const g of t.tags) parts.push('+' + text(g).replace(/\s+/g, '-'));
    if (t.due) parts.push('due:' + text(t.due));
    if (t.status === 'done' && letter) parts.push('pri:' + letter);
    lines.push(parts.join(' '));
  }
  return lines.length ? lines.join('\n') + '\n' : '';
}
