// The import's readers and its plan, on small files of our own (tests/data/import), and the round
// trips of the board's own exports through them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dateStr } from '../../../web/js/dates.js';
import { markdownOf } from '../../../web/js/export-text.js';
import {
  ImportError,
  decodeText,
  detectFormat,
  planImport,
  previewLine,
  readImport,
  skipGroups,
  tasksToAdd,
} from '../../../web/js/import.js';
import { todoTxtOf } from '../../../web/js/import-todotxt.js';

const fixture = (name) => readFileSync(new URL('../../data/import/' + name, import.meta.url));
const text = (name) => decodeText(fixture(name));
// Local midnight of a day, as the readers write dates that carry no time.
const midnight = (y, m, d) => new Date(y, m - 1, d).toISOString();
const NOW = new Date(2026, 2, 10, 9, 0, 0);

// The fields a reader decides, without `where` and the fields it leaves out.
function fields(r) {
  const out = { title: r.title, status: r.status, pri: r.pri, due: r.due, tags: r.tags };
  if (r.subtasks.length) out.subtasks = r.subtasks;
  for (const k of ['createdAt', 'doneAt', 'badDate', 'repeat']) if (k in r) out[k] = r[k];
  return out;
}

function counter() {
  let n = 0;
  return () => 'id' + ++n;
}

test('todo.txt: done mark, dates, priorities, due, projects and contexts', () => {
  const { format, rows } = readImport('todo.txt', text('todo.txt'));
  assert.equal(format, 'todotxt');
  assert.deepEqual(rows.map(fields), [
    {
      title: '보고서 쓰기',
      status: 'todo',
      pri: 3,
      due: '2026-03-20',
      tags: ['업무', '사무실'],
      createdAt: midnight(2026, 3, 1),
    },
    { title: '장보기', status: 'todo', pri: 2, due: '', tags: ['집'] },
    // (D) and below are no priority of the board's.
    { title: '운동', status: 'todo', pri: 0, due: '2026-02-30', tags: [] },
    // The completion date is kept, and so is the creation date after it; pri: carries the
    // priority that a done line cannot write as (C).
    {
      title: '세금 신고',
      status: 'done',
      pri: 1,
      due: '',
      tags: ['집'],
      doneAt: midnight(2026, 3, 5),
      createdAt: midnight(2026, 3, 1),
    },
    { title: '치과 예약', status: 'done', pri: 0, due: '', tags: [], doneAt: midnight(2026, 3, 8) },
    { title: '', status: 'todo', pri: 1, due: '', tags: ['업무', '사무실'] },
    // Other key:value pairs are words of the title.
    { title: '메일 답장 url:http://example.com/a', status: 'todo', pri: 1, due: '2026-3-12', tags: [] },
  ]);
  assert.deepEqual(
    rows.map((r) => r.where),
    ['1번째 줄', '2번째 줄', '3번째 줄', '4번째 줄', '5번째 줄', '7번째 줄', '8번째 줄'],
    'blank lines are no tasks, but count as lines',
  );
});

test('todo.txt: what is no prefix stays in the title, and impossible prefix dates are reported', () => {
  const cases = [
    ['X 2026-03-01 upper-case x is a word', { title: 'X 2026-03-01 upper-case x is a word', status: 'todo' }],
    ['xylophone lesson', { title: 'xylophone lesson', status: 'todo' }],
    ['(a) lower-case letter', { title: '(a) lower-case letter', pri: 0 }],
    ['(A)no space', { title: '(A)no space', pri: 0 }],
    ['mail a@b.com and 1+1', { title: 'mail a@b.com and 1+1', tags: [] }],
    ['x 2026-02-30 done on no day', { title: 'done on no day', status: 'done', badDate: '2026-02-30' }],
    ['2026-13-01 created on no day', { title: 'created on no day', badDate: '2026-13-01' }],
    ['x done without a date', { title: 'done without a date', status: 'done' }],
  ];
  for (const [line, want] of cases) {
    const [r] = readImport('t.txt', line).rows;
    for (const [k, v] of Object.entries(want)) assert.deepEqual(r[k], v, `${line}: ${k}`);
    if (!want.badDate) assert.ok(!('badDate' in r), `${line}: no bad date`);
  }
});

test('Markdown: items, indented subtasks, headings that name a column, quick-add tokens', () => {
  const { format, rows } = readImport('checklist.md', text('checklist.md'), NOW);
  assert.equal(format, 'markdown');
  assert.deepEqual(rows.map(fields), [
    {
      title: '보고서 쓰기',
      status: 'todo',
      pri: 2,
      due: '2026-03-20',
      tags: ['업무'],
      subtasks: [
        { title: '개요', done: false },
        { title: '자료 조사', done: true },
      ],
    },
    { title: '장보기', status: 'todo', pri: 0, due: '2026-03-12', tags: ['집'] },
    // A tab indents as deep as four spaces.
    {
      title: '발표 준비',
      status: 'doing',
      pri: 3,
      due: '',
      tags: [],
      subtasks: [{ title: '슬라이드', done: false }],
    },
    // "## 메모" names no column: its section is no longer "Doing".
    { title: '열이 아닌 제목 아래는 실행 전', status: 'todo', pri: 0, due: '', tags: [] },
    { title: '끝난 일', status: 'done', pri: 0, due: '', tags: [] },
    { title: '', status: 'todo', pri: 0, due: '', tags: [] },
    { title: '없는 날', status: 'todo', pri: 0, due: '2026-02-30', tags: [] },
  ]);
});

test('Markdown: heading ranks, an unticked item under 완료, and a first item that is indented', () => {
  const src = [
    '## Done',
    '- [ ] under done',
    '### notes',
    '- [ ] a lower heading stays in the column',
    '# 실행 중',
    '  - [ ] indented first item is a task',
    '    - [X] its subtask',
    '  - [ ] a sibling task',
    '1. [ ] numbered @매주월',
  ].join('\n');
  const { rows } = readImport('x.md', src, NOW);
  assert.deepEqual(
    rows.map((r) => [r.title, r.status, r.subtasks.map((s) => s.title)]),
    [
      ['under done', 'done', []],
      ['a lower heading stays in the column', 'done', []],
      ['indented first item is a task', 'doing', ['its subtask']],
      ['a sibling task', 'doing', []],
      ['numbered', 'doing', []],
    ],
  );
  assert.equal(rows[2].subtasks[0].done, true);
  assert.equal(rows[4].repeat, 'FREQ=WEEKLY;BYDAY=MO', 'a repeat token is read as on the quick add');
  assert.equal(rows[4].due, '2026-03-16', 'due on the first Monday after today');
});

test('Trello: open cards by list order, stages by list name, labels, due, checklists; closed and archived counted', () => {
  const { format, rows, skipped } = readImport('board.json', text('trello-board.json'));
  assert.equal(format, 'trello');
  assert.deepEqual(rows.map(fields), [
    { title: '한국어 카드', status: 'doing', pri: 0, due: '', tags: [] },
    { title: 'Plan trip', status: 'todo', pri: 0, due: '', tags: [] },
    {
      title: 'Write report',
      status: 'todo',
      pri: 0,
      due: dateStr(new Date('2026-03-20T12:00:00.000Z')),
      // A label without a name goes by its colour.
      tags: ['Work', 'red'],
      // The card's order of its checklists, each one's items by position.
      subtasks: [
        { title: 'proofread', done: false },
        { title: 'outline', done: false },
        { title: 'draft', done: true },
      ],
    },
    { title: 'Bad due', status: 'todo', pri: 0, due: 'someday', tags: [] },
    { title: 'Review PR', status: 'doing', pri: 0, due: '', tags: ['High Priority'] },
    {
      title: 'Ship v1',
      status: 'done',
      pri: 0,
      due: dateStr(new Date('2026-03-01T12:00:00.000Z')),
      tags: [],
    },
    { title: 'Someday idea', status: 'todo', pri: 0, due: '', tags: [] },
  ]);
  assert.deepEqual(skipped, [
    { where: "목록 'To Do'", title: 'Closed card', reason: 'closed' },
    { where: "목록 'Old sprint'", title: 'In old sprint', reason: 'archived' },
  ]);
});

test('CSV: Korean and English headers, quotes, delimiters, a byte-order mark, priorities and dates', () => {
  const ko = readImport('tasks.csv', text('tasks.csv'));
  assert.equal(ko.format, 'csv');
  assert.deepEqual(ko.rows.map(fields), [
    { title: '보고서 쓰기', status: 'todo', pri: 3, due: '2026-03-20', tags: ['업무', '중요'] },
    { title: '쉼표, 그리고 "따옴표"', status: 'doing', pri: 2, due: '2026-03-12', tags: [] },
    { title: '세금 신고', status: 'done', pri: 0, due: '', tags: ['집'] },
    { title: '', status: 'todo', pri: 0, due: '', tags: [] },
    { title: '없는 날', status: 'todo', pri: 0, due: '2026-02-30', tags: [] },
  ]);
  // Semicolons, CRLF, a line break inside a quoted cell, an extra column, a blank row.
  const en = readImport('tasks-en.csv', text('tasks-en.csv'));
  assert.deepEqual(en.rows.map(fields), [
    { title: 'Write report', status: 'doing', pri: 3, due: '2026-03-20', tags: ['work', 'home'] },
    { title: 'Line one\r\nline two', status: 'done', pri: 1, due: '', tags: [] },
  ]);
});

test('CSV without a title column, or with a quote left open, is refused with a message', () => {
  const cases = [
    ['name,due\na,2026-01-01\n', /'제목' 또는 'title' 열이 없어요/],
    ['', /'제목' 또는 'title' 열이 없어요/],
    [
      'title,due\n"open quote,2026-01-01\nb,2026-01-02\n',
      /CSV 파일이 깨져 있어요 \(2번째 행\): 따옴표가 닫히지 않았어요/,
    ],
  ];
  for (const [src, message] of cases) {
    assert.throws(
      () => readImport('x.csv', src),
      (e) => e instanceof ImportError && message.test(e.message),
      src,
    );
  }
});

test('the format by extension, else by content; unknown and broken files are refused', () => {
  const trello = text('trello-board.json');
  const cases = [
    ['a.TXT', '(A) x', 'todotxt'],
    ['checklist.txt', '- [ ] saved as .txt', 'markdown'],
    ['notes.markdown', 'no items at all', 'markdown'],
    ['a.csv', 'title\nx', 'csv'],
    ['a.json', trello, 'trello'],
    ['a.json', '{"rev":3,"tasks":[]}', 'board'],
    ['download', trello, 'trello'],
    ['download', '\n* [x] done thing', 'markdown'],
    ['download', '제목,마감\n보고서,2026-03-20', 'csv'],
    ['download', '"Title";"Due"\nx;y', 'csv'],
    ['download', 'x 2026-03-01 done thing', 'todotxt'],
    ['download', 'call mum +family', 'todotxt'],
    ['download', 'just some words', /알 수 없는 형식이에요/],
    ['a.pdf', 'just some words', /알 수 없는 형식이에요/],
    ['a.json', '{"rev":3,"tasks":[', /JSON 파일이 깨져 있어요/],
    ['a.json', '[1,2]', /Trello 보드 내보내기도, zelvo 보드 문서도 아니에요/],
    ['a.json', '{"cards":[]}', /Trello 보드 내보내기도, zelvo 보드 문서도 아니에요/],
  ];
  for (const [name, src, want] of cases) {
    if (typeof want === 'string') assert.equal(detectFormat(name, src).format, want, `${name}: ${src}`);
    else
      assert.throws(
        () => detectFormat(name, src),
        (e) => e instanceof ImportError && want.test(e.message),
        name,
      );
  }
});

test('bytes: UTF-8 with or without a byte-order mark, else EUC-KR; binary is no text', () => {
  assert.equal(decodeText(Buffer.from('\ufeff제목', 'utf8')), '제목');
  // "제목,상태" as a Korean spreadsheet saves it.
  assert.equal(decodeText(Buffer.from([0xc1, 0xa6, 0xb8, 0xf1, 0x2c, 0xbb, 0xf3, 0xc5, 0xc2])), '제목,상태');
  for (const bytes of [
    Buffer.from([0x25, 0x50, 0x44, 0x46, 0x00, 0x01]),
    Buffer.from([0xff, 0xfe, 0xfd, 0x80]),
  ]) {
    assert.throws(
      () => decodeText(bytes),
      (e) => e instanceof ImportError && /텍스트 파일이 아니에요/.test(e.message),
    );
  }
});

test('the plan: new ids, skip reasons, duplicates of the board skipped unless kept, the preview line', () => {
  const board = [
    { id: 'b1', title: '보고서 쓰기', status: 'doing', due: '2026-03-20', tags: [], subtasks: [] },
    // Same title, other due date: no duplicate.
    { id: 'b2', title: '장보기', status: 'todo', due: '2026-03-01', tags: [], subtasks: [] },
  ];
  const read = readImport('checklist.md', text('checklist.md'), NOW);
  const plan = planImport(read, board, { now: NOW, makeId: counter() });
  assert.deepEqual(
    plan.entries.map((e) => [e.record.title, e.duplicate]),
    [
      ['보고서 쓰기', true],
      ['장보기', false],
      ['발표 준비', false],
      ['열이 아닌 제목 아래는 실행 전', false],
      ['끝난 일', false],
    ],
  );
  const first = plan.entries[0].record;
  assert.deepEqual(first, {
    id: 'id1',
    title: '보고서 쓰기',
    status: 'todo',
    pri: 2,
    due: '2026-03-20',
    tags: ['업무'],
    subtasks: [
      { id: 'id2', title: '개요', done: false },
      { id: 'id3', title: '자료 조사', done: true },
    ],
    createdAt: NOW.toISOString(),
    doneAt: null,
  });
  assert.equal(plan.entries[4].record.doneAt, NOW.toISOString(), 'a done task without a date is done now');

  const skipped = tasksToAdd(plan, false);
  assert.deepEqual(
    skipped.map((t) => t.title),
    ['장보기', '발표 준비', '열이 아닌 제목 아래는 실행 전', '끝난 일'],
  );
  assert.equal(previewLine(skipped), '4개를 가져옵니다 · 실행 전 2 · 실행 중 1 · 완료 1');
  assert.equal(previewLine(tasksToAdd(plan, true)), '5개를 가져옵니다 · 실행 전 3 · 실행 중 1 · 완료 1');
  assert.deepEqual(skipGroups(plan, false), [
    { reason: 'empty', text: '제목이 없음', items: [{ where: '19번째 줄', title: '', reason: 'empty' }] },
    {
      reason: 'date',
      text: '없는 날짜',
      items: [{ where: '20번째 줄', title: '없는 날', reason: 'date', detail: '2026-02-30' }],
    },
    {
      reason: 'duplicate',
      text: '보드에 이미 있음 (같은 제목과 마감일)',
      items: [{ where: '5번째 줄', title: '보고서 쓰기', reason: 'duplicate' }],
    },
  ]);
  assert.deepEqual(
    skipGroups(plan, true).map((g) => g.reason),
    ['empty', 'date'],
    'kept duplicates are no longer skipped',
  );
});

test('the plan cleans what the board cannot hold: tags with spaces, padded dates, blank subtasks, done rules', () => {
  const read = {
    format: 'csv',
    skipped: [],
    rows: [
      {
        where: '1',
        title: '  two\n lines  ',
        status: 'done',
        pri: 7,
        due: '2026-3-5',
        tags: ['High Priority', '#x', ' '],
        subtasks: [
          { title: ' a ', done: 1 },
          { title: '  ', done: false },
        ],
        repeat: 'FREQ=DAILY',
        doneAt: midnight(2026, 3, 6),
      },
    ],
  };
  const [e] = planImport(read, [], { now: NOW, makeId: counter() }).entries;
  assert.deepEqual(e.record, {
    id: 'id1',
    title: 'two lines',
    status: 'done',
    pri: 0,
    due: '2026-03-05',
    tags: ['High-Priority', 'x'],
    subtasks: [{ id: 'id2', title: 'a', done: true }],
    createdAt: NOW.toISOString(),
    doneAt: midnight(2026, 3, 6),
  });
});

test('Trello and the board document through the plan: their skip reasons are listed with the others', () => {
  const plan = planImport(readImport('b.json', text('trello-board.json')), [], { now: NOW });
  assert.deepEqual(
    skipGroups(plan, false).map((g) => [g.reason, g.items.map((s) => s.title)]),
    [
      ['date', ['Bad due']],
      ['closed', ['Closed card']],
      ['archived', ['In old sprint']],
    ],
  );
  const doc = {
    rev: 4,
    tasks: [{ id: 'a', title: 'A', status: 'waiting' }, 'junk', { id: 'b', title: 'B', status: 'doing' }],
  };
  const own = planImport(readImport('z.json', JSON.stringify(doc)), [], { now: NOW, makeId: counter() });
  assert.deepEqual(
    own.entries.map((e) => [e.record.id, e.record.title, e.record.status]),
    [['id1', 'B', 'doing']],
  );
  assert.deepEqual(own.skipped, [{ where: '1번째 할 일', title: 'A', reason: 'stage', detail: 'waiting' }]);
});

// A board with every field the exports write: stages, priorities, due dates, tags, subtasks.
const BOARD = [
  {
    id: 'p',
    title: '보고서 <쓰기> & *정리*',
    status: 'todo',
    pri: 2,
    due: '2026-03-20',
    tags: ['업무', 'x'],
    subtasks: [
      { id: 's1', title: '초안', done: false },
      { id: 's2', title: '검토', done: true },
    ],
    createdAt: '2026-03-01T10:15:00.000Z',
    doneAt: null,
  },
  {
    id: 'q',
    title: 'Plain',
    status: 'todo',
    pri: 0,
    due: '',
    tags: [],
    subtasks: [],
    createdAt: '2026-03-02T10:00:00.000Z',
    doneAt: null,
  },
  {
    id: 'r',
    title: 'Running',
    status: 'doing',
    pri: 3,
    due: '2026-04-01',
    tags: ['a'],
    subtasks: [{ id: 's3', title: 'step', done: true }],
    createdAt: '2026-03-03T10:00:00.000Z',
    doneAt: null,
  },
  {
    id: 'd',
    title: 'Old done',
    status: 'done',
    pri: 1,
    due: '2026-03-02',
    tags: ['집'],
    subtasks: [{ id: 's4', title: 'left open', done: false }],
    createdAt: '2026-02-01T10:00:00.000Z',
    doneAt: '2026-03-04T10:00:00.000Z',
  },
  {
    id: 'u',
    title: 'Unknown stage',
    status: 'waiting',
    pri: 0,
    due: '',
    tags: [],
    subtasks: [],
    createdAt: '2026-03-01T10:00:00.000Z',
    doneAt: null,
  },
];

const shape = (t) => ({
  title: t.title,
  status: t.status,
  pri: t.pri,
  due: t.due,
  tags: t.tags,
  subtasks: t.subtasks.map((s) => ({ title: s.title, done: s.done })),
});

test("the board's Markdown export reads back into the same tasks, stages, tags, due dates and subtasks", () => {
  const md = markdownOf(BOARD, '2026-03-10');
  const plan = planImport(readImport('zelvo-2026-03-10.md', md, NOW), [], { now: NOW });
  assert.deepEqual(plan.skipped, []);
  assert.deepEqual(
    tasksToAdd(plan, false).map(shape),
    BOARD.filter((t) => t.status !== 'waiting').map(shape),
  );
});

test('the todo.txt export reads back into the same tasks but for subtasks, "doing" and the time of day', () => {
  const txt = todoTxtOf(BOARD);
  assert.equal(
    txt,
    [
      '(B) ' + dateStr(new Date(BOARD[0].createdAt)) + ' 보고서 <쓰기> & *정리* +업무 +x due:2026-03-20',
      dateStr(new Date(BOARD[1].createdAt)) + ' Plain',
      '(A) ' + dateStr(new Date(BOARD[2].createdAt)) + ' Running +a due:2026-04-01',
      'x ' +
        dateStr(new Date(BOARD[3].doneAt)) +
        ' ' +
        dateStr(new Date(BOARD[3].createdAt)) +
        ' Old done +집 due:2026-03-02 pri:C',
      '',
    ].join('\n'),
  );
  const back = tasksToAdd(planImport(readImport('zelvo-2026-03-10-todo.txt', txt), [], { now: NOW }), false);
  const day = (iso) => (iso ? dateStr(new Date(iso)) : null);
  assert.deepEqual(
    back.map((t) => ({ ...shape(t), created: day(t.createdAt), done: day(t.doneAt) })),
    BOARD.filter((t) => t.status !== 'waiting').map((t) => ({
      ...shape(t),
      status: t.status === 'doing' ? 'todo' : t.status,
      subtasks: [],
      created: day(t.createdAt),
      done: day(t.doneAt),
    })),
  );
  // A title that spans lines stays one task; a tag with a space stays one tag.
  const odd = todoTxtOf([{ ...BOARD[1], title: 'one\ntwo', tags: ['a b'] }]);
  assert.deepEqual(
    readImport('t.txt', odd).rows.map((r) => [r.title, r.tags]),
    [['one two', ['a-b']]],
  );
});
