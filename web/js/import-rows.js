// What every reader of an imported file shares: the rows they hand on, the error that says a
// file cannot be read, and the words that name a stage.
//
// A row is one task as a file wrote it, before anything is checked: { where, title, status, pri,
// due, tags, subtasks: [{ title, done }] }, and where the file says so `createdAt` and `doneAt`
// (ISO texts), `repeat` (a rule) and `badDate` (a date in the file that names no calendar day).
// `due` is kept as written, so that a date that does not exist can be reported rather than lost.
// `where` tells the person where in the file the row was ("3번째 줄", "목록 'Doing'").

import { localDate } from './dates.js';

// A file that is not of its format, or broken: the message is for the person, in the dialog.
export class ImportError extends Error {}

export function row(where, fields) {
  return { where, title: '', status: 'todo', pri: 0, due: '', tags: [], subtasks: [], ...fields };
}

// Column names in the board's language and the usual English ones (Trello's default lists
// among them), compared without case and with runs of spaces as one.
const STAGE_WORDS = {
  '실행 전': 'todo',
  실행전: 'todo',
  'to do': 'todo',
  todo: 'todo',
  'to-do': 'todo',
  '실행 중': 'doing',
  실행중: 'doing',
  doing: 'doing',
  'in progress': 'doing',
  완료: 'done',
  done: 'done',
};

// The stage a heading, a list or a status cell names, or null when it names none.
export function stageOfName(name) {
  const key = String(name).trim().replace(/\s+/g, ' ').toLowerCase();
  return Object.prototype.hasOwnProperty.call(STAGE_WORDS, key) ? STAGE_WORDS[key] : null;
}

// A local calendar day (YYYY-MM-DD) as the ISO time of its midnight, or null when it names none.
export function isoOfDay(day) {
  const d = localDate(day);
  return d ? d.toISOString() : null;
}
