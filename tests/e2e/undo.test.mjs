// Deletion with the single undo slot, the toast's lifetime, and clearing the done column.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useBrowser,
  boot,
  flush,
  assertNoSave,
  task,
  titles,
  cardById,
  dataIds,
  cardButton,
} from './action-helpers.mjs';

const ctx = useBrowser();

const board = () => [
  task({ id: 'a', title: 'Alpha' }),
  task({ id: 'b', title: 'Bravo' }),
  task({ id: 'c', title: 'Charlie', status: 'doing' }),
];

const del = (page, id) => cardButton(page, id, '삭제').click();
const toastShown = (page) => page.locator('#toast').isVisible();
const undoButton = (page) => page.locator('#toastbtn');

test('deleting two tasks and pressing undo brings back only the second', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  await del(page, 'a');
  await del(page, 'b');
  assert.deepEqual(await titles(page, 'todo'), []);
  assert.equal(await page.locator('#toastmsg').textContent(), '삭제됨');
  await flush(page);
  assert.deepEqual(dataIds(server), ['c']);

  await undoButton(page).click();
  assert.equal(await toastShown(page), false, 'the restore hides the toast');
  assert.deepEqual(await titles(page, 'todo'), ['Bravo']);
  await flush(page);
  assert.deepEqual(dataIds(server), ['b', 'c']);
});

test('undo after delete and add brings the deleted task back and drops the added one', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  await del(page, 'a');
  await page.locator('#add').fill('새 일');
  await page.locator('#add').press('Enter');
  assert.deepEqual(await titles(page, 'todo'), ['새 일', 'Bravo']);
  await flush(page);
  assert.equal(server.readData().tasks[0].title, '새 일');

  await undoButton(page).click();
  assert.deepEqual(await titles(page, 'todo'), ['Alpha', 'Bravo']);
  await flush(page);
  assert.deepEqual(dataIds(server), ['a', 'b', 'c']);
  assert.deepEqual(server.readData().tasks[0], board()[0], 'the restored task is the original record');
});

test('the undo toast hides itself after 8000 ms and the deletion stays', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  await del(page, 'a');
  assert.equal(await toastShown(page), true);
  await page.clock.runFor(7900);
  assert.equal(await toastShown(page), true, 'still shown at 7900 ms');
  await page.clock.runFor(200);
  assert.equal(await toastShown(page), false, 'hidden at 8100 ms');
  assert.equal(await undoButton(page).isVisible(), false, 'undo is out of reach');
  await assertNoSave(page, 'the deletion was saved before; nothing further');
  assert.deepEqual(dataIds(server), ['b', 'c']);

  // A second deletion within the 8000 ms restarts the timer.
  await del(page, 'b');
  await page.clock.runFor(5000);
  await del(page, 'c');
  await page.clock.runFor(5000);
  assert.equal(await toastShown(page), true, '5000 ms after the latest message');
  await page.clock.runFor(3100);
  assert.equal(await toastShown(page), false);
});

test('clearing the done column removes every done task, also hidden and capped ones', async (t) => {
  const done = Array.from({ length: 150 }, (_, i) =>
    task({
      id: `d${i}`,
      title: `완료 ${i}`,
      status: 'done',
      tags: [i % 3 ? 'y' : 'x'],
      doneAt: new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString(),
    }),
  );
  const keep = [
    task({ id: 'k1', title: 'keep', tags: ['x'] }),
    task({ id: 'k2', title: 'doing', status: 'doing' }),
  ];
  const { page, server } = await boot(t, ctx, [keep[0], ...done, keep[1]]);
  // The card's own tag chip sets the filter.
  await cardById(page, 'k1').locator('.meta .chip', { hasText: '#x' }).click();
  assert.equal(await page.locator('#board .col[data-status="done"] .card').count(), 50, 'filter hides some');

  await page.locator('#clear-done').click();
  assert.equal(await page.locator('#toastmsg').textContent(), '완료 150개 비움');
  assert.equal(await undoButton(page).textContent(), '되돌리기');
  assert.equal(await page.locator('#board .col[data-status="done"] .card').count(), 0);
  await flush(page);
  assert.deepEqual(dataIds(server), ['k1', 'k2']);

  await undoButton(page).click();
  await flush(page);
  assert.deepEqual(dataIds(server), ['k1', ...done.map((d) => d.id), 'k2']);
});

test('clearing an empty done column does nothing and shows nothing', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  const before = server.readData();
  await page.locator('#clear-done').click();
  assert.equal(await toastShown(page), false);
  await assertNoSave(page);
  assert.deepEqual(server.readData(), before);

  // An undo offer on screen is left alone as well.
  await del(page, 'a');
  await flush(page);
  await page.locator('#clear-done').click();
  assert.equal(await page.locator('#toastmsg').textContent(), '삭제됨');
  await undoButton(page).click();
  await flush(page);
  assert.deepEqual(dataIds(server), ['a', 'b', 'c']);
});
