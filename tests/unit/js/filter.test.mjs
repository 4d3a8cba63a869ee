// Which tasks the board shows under a tag filter and a search text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { taskFilter } from '../../../web/js/filter.js';

const task = (id, title, tags = [], subs = []) => ({
  id,
  title,
  tags,
  subtasks: subs.map((s) => ({ id: s, title: s, done: false })),
});
const TASKS = [
  task('a', 'Write Report', ['업무', 'Urgent']),
  task('b', '장보기', ['집'], ['우유 사기']),
  task('c', 'report #2 draft'),
  task('d', 'null tags', [null]),
];

test('tag filter and search text, each and together', () => {
  const cases = [
    [null, '', ['a', 'b', 'c', 'd']],
    ['업무', '', ['a']],
    ['없음', '', []],
    [null, 'REPORT', ['a', 'c']],
    [null, '우유', ['b'], 'a subtask title matches'],
    [null, '집', ['b'], 'a tag matches as text'],
    [null, '#urg', ['a'], '#text finds a tag containing it, ignoring case'],
    [null, '#2', ['c'], '#text also finds the literal text'],
    [null, '#', ['a', 'b', 'c', 'd'], 'a lone # finds every task with a tag, and the literal #'],
    ['업무', 'draft', [], 'both must hold'],
    ['Urgent', 'write', ['a']],
    [null, 'null', ['d'], 'a null tag reads as empty text'],
  ];
  for (const [tag, q, want, why = ''] of cases) {
    const shows = taskFilter(tag, q);
    assert.deepEqual(
      TASKS.filter(shows).map((t) => t.id),
      want,
      `tag ${tag}, search ${JSON.stringify(q)} ${why}`,
    );
  }
});
