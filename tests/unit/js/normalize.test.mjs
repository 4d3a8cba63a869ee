// The shape every task record has once a list is adopted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeTask, taskListOf } from '../../../web/js/normalize.js';

const ID = /^[0-9a-f-]{36}$/;

test('tags and subtasks of any shape become arrays of the page’s own records', () => {
  const cases = [
    [
      { id: 'a', title: 'A' },
      { tags: [], subtasks: [] },
    ],
    [
      { id: 'a', title: 'A', tags: 'x', subtasks: {} },
      { tags: [], subtasks: [] },
    ],
    [
      { id: 'a', title: 'A', tags: ['x', 1] },
      { tags: ['x', 1], subtasks: [] },
    ],
    [
      { id: 'a', title: 'A', subtasks: [{ id: 's', title: ' one ', done: 1, note: 'dropped' }] },
      { tags: [], subtasks: [{ id: 's', title: 'one', done: true }] },
    ],
    [
      {
        id: 'a',
        title: 'A',
        subtasks: [{ id: 7, title: 42 }, null, 'x', '  ', { title: '' }, { title: '   ' }],
      },
      {
        tags: [],
        subtasks: [
          { id: '7', title: '42', done: false },
          { title: 'x', done: false },
        ],
      },
    ],
  ];
  for (const [input, want] of cases) {
    const got = normalizeTask(structuredClone(input));
    assert.deepEqual(got.tags, want.tags, JSON.stringify(input));
    assert.equal(got.subtasks.length, want.subtasks.length, JSON.stringify(input));
    got.subtasks.forEach((s, i) => {
      const { id, ...rest } = s;
      const { id: wantId, ...wantRest } = want.subtasks[i];
      assert.deepEqual(rest, wantRest, JSON.stringify(input));
      if (wantId === undefined) assert.match(id, ID, 'a subtask without an id gets a new one');
      else assert.equal(id, wantId);
    });
    assert.equal(got.title, input.title, 'the other fields stay');
  }
});

test('a list keeps the records with an id and a title, in order', () => {
  const doc = {
    rev: 3,
    tasks: [
      { id: 'a', title: 'A' },
      null,
      'text',
      [1],
      { id: '', title: 'no id' },
      { id: 'b', title: '' },
      { title: 'no id' },
      { id: 'c', title: 'C', extra: { kept: true } },
    ],
  };
  assert.deepEqual(taskListOf(doc), [
    { id: 'a', title: 'A', tags: [], subtasks: [] },
    { id: 'c', title: 'C', extra: { kept: true }, tags: [], subtasks: [] },
  ]);
  for (const bad of [null, [], 'x', { tasks: {} }, { tasks: null }, {}]) {
    assert.deepEqual(taskListOf(bad), [], JSON.stringify(bad));
  }
});

test('a repeat rule stays byte for byte when it is text, and goes when it is anything else', () => {
  const kept = ['FREQ=DAILY', ' FREQ=DAILY;COUNT=3 ', '', 'RRULE:FREQ=WEEKLY\r\nX: y'];
  for (const repeat of kept) {
    const got = normalizeTask({ id: 'a', title: 'A', repeat });
    assert.equal(got.repeat, repeat, JSON.stringify(repeat));
  }
  for (const repeat of [null, undefined, 42, true, {}, ['FREQ=DAILY']]) {
    const got = normalizeTask({ id: 'a', title: 'A', repeat });
    assert.equal('repeat' in got, false, JSON.stringify(repeat));
  }
  assert.equal('repeat' in normalizeTask({ id: 'a', title: 'A' }), false);
});

test('subtasks come out as the page writes them, byte for byte, whether or not they went in so', () => {
  const page = '[{"id":"s","title":"one","done":true},{"id":"t","title":"two","done":false}]';
  const cases = [
    // Already in the page's form: kept.
    [page, page],
    // One subtask off the form makes the whole list written again in it.
    ['[{"id":"s","title":"one","done":true},{"id":"t","title":"two","done":false,"note":"x"}]', page],
    ['[{"title":"one","id":"s","done":true},{"id":"t","title":"two","done":false}]', page],
    ['[{"id":"s","title":"one","done":1},{"id":"t","title":"two","done":false}]', page],
    ['[{"id":"s","title":" one","done":true},{"id":"t","title":"two","done":false}]', page],
    ['[{"id":"s","title":"one","done":true},{"id":"t","title":"two"}]', page],
    [
      '[{"id":"s","title":"one","done":true},{"id":"t","title":"two","done":false,"__proto__":{"x":1}}]',
      page,
    ],
    [
      '[{"id":"s","title":"one","done":true},{"id":"t","title":"two","done":false},{"id":"u","title":"","done":false}]',
      page,
    ],
    ['[{"id":"s","title":"one","done":true},["t"],{"id":"t","title":"two","done":false}]', page],
  ];
  for (const [input, want] of cases) {
    const got = normalizeTask({ id: 'a', title: 'A', subtasks: JSON.parse(input) });
    assert.equal(JSON.stringify(got.subtasks), want, input);
  }
  const mixed = normalizeTask({ id: 'a', title: 'A', subtasks: [{ id: '', title: 'x', done: false }, 'y'] });
  assert.equal(mixed.subtasks.length, 2);
  for (const s of mixed.subtasks) assert.deepEqual(Object.keys(s), ['id', 'title', 'done']);
  for (const s of mixed.subtasks) assert.match(s.id, ID, 'an empty or missing id is replaced');
});
