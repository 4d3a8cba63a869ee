// Bringing tasks in from a file: which format it is, its rows read by that format's module, and
// the plan that the dialog previews before anything changes: the tasks to add, each as its
// record will be, those that match a task already on the board (same title and due date), and
// what is skipped and why. Nothing here touches the page; the model adds the tasks.
import { localDate, pad2 } from './dates.js';
import { isBoardDocument, readBoardDocument } from './import-board.js';
import { readCsv } from './import-csv.js';
import { hasChecklist, readMarkdown } from './import-markdown.js';
import { ImportError } from './import-rows.js';
import { readTodoTxt } from './import-todotxt.js';
import { isTrelloBoard, readTrello } from './import-trello.js';
import { STATUSES, STATUS_NAMES, newId, text } from './values.js';

export { ImportError } from './import-rows.js';

// Larger files are refused before they are read.
export const MAX_IMPORT_BYTES = 10 * 1024 * 1024;

// The server refuses a save larger than this; an import that would make the board's save larger
// is refused in the dialog rather than left to fail once it is on the board.
export const SAVE_LIMIT_BYTES = 8 * 1024 * 1024;

// The size in bytes of the save that would carry `list`.
export function saveBytes(rev, list) {
  return new TextEncoder().encode(JSON.stringify({ rev, tasks: list })).length;
}

export const FORMAT_NAMES = {
  todotxt: 'todo.txt',
  markdown: '마크다운 체크리스트',
  trello: 'Trello 보드 (JSON)',
  csv: 'CSV',
  board: 'zelvo 보드 (JSON)',
};

export const SKIP_REASONS = {
  empty: '제목이 없음',
  date: '없는 날짜',
  duplicate: '보드에 이미 있음 (같은 제목과 마감일)',
  closed: '닫힌 카드',
  archived: '보관된 목록의 카드',
  stage: '알 수 없는 단계',
};

// The text of a file's bytes: UTF-8 (its byte-order mark dropped), else EUC-KR, in which Korean
// spreadsheets still save CSV. Bytes that are neither, or hold a NUL, are no text file.
export function decodeText(bytes) {
  for (const encoding of ['utf-8', 'euc-kr']) {
    let s;
    try {
      s = new TextDecoder(encoding, { fatal: true }).decode(bytes);
    } catch {
      continue;
    }
    if (s.includes('\u0000')) break;
    return s;
  }
  throw new ImportError('텍스트 파일이 아니에요. todo.txt, 마크다운, JSON, CSV 파일을 골라 주세요.');
}

function parseJson(source) {
  try {
    return JSON.parse(source);
  } catch {
    throw new ImportError('JSON 파일이 깨져 있어요: 끝까지 읽을 수 없는 JSON이에요.');
  }
}

const TODOTXT_MARKS = /^(?:x \d{4}-\d{2}-\d{2} |\([A-Z]\) )|(?:^|\s)(?:due:\d{4}-|[+@][^\s+@])/m;
const CSV_HEADER = /^\uFEFF?\s*"?(?:제목|title)"?\s*(?:[,;\t]|$)|[,;\t]\s*"?(?:제목|title)"?\s*(?:[,;\t]|$)/i;

function jsonFormat(doc) {
  if (isTrelloBoard(doc)) return 'trello';
  if (isBoardDocument(doc)) return 'board';
  throw new ImportError('이 JSON은 Trello 보드 내보내기도, zelvo 보드 문서도 아니에요.');
}

// The format of a file by its name's extension, or for another name by what it holds; an
// ImportError when it is none of them. `doc` is the parsed JSON of a JSON file.
export function detectFormat(name, source) {
  const ext = (/\.([^./]+)$/.exec(String(name)) || [])[1];
  const kind = ext ? ext.toLowerCase() : '';
  if (kind === 'json') {
    const doc = parseJson(source);
    return { format: jsonFormat(doc), doc };
  }
  if (kind === 'csv' || kind === 'tsv') return { format: 'csv' };
  if (kind === 'md' || kind === 'markdown') return { format: 'markdown' };
  if (kind === 'txt') return { format: hasChecklist(source) ? 'markdown' : 'todotxt' };
  if (source.trimStart().startsWith('{')) {
    const doc = parseJson(source);
    return { format: jsonFormat(doc), doc };
  }
  if (hasChecklist(source)) return { format: 'markdown' };
  const first = source.split(/\r\n|\n|\r/, 1)[0];
  if (CSV_HEADER.test(first)) return { format: 'csv' };
  if (TODOTXT_MARKS.test(source)) return { format: 'todotxt' };
  throw new ImportError(
    '알 수 없는 형식이에요. todo.txt, 마크다운 체크리스트, Trello 보드(JSON), CSV 파일을 가져올 수 있어요.',
  );
}

// The rows of a file: { format, rows, skipped } (see import-rows.js).
export function readImport(name, source, now = new Date()) {
  const { format, doc } = detectFormat(name, source);
  const read =
    format === 'trello'
      ? readTrello(doc)
      : format === 'board'
        ? readBoardDocument(doc)
        : format === 'csv'
          ? readCsv(source)
          : format === 'markdown'
            ? readMarkdown(source, now)
            : readTodoTxt(source);
  return { format, ...read };
}

const oneLine = (s) => text(s).replace(/\s+/g, ' ').trim();
const keyOf = (title, due) => oneLine(title) + '\u0000' + text(due);

// A due date padded to YYYY-MM-DD where it was written with one-digit parts.
function paddedDay(s) {
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(s);
  return m ? m[1] + '-' + pad2(m[2]) + '-' + pad2(m[3]) : s;
}

// A tag as the board writes it: no "#" before it and no space inside (the tag field and the
// quick add would split it there).
function tagOf(g) {
  return oneLine(g).replace(/^#+/, '').replace(/ /g, '-');
}

function recordOf(r, title, due, nowIso, makeId) {
  const status = STATUSES.includes(r.status) ? r.status : 'todo';
  const t = {
    id: makeId(),
    title,
    status,
    pri: [1, 2, 3].includes(r.pri) ? r.pri : 0,
    due,
    tags: r.tags.map(tagOf).filter(Boolean),
    subtasks: r.subtasks
      .map((s) => ({ id: makeId(), title: oneLine(s.title), done: !!s.done }))
      .filter((s) => s.title),
    createdAt: r.createdAt || nowIso,
    doneAt: status === 'done' ? r.doneAt || nowIso : null,
  };
  // A done task keeps no rule, as one completed on the board does not.
  if (r.repeat && status !== 'done') t.repeat = r.repeat;
  return t;
}

// What importing `read` into a board holding `board` would do: { format, entries, skipped },
// entries [{ where, record, duplicate }] in the file's order, each record a new task with new
// ids; skipped [{ where, title, reason, detail }] for what cannot be imported.
export function planImport(read, board, { now = new Date(), makeId = newId } = {}) {
  const onBoard = new Set(board.map((t) => keyOf(t.title, t.due)));
  const nowIso = now.toISOString();
  const entries = [];
  const skipped = [...read.skipped];
  for (const r of read.rows) {
    const title = oneLine(r.title);
    const due = paddedDay(oneLine(r.due));
    if (!title) {
      skipped.push({ where: r.where, title: '', reason: 'empty' });
    } else if ((due && !localDate(due)) || r.badDate) {
      skipped.push({ where: r.where, title, reason: 'date', detail: r.badDate || due });
    } else {
      const record = recordOf(r, title, due, nowIso, makeId);
      entries.push({ where: r.where, record, duplicate: onBoard.has(keyOf(title, due)) });
    }
  }
  return { format: read.format, entries, skipped };
}

// The records to add, in the file's order; duplicates only when asked to keep them.
export function tasksToAdd(plan, keepDuplicates) {
  return plan.entries.filter((e) => keepDuplicates || !e.duplicate).map((e) => e.record);
}

// "N개를 가져옵니다 · 실행 전 a · 실행 중 b · 완료 c"
export function previewLine(list) {
  const counts = STATUSES.map((s) => STATUS_NAMES[s] + ' ' + list.filter((t) => t.status === s).length);
  return [list.length + '개를 가져옵니다', ...counts].join(' · ');
}

// What is left out, grouped by reason in the order of SKIP_REASONS: [{ reason, text, items }],
// items [{ where, title, detail }]; the duplicates are among them unless they are kept.
export function skipGroups(plan, keepDuplicates) {
  const all = [...plan.skipped];
  if (!keepDuplicates) {
    for (const e of plan.entries)
      if (e.duplicate) all.push({ where: e.where, title: e.record.title, reason: 'duplicate' });
  }
  return Object.keys(SKIP_REASONS)
    .map((reason) => ({ reason, text: SKIP_REASONS[reason], items: all.filter((s) => s.reason === reason) }))
    .filter((g) => g.items.length);
}
