// The history dialog's logic: what differs between two versions of the board, how it reads, how
// versions fall into days, and what each restore makes of the board.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  diffTasks,
  diffCounts,
  countsText,
  changedFields,
  shownFields,
  subtaskSummary,
  formatValue,
  fieldLabel,
  groupByDay,
  dayHeading,
  timeLabel,
  whenLabel,
  restoreDeleted,
  restoreFromVersion,
  restoreFields,
  restoreBoard,
  stillDeleted,
  parseMerged,
  mergedText,
} from '../../../web/js/history-diff.js';

// Day boundaries are local: the cases below are written for Seoul (UTC+9, no daylight saving).
process.env.TZ = 'Asia/Seoul';

const task = (over) => ({
  id: over.id,
  title: over.title || over.id,
  status: 'todo',
  pri: 0,
  due: '',
  tags: [],
  subtasks: [],
  createdAt: '2026-12-01T00:00:00.000Z',
  doneAt: null,
  ...over,
});
const ids = (list) => list.map((t) => t.id);
const deepFrozen = (v) => {
  if (v && typeof v === 'object') {
    Object.values(v).forEach(deepFrozen);
    Object.freeze(v);
  }
  return v;
};

test('diffTasks sorts tasks into added, deleted and changed by id', () => {
  const a = task({ id: 'a' });
  const b = task({ id: 'b', title: '보고서' });
  const c = task({ id: 'c' });
  const d = task({ id: 'd' });
  const cases = [
    { name: 'identical lists', before: [a, b], after: [a, b], added: [], deleted: [], changed: [] },
    { name: 'only reordered', before: [a, b, c], after: [c, a, b], added: [], deleted: [], changed: [] },
    {
      name: 'one of each',
      before: [a, b, c],
      after: [d, a, { ...b, title: '보고서 쓰기' }],
      added: ['d'],
      deleted: [['c', 2]],
      changed: [['b', ['title']]],
    },
    {
      name: 'equal copies are not changes',
      before: [a],
      after: [JSON.parse(JSON.stringify(a))],
      added: [],
      deleted: [],
      changed: [],
    },
    {
      name: 'a field that appears or goes is a change',
      before: [a, b],
      after: [{ ...a, note: '메모' }, (({ due, ...rest }) => rest)(b)],
      added: [],
      deleted: [],
      changed: [
        ['a', ['note']],
        ['b', ['due']],
      ],
    },
    {
      name: 'entries without an id and repeated ids are not tasks',
      before: [a, null, 'x', { title: 'no id' }, a],
      after: [{ ...a, pri: 2 }, { ...a, pri: 3 }, 7],
      added: [],
      deleted: [],
      changed: [['a', ['pri']]],
    },
    { name: 'from nothing', before: null, after: [a, b], added: ['a', 'b'], deleted: [], changed: [] },
    {
      name: 'to nothing',
      before: [a, b],
      after: 'x',
      added: [],
      deleted: [
        ['a', 0],
        ['b', 1],
      ],
      changed: [],
    },
  ];
  for (const c of cases) {
    const r = diffTasks(deepFrozen(c.before), deepFrozen(c.after));
    assert.deepEqual(ids(r.added), c.added, c.name);
    assert.deepEqual(
      r.deleted.map((e) => [e.task.id, e.index]),
      c.deleted,
      c.name,
    );
    assert.deepEqual(
      r.changed.map((e) => [e.id, e.fields.map((f) => f.key)]),
      c.changed,
      c.name,
    );
  }
});

test('changed fields: old and new values, labels, the known fields first', () => {
  const before = task({ id: 'a', title: '장보기', status: 'todo', tags: ['집'], extra: { n: 1 } });
  const after = task({
    id: 'a',
    title: '장보기 가기',
    status: 'done',
    pri: 3,
    tags: ['집', '급함'],
    doneAt: '2026-12-16T01:15:00.000Z',
    extra: { n: 2 },
  });
  const fields = changedFields(before, after);
  assert.deepEqual(
    fields.map((f) => [f.label, f.from, f.to]),
    [
      ['제목', '장보기', '장보기 가기'],
      ['상태', '실행 전', '완료'],
      ['우선순위', '없음', '높음'],
      ['태그', '#집', '#집 #급함'],
      ['완료한 때', '없음', '2026-12-16 10:15'],
      ['extra', '{"n":1}', '{"n":2}'],
    ],
  );
  assert.deepEqual(fields[0].before, '장보기');
  assert.deepEqual(fields[3].after, ['집', '급함']);
  // The completion time follows the status: it is not a line of its own when the status moved.
  const shown = shownFields({ fields }).map((f) => f.key);
  assert.deepEqual(shown, ['title', 'status', 'pri', 'tags', 'extra']);
  const onlyTime = changedFields(after, { ...after, doneAt: '2026-12-17T01:15:00.000Z' });
  assert.deepEqual(
    shownFields({ fields: onlyTime }).map((f) => f.key),
    ['doneAt'],
  );
  // Tags compare as ordered lists: the same tags in another order are a change.
  assert.equal(
    changedFields(task({ id: 'a', tags: ['x', 'y'] }), task({ id: 'a', tags: ['y', 'x'] })).length,
    1,
  );
});

test('values as the dialog shows them', () => {
  const cases = [
    ['title', '보고서', '보고서'],
    ['title', '가'.repeat(100), '가'.repeat(79) + '…'],
    ['status', 'doing', '실행 중'],
    ['status', 'someday', 'someday'],
    ['status', undefined, '없음'],
    ['pri', 0, '없음'],
    ['pri', 1, '낮음'],
    ['pri', 2, '중간'],
    ['pri', null, '없음'],
    ['pri', 9, '9'],
    ['due', '', '없음'],
    ['due', '2026-12-20', '2026-12-20'],
    ['repeat', 'FREQ=WEEKLY;BYDAY=MO,TH', '매주 월·목'],
    ['repeat', 'FREQ=DAILY;INTERVAL=3', '3일마다'],
    ['repeat', '', '없음'],
    ['tags', [], '없음'],
    ['tags', ['업무', '중요'], '#업무 #중요'],
    ['tags', 'broken', 'broken'],
    ['subtasks', [], '없음'],
    [
      'subtasks',
      [
        { id: '1', title: 'a', done: true },
        { id: '2', title: 'b', done: false },
      ],
      '2개 (1개 완료)',
    ],
    ['createdAt', '2026-12-15T23:30:00.000Z', '2026-12-16 08:30'],
    ['doneAt', null, '없음'],
    ['doneAt', 'yesterday', 'yesterday'],
    ['color', { r: 1 }, '{"r":1}'],
    ['count', 0, '0'],
  ];
  for (const [key, value, shown] of cases)
    assert.equal(formatValue(key, value), shown, key + ' ' + JSON.stringify(value));
  assert.equal(fieldLabel('subtasks'), '하위 작업');
  assert.equal(fieldLabel('due'), '마감');
  assert.equal(fieldLabel('color'), 'color');
  assert.equal(fieldLabel('toString'), 'toString');
});

test('a checklist change reads as a short summary', () => {
  const s = (id, title, done = false) => ({ id, title, done });
  const cases = [
    { name: 'one added', before: [s('1', '우유')], after: [s('1', '우유'), s('2', '빵')], text: "'빵' 추가" },
    { name: 'two added', before: [], after: [s('1', 'a'), s('2', 'b')], text: '2개 추가' },
    { name: 'removed', before: [s('1', '우유'), s('2', '빵')], after: [s('2', '빵')], text: "'우유' 삭제" },
    { name: 'ticked', before: [s('1', '우유')], after: [s('1', '우유', true)], text: "'우유' 완료" },
    { name: 'unticked', before: [s('1', '우유', true)], after: [s('1', '우유')], text: "'우유' 완료 취소" },
    { name: 'renamed', before: [s('1', '우유')], after: [s('1', '두유')], text: "'두유' 이름 변경" },
    {
      name: 'reordered',
      before: [s('1', 'a'), s('2', 'b')],
      after: [s('2', 'b'), s('1', 'a')],
      text: '순서 변경',
    },
    {
      name: 'removal alone does not count as reordering',
      before: [s('1', 'a'), s('2', 'b'), s('3', 'c')],
      after: [s('1', 'a'), s('3', 'c')],
      text: "'b' 삭제",
    },
    {
      name: 'several at once',
      before: [s('1', 'a'), s('2', 'b'), s('3', 'c')],
      after: [s('1', 'a', true), s('2', 'b', true), s('4', 'd')],
      text: "'d' 추가 · 'c' 삭제 · 2개 완료",
    },
    { name: 'from a malformed value', before: 'x', after: [s('1', 'a')], text: "'a' 추가" },
  ];
  for (const c of cases) assert.equal(subtaskSummary(c.before, c.after), c.text, c.name);
  // The diff carries the summary on the checklist field.
  const [field] = changedFields(task({ id: 'a' }), task({ id: 'a', subtasks: [s('1', '우유')] }));
  assert.deepEqual(
    [field.label, field.from, field.to, field.summary],
    ['하위 작업', '없음', '1개 (0개 완료)', "'우유' 추가"],
  );
});

test('counts text leaves out the zero parts', () => {
  const cases = [
    [{ added: 2, deleted: 1, changed: 3 }, '추가 2 · 삭제 1 · 변경 3'],
    [{ added: 0, deleted: 1, changed: 0 }, '삭제 1'],
    [{ added: 4, deleted: 0, changed: 1 }, '추가 4 · 변경 1'],
    [{ added: 0, deleted: 0, changed: 0 }, '변경 없음'],
    [{ added: 1, deleted: 0 }, ''],
    [{ added: -1, deleted: 0, changed: 0 }, ''],
    [{ added: '1', deleted: 0, changed: 0 }, ''],
    [null, ''],
  ];
  for (const [counts, text] of cases) assert.equal(countsText(counts), text, JSON.stringify(counts));
  const d = diffTasks([task({ id: 'a' }), task({ id: 'b' })], [task({ id: 'b', pri: 1 }), task({ id: 'c' })]);
  assert.equal(countsText(diffCounts(d)), '추가 1 · 삭제 1 · 변경 1');
});

test('versions fall into local days, newest first, with readable headings', () => {
  const now = new Date('2026-12-16T03:00:00Z'); // Wednesday 12:00 in Seoul
  const v = (rev, time) => ({ rev, time });
  const versions = [
    v(9, '2026-12-16T01:15:00Z'), // 10:15 today
    v(8, '2026-12-15T15:00:00Z'), // 00:00 today: still today in Seoul
    v(7, '2026-12-15T14:59:00Z'), // 23:59 yesterday
    v(6, '2026-12-13T02:00:00Z'), // Sunday
    v(5, '2026-12-13T01:00:00Z'),
    v(4, '2025-12-31T03:00:00Z'), // another year
    v(3, 'garbled'),
    v(2, 'garbled'),
  ];
  const groups = groupByDay(versions, now);
  assert.deepEqual(
    groups.map((g) => [g.day, g.heading, g.versions.map((x) => x.rev)]),
    [
      ['2026-12-16', '오늘', [9, 8]],
      ['2026-12-15', '어제', [7]],
      ['2026-12-13', '12월 13일 (일)', [6, 5]],
      ['2025-12-31', '2025년 12월 31일 (수)', [4]],
      ['', '날짜 없음', [3, 2]],
    ],
  );
  assert.deepEqual(groupByDay(undefined, now), []);
  assert.equal(timeLabel('2026-12-16T01:05:00Z'), '10:05');
  assert.equal(timeLabel('2026-12-15T15:00:00Z'), '00:00');
  assert.equal(timeLabel('nope'), '');
  assert.equal(whenLabel('2026-12-15T14:59:00Z', now), '어제 23:59');
  assert.equal(whenLabel('2026-12-01T05:30:00Z', now), '12월 1일 (화) 14:30');
  assert.equal(whenLabel(null, now), '');
  // Yesterday across a month and a year boundary.
  assert.equal(dayHeading('2025-12-31', new Date(2026, 0, 1, 9)), '어제');
  assert.equal(dayHeading('2026-02-28', new Date(2026, 2, 1, 9)), '어제');
});

test('a deleted task comes back after the task that preceded it, or at the front', () => {
  const [a, b, c, x] = ['a', 'b', 'c', 'x'].map((id) => task({ id }));
  const board = deepFrozen([a, b, c]);
  const cases = [
    { name: 'after a task still there', after: 'b', ids: ['a', 'b', 'x', 'c'] },
    { name: 'after the last task', after: 'c', ids: ['a', 'b', 'c', 'x'] },
    { name: 'preceded by nothing', after: null, ids: ['x', 'a', 'b', 'c'] },
    { name: 'preceded by a task that is gone too', after: 'gone', ids: ['x', 'a', 'b', 'c'] },
  ];
  for (const cs of cases) {
    const out = restoreDeleted(board, x, cs.after);
    assert.deepEqual(ids(out), cs.ids, cs.name);
    assert.deepEqual(out[cs.ids.indexOf('x')], x, cs.name);
    assert.notEqual(out[cs.ids.indexOf('x')], x, 'the board gets a copy, not the trash entry itself');
  }
  assert.equal(restoreDeleted(board, b, 'a'), null, 'a task on the board is not added twice');
  assert.deepEqual(ids(restoreDeleted([], x, 'a')), ['x']);
});

test('a task of an older version comes back after its nearest predecessor still on the board', () => {
  const version = deepFrozen(['a', 'b', 'c', 'd', 'e'].map((id) => task({ id })));
  const cases = [
    { name: 'predecessor present', board: ['a', 'b', 'e'], id: 'c', ids: ['a', 'b', 'c', 'e'] },
    { name: 'predecessor gone, the one before it present', board: ['a', 'e'], id: 'c', ids: ['a', 'c', 'e'] },
    { name: 'no predecessor left', board: ['e', 'z'], id: 'd', ids: ['d', 'e', 'z'] },
    { name: 'first in the version', board: ['z', 'b'], id: 'a', ids: ['a', 'z', 'b'] },
    { name: 'predecessors moved since', board: ['b', 'z', 'a'], id: 'c', ids: ['b', 'c', 'z', 'a'] },
  ];
  for (const cs of cases) {
    const board = deepFrozen(cs.board.map((id) => task({ id })));
    assert.deepEqual(ids(restoreFromVersion(board, version, cs.id)), cs.ids, cs.name);
  }
  const board = [task({ id: 'a' })];
  assert.equal(restoreFromVersion(board, version, 'a'), null, 'already on the board');
  assert.equal(restoreFromVersion(board, version, 'nope'), null, 'not in that version');
});

test("a changed task's fields go back, the rest of it and of the board stays", () => {
  const old = task({
    id: 'a',
    title: '보고서',
    pri: 1,
    tags: ['업무'],
    subtasks: [{ id: 's', title: '개요', done: false }],
  });
  const now = {
    ...task({ id: 'a', title: '보고서 쓰기', pri: 3, tags: ['업무'], subtasks: [] }),
    note: '새 필드',
  };
  const other = task({ id: 'b' });
  const board = deepFrozen([other, now]);
  const all = restoreFields(board, old);
  assert.deepEqual(ids(all), ['b', 'a'], 'the task keeps its place');
  assert.equal(all[0], other, 'other tasks are untouched');
  assert.deepEqual(all[1], old, 'every differing field is back, the field the old one lacked removed');
  assert.deepEqual(Object.keys(all[1]), Object.keys(old));
  all[1].subtasks[0].done = true;
  assert.equal(old.subtasks[0].done, false, 'the restored task shares nothing with the version');

  const some = restoreFields(board, old, ['pri']);
  assert.deepEqual([some[1].title, some[1].pri, some[1].note], ['보고서 쓰기', 1, '새 필드']);

  // A field the current task lacks goes at the end of its keys.
  const lacking = restoreFields([{ id: 'a', title: 'x' }], { id: 'a', title: 'x', due: '2026-12-20' });
  assert.deepEqual(lacking[0], { id: 'a', title: 'x', due: '2026-12-20' });

  assert.equal(restoreFields(board, { ...now }), null, 'nothing differs');
  assert.equal(restoreFields(board, old, ['status']), null, 'the chosen field is the same already');
  assert.equal(restoreFields(board, task({ id: 'gone' })), null, 'the task is gone');
});

test('the whole board goes back as a copy of the version', () => {
  const version = deepFrozen([task({ id: 'a', tags: ['x'] }), task({ id: 'b' })]);
  const out = restoreBoard(version);
  assert.deepEqual(out, version);
  out[0].tags.push('y');
  assert.deepEqual(version[0].tags, ['x']);
  assert.deepEqual(restoreBoard({ not: 'a list' }), []);
});

test('the trash leaves out what is on the board again', () => {
  const entry = (id) => ({ task: task({ id }), deletedAt: '2026-12-16T01:00:00Z', rev: 3, after: null });
  const entries = [entry('a'), entry('b'), entry('c'), { task: null }, 'junk'];
  const out = stillDeleted(entries, [task({ id: 'b' }), null]);
  assert.deepEqual(
    out.map((e) => e.task.id),
    ['a', 'c'],
  );
  assert.deepEqual(stillDeleted(undefined, []), []);
});

test("the server's merge note is read field by field, or not at all", () => {
  const cases = [
    [
      'rev=12; before=11; added=2; changed=1; deleted=3',
      { rev: 12, before: 11, added: 2, changed: 1, deleted: 3 },
    ],
    ['deleted=0;changed=0;added=0;before=4;rev=6', { rev: 6, before: 4, added: 0, changed: 0, deleted: 0 }],
    // A server from before deletions were counted: none are told.
    ['rev=12; before=11; added=2; changed=1', { rev: 12, before: 11, added: 2, changed: 1, deleted: 0 }],
    [
      'rev=12; before=11; added=2; changed=1; deleted=1; by=syncthing',
      { rev: 12, before: 11, added: 2, changed: 1, deleted: 1 },
    ],
    ['rev=12; before=11; added=2; deleted=1', null],
    ['rev=12; before=eleven; added=2; changed=1; deleted=0', null],
    ['rev=-1; before=11; added=2; changed=1; deleted=0', null],
    ['', null],
    [null, null],
  ];
  for (const [header, parsed] of cases) assert.deepEqual(parseMerged(header), parsed, String(header));
});

test('the merge notice counts what came, changed and went, leaving out the zeros but keeping one', () => {
  const cases = [
    [{ added: 2, changed: 1, deleted: 3 }, '추가 2 · 변경 1 · 삭제 3'],
    [{ added: 2, changed: 0, deleted: 0 }, '추가 2'],
    [{ added: 0, changed: 0, deleted: 1 }, '삭제 1'],
    [{ added: 0, changed: 4, deleted: 1 }, '변경 4 · 삭제 1'],
    [{ added: 0, changed: 0, deleted: 0 }, '변경 0'],
  ];
  for (const [m, counts] of cases) {
    assert.equal(mergedText(m), `다른 기기의 충돌 사본을 합쳤습니다 (${counts})`, JSON.stringify(m));
  }
});
