// The three-way merge that applies this tab's changes again after a conflict, case by case.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mergeTasks } from '../../../web/js/merge.js';

test('the three-way merge, case by case', () => {
  const t = (id, more = {}) => ({ id, title: id, status: 'todo', pri: 0, ...more });
  const cases = [
    {
      name: 'a field changed here, another there, a third on both sides',
      base: [t('a', { due: '' })],
      mine: [t('a', { title: 'mine', pri: 2, due: '' })],
      theirs: [t('a', { title: 'theirs', due: '2026-05-05' })],
      want: [t('a', { title: 'mine', pri: 2, due: '2026-05-05' })],
    },
    {
      name: 'a field added here is appended; one removed here stays removed; theirs keeps its key order',
      base: [{ id: 'a', title: 'a', note: 'x' }],
      mine: [{ id: 'a', title: 'a', flag: true }],
      theirs: [{ title: 'a', note: 'x', id: 'a', status: 'doing' }],
      want: [{ title: 'a', id: 'a', status: 'doing', flag: true }],
      keys: [['title', 'id', 'status', 'flag']],
    },
    {
      name: 'tasks added here keep their place here, whatever the other tab added',
      base: [t('a'), t('b')],
      mine: [t('n1'), t('a'), t('n2'), t('n3'), t('b')],
      theirs: [t('x'), t('b'), t('a')],
      want: [t('n1'), t('x'), t('b'), t('a'), t('n2'), t('n3')],
    },
    {
      name: 'deleted here: gone if untouched there, kept as changed there',
      base: [t('a'), t('b'), t('c')],
      mine: [t('c')],
      theirs: [t('a'), t('b', { pri: 1 }), t('c')],
      want: [t('b', { pri: 1 }), t('c')],
    },
    {
      name: "deleted there: gone if untouched here, kept with this tab's change",
      base: [t('a'), t('b'), t('c')],
      mine: [t('a'), t('b', { status: 'done' }), t('c')],
      theirs: [t('c')],
      want: [t('b', { status: 'done' }), t('c')],
    },
    {
      name: 'subtasks are one field: the side that changed them wins whole',
      base: [t('a', { subtasks: [{ id: 's', title: 's', done: false }] })],
      mine: [t('a', { subtasks: [{ id: 's', title: 's', done: true }] })],
      theirs: [
        t('a', {
          subtasks: [
            { id: 's', title: 's', done: false },
            { id: 'u', title: 'u', done: false },
          ],
        }),
      ],
      want: [t('a', { subtasks: [{ id: 's', title: 's', done: true }] })],
    },
    {
      name: "nothing changed here: the other tab's list as it is",
      base: [t('a'), t('b')],
      mine: [t('a'), t('b')],
      theirs: [t('b', { title: 'B' }), t('c')],
      want: [t('b', { title: 'B' }), t('c')],
    },
  ];
  for (const c of cases) {
    const before = JSON.stringify([c.base, c.mine, c.theirs]);
    const merged = mergeTasks(c.base, c.mine, c.theirs);
    assert.deepEqual(merged, c.want, c.name);
    if (c.keys)
      assert.deepEqual(
        merged.map((x) => Object.keys(x)),
        c.keys,
        c.name,
      );
    assert.equal(
      JSON.stringify([c.base, c.mine, c.theirs]),
      before,
      `${c.name}: the inputs are left as they were`,
    );
  }
});
