// A spreadsheet saved as CSV, with a header row that names its columns in Korean or English:
// 제목/title (required), 상태/status, 마감/due, 태그/tags, 우선순위/priority. Papa Parse reads
// the CSV itself (quotes, line breaks in cells, and the delimiter, which some spreadsheets make
// ";" or a tab); this module only maps its cells.
import Papa from 'papaparse';
import { pad2 } from './dates.js';
import { ImportError, row, stageOfName } from './import-rows.js';
import { parseTags } from './parse.js';

const COLUMNS = {
  제목: 'title',
  title: 'title',
  상태: 'status',
  status: 'status',
  마감: 'due',
  due: 'due',
  태그: 'tags',
  tags: 'tags',
  우선순위: 'priority',
  priority: 'priority',
};

const PRIORITY_WORDS = {
  없음: 0,
  none: 0,
  낮음: 1,
  low: 1,
  중간: 2,
  medium: 2,
  높음: 3,
  high: 3,
};

const QUOTE_FAULTS = {
  MissingQuotes: '따옴표가 닫히지 않았어요',
  InvalidQuotes: '따옴표가 잘못 쓰였어요',
};

function columnOf(name) {
  const key = String(name).trim().toLowerCase();
  return Object.prototype.hasOwnProperty.call(COLUMNS, key) ? COLUMNS[key] : null;
}

// A priority cell: 0 to 3, "!1" to "!3", or a word; anything else is none.
function priorityOf(cell) {
  const s = cell.trim().toLowerCase();
  const m = /^!?([0-3])$/.exec(s);
  if (m) return Number(m[1]);
  return Object.prototype.hasOwnProperty.call(PRIORITY_WORDS, s) ? PRIORITY_WORDS[s] : 0;
}

// A due cell as YYYY-MM-DD when it is written year first with "-", "/" or "." (Korean
// spreadsheets write "2026. 3. 20."); other text is kept, to be reported as no date.
function dueOf(cell) {
  const s = cell.trim();
  const m = /^(\d{4})\s*[-/.]\s*(\d{1,2})\s*[-/.]\s*(\d{1,2})\.?$/.exec(s);
  return m ? m[1] + '-' + pad2(m[2]) + '-' + pad2(m[3]) : s;
}

export function readCsv(source) {
  const parsed = Papa.parse(source, { skipEmptyLines: 'greedy' });
  // A file of one column has no delimiter to find: that is no fault.
  const broken = parsed.errors.find((e) => e.type !== 'Delimiter');
  if (broken) {
    const at = Number.isInteger(broken.row) ? ' (' + (broken.row + 1) + '번째 행)' : '';
    throw new ImportError(
      'CSV 파일이 깨져 있어요' + at + ': ' + (QUOTE_FAULTS[broken.code] || broken.message),
    );
  }
  const [header, ...body] = parsed.data;
  const index = {};
  (header || []).forEach((name, i) => {
    const col = columnOf(name);
    if (col && !(col in index)) index[col] = i;
  });
  if (!('title' in index)) throw new ImportError("CSV의 첫 줄에 '제목' 또는 'title' 열이 없어요.");
  const cell = (cells, col) => (col in index && index[col] < cells.length ? String(cells[index[col]]) : '');
  const rows = body.map((cells, i) => {
    const status = cell(cells, 'status');
    return row(i + 2 + '번째 행', {
      title: cell(cells, 'title'),
      status: stageOfName(status) || 'todo',
      pri: priorityOf(cell(cells, 'priority')),
      due: dueOf(cell(cells, 'due')),
      tags: parseTags(cell(cells, 'tags')),
    });
  });
  return { rows, skipped: [] };
}
