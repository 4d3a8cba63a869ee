// The model's changes of the task list: records are replaced, never changed in place (the board
// keeps a card while its record is the same object), an adopted list keeps the records that did
// not change, and the on-screen order of a drop is applied with the hidden tasks after it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  adoptTasks,
  addSubtask,
  clearDone,
  cyclePriority,
  deleteSubtask,
  editTask,
  moveStatus,
  placeInOrder,
  renameSubtask,
  restoreSnapshot,
  setDue,
  setPriority,
  setSubtaskDone,
  deleteTask,
} from '../../../web/js/model.js';
import { tasks } from '../../../web/js/state.js';

const rec = (id, more = {}) => ({
  id,
  title: id,
  status: 'todo',
  pri: 0,
  due: '',
  tags: [],
  subtasks: [],
  createdAt: '2026-01-01T00:00:00.000Z',
  doneAt: null,
  ...more,
});
const byId = () => Object.fromEntries(tasks.map((t) => [t.id, t]));

test('a change replaces the record and the list, and leaves the old ones as they were', () => {
  adoptTasks([rec('a'), rec('b', { subtasks: [{ id: 's', title: 's', done: false }] })]);
  const list = tasks;
  const { a, b } = byId();
  setPriority(a, 2);
  assert.notEqual(tasks, list);
  assert.equal(a.pri, 0, 'the old record is unchanged');
  assert.equal(byId().a.pri, 2);
  assert.equal(byId().b, b, 'the other record is the same object');
  setSubtaskDone(b, b.subtasks[0], true);
  assert.equal(b.subtasks[0].done, false);
  assert.equal(byId().b.subtasks[0].done, true);
  assert.equal(b.subtasks.length, 1);
  assert.throws(() => tasks.push(rec('c')), TypeError, 'the list itself is never changed in place');
});

test('an adopted list keeps each record whose JSON text is unchanged, key order included', () => {
  adoptTasks([rec('a'), rec('b'), rec('c'), rec('d')]);
  const before = byId();
  const { title, ...rest } = rec('c');
  adoptTasks([
    rec('a'),
    rec('b', { title: 'renamed' }),
    { title, ...rest }, // the same fields in another order
    rec('d'),
    rec('e'),
  ]);
  const now = byId();
  assert.equal(now.a, before.a);
  assert.equal(now.d, before.d);
  assert.notEqual(now.b, before.b);
  assert.equal(now.b.title, 'renamed');
  assert.notEqual(now.c, before.c);
  assert.deepEqual(Object.keys(now.c), Object.keys({ title, ...rest }));
});

test('a drop applies the on-screen order; tasks without a card follow in their order', () => {
  adoptTasks([
    rec('a'),
    rec('hidden'),
    rec('c', { status: 'doing' }),
    rec('d', { status: 'done', doneAt: '2026-02-01T00:00:00.000Z' }),
    rec('nowhere', { status: 'archived' }),
  ]);
  const before = byId();
  const notice = placeInOrder([
    { status: 'todo', cards: [before.c] },
    { status: 'doing', cards: [before.a] },
    { status: 'done', cards: [before.d] },
  ]);
  assert.equal(notice, null);
  assert.deepEqual(
    tasks.map((t) => [t.id, t.status, t.doneAt]),
    [
      ['c', 'todo', null],
      ['a', 'doing', null],
      ['d', 'done', '2026-02-01T00:00:00.000Z'],
      ['hidden', 'todo', null],
      ['nowhere', 'archived', null],
    ],
  );
  const now = byId();
  assert.equal(now.d, before.d, 'a task that kept its stage keeps its record');
  assert.equal(now.hidden, before.hidden);
});

test('a drop that completes a repeating task puts its next one first, undone as a whole', () => {
  adoptTasks([rec('r', { due: '2026-03-10', repeat: 'FREQ=DAILY' }), rec('x')]);
  const before = tasks;
  const { r, x } = byId();
  const notice = placeInOrder([
    { status: 'todo', cards: [x] },
    { status: 'doing', cards: [] },
    { status: 'done', cards: [r] },
  ]);
  assert.match(notice, /^다음 반복: /);
  assert.equal(tasks.length, 3);
  assert.equal(tasks[0].title, 'r');
  assert.equal(tasks[0].repeat, 'FREQ=DAILY');
  assert.equal(tasks[0].status, 'todo');
  assert.equal('repeat' in byId().r, false, 'the done occurrence keeps no rule');
  assert.equal(restoreSnapshot().say, "'r' 완료 취소됨");
  assert.equal(tasks, before, 'the undo brings back the very list from before the drop');
});

test('a deletion is undone to the same records, so their cards can stay', () => {
  adoptTasks([rec('a'), rec('b')]);
  const before = tasks;
  assert.equal(deleteTask(byId().a), "'a' 삭제됨");
  assert.deepEqual(
    tasks.map((t) => t.id),
    ['b'],
  );
  assert.equal(restoreSnapshot().say, "'a' 복원됨");
  assert.equal(tasks, before);
  assert.equal(restoreSnapshot(), null, 'nothing left to undo');
});

// The undo and the last list the server confirmed are kept by reference, not copied: a command
// that wrote into a record would change them too. Frozen records make such a write throw.
test('no command writes into a record, its tags or its subtasks', () => {
  const freeze = (v) => {
    if (v !== null && typeof v === 'object') for (const x of Object.values(Object.freeze(v))) freeze(x);
    return v;
  };
  const sub = { id: 's', title: 'sub', done: false };
  const board = () => [
    rec('a', { tags: ['x'], subtasks: [sub], due: '2026-03-10' }),
    rec('r', { status: 'doing', due: '2026-03-10', repeat: 'FREQ=DAILY' }),
    rec('d', { status: 'done', doneAt: '2026-02-01T00:00:00.000Z' }),
  ];
  const commands = [
    ['next stage', ({ a }) => moveStatus(a, 1)],
    ['a repeating task done', ({ r }) => moveStatus(r, 1)],
    ['back a stage', ({ d }) => moveStatus(d, -1)],
    ['priority', ({ a }) => cyclePriority(a)],
    ['due', ({ a }) => setDue(a, '2026-04-01')],
    ['edit', ({ a }) => editTask(a, { title: 'A', pri: 2, due: '', tags: ['y'], repeat: 'FREQ=WEEKLY' })],
    [
      'edit without the rule',
      ({ r }) => editTask(r, { title: 'R', pri: 1, due: '', tags: [], repeat: undefined }),
    ],
    ['add a subtask', ({ a }) => addSubtask(a, 'more')],
    ['rename a subtask', ({ a }) => renameSubtask(a, sub, 'renamed')],
    ['tick a subtask', ({ a }) => setSubtaskDone(a, sub, true)],
    ['delete a subtask', ({ a }) => deleteSubtask(a, sub)],
    ['delete', ({ a }) => deleteTask(a)],
    ['clear done', () => clearDone()],
    [
      'drop',
      ({ a, r, d }) =>
        placeInOrder([
          { status: 'todo', cards: [d] },
          { status: 'doing', cards: [a] },
          { status: 'done', cards: [r] },
        ]),
    ],
  ];
  for (const [name, run] of commands) {
    adoptTasks([]);
    adoptTasks(freeze(board()));
    const before = JSON.stringify(tasks);
    const list = tasks;
    run(byId());
    assert.notEqual(tasks, list, name + ': a new list');
    assert.equal(JSON.stringify(list), before, name + ': the old list reads as it did');
    restoreSnapshot();
  }
});
