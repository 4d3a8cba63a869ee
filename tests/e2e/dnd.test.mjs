// Drag and drop with real pointer drags: order within a column, stage changes across columns,
// empty columns, filtered columns, and drags that end outside every card list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useBrowser,
  boot,
  flush,
  assertNoSave,
  frame,
  task,
  titles,
  saveStat,
  cardById,
  dataById,
  dataIds,
  dragCardTo,
  dragAlong,
  pointAbove,
  pointAtEnd,
  assertIsoNear,
  NOW,
} from './action-helpers.mjs';

const ctx = useBrowser();

const OLD_DONE = '2026-03-01T10:00:00.000Z';
const board = () => [
  task({ id: 'a', title: 'Alpha' }),
  task({ id: 'b', title: 'Bravo' }),
  task({ id: 'c', title: 'Charlie' }),
  task({ id: 'd1', title: 'Delta', status: 'doing' }),
  task({ id: 'd2', title: 'Dingo', status: 'doing' }),
  task({ id: 'x', title: 'Xray', status: 'done', doneAt: OLD_DONE }),
];

test('a card dragged within its column takes the new place on screen and in the list', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  const to = await pointAbove(cardById(page, 'a'));
  await dragCardTo(page, cardById(page, 'c'), to.x, to.y);
  assert.deepEqual(await titles(page, 'todo'), ['Charlie', 'Alpha', 'Bravo']);
  assert.equal(await page.locator('#board .card.dragging').count(), 0, 'dragging is gone after the drop');
  await flush(page);
  assert.deepEqual(dataIds(server), ['c', 'a', 'b', 'd1', 'd2', 'x']);
  const data = dataById(server);
  assert.equal(data.c.status, 'todo');
  assert.equal(data.x.doneAt, OLD_DONE, 'tasks whose stage did not change keep doneAt');

  // Moving to the end of the column.
  const end = await pointAtEnd(page, 'todo');
  await dragCardTo(page, cardById(page, 'c'), end.x, end.y);
  assert.deepEqual(await titles(page, 'todo'), ['Alpha', 'Bravo', 'Charlie']);
  await flush(page);
  assert.deepEqual(dataIds(server), ['a', 'b', 'c', 'd1', 'd2', 'x']);
});

test('a card dragged to another column takes its stage, with doneAt by the stage rule', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  let to = await pointAbove(cardById(page, 'd2'));
  await dragCardTo(page, cardById(page, 'a'), to.x, to.y);
  assert.deepEqual(await titles(page, 'doing'), ['Delta', 'Alpha', 'Dingo']);
  await flush(page);
  assert.deepEqual(dataIds(server), ['b', 'c', 'd1', 'a', 'd2', 'x']);
  assert.deepEqual([dataById(server).a.status, dataById(server).a.doneAt], ['doing', null]);

  // Into done, dropped below the older done card: it still shows first, being the newest.
  to = await pointAtEnd(page, 'done');
  await dragCardTo(page, cardById(page, 'a'), to.x, to.y);
  await frame(page);
  assert.deepEqual(await titles(page, 'done'), ['Alpha', 'Xray']);
  await flush(page);
  assert.equal(dataById(server).a.status, 'done');
  assertIsoNear(dataById(server).a.doneAt, NOW, 'doneAt stamped by the drop');

  // A done card dragged back to todo loses doneAt.
  to = await pointAbove(cardById(page, 'b'));
  await dragCardTo(page, cardById(page, 'x'), to.x, to.y);
  assert.deepEqual(await titles(page, 'todo'), ['Xray', 'Bravo', 'Charlie']);
  await flush(page);
  assert.deepEqual([dataById(server).x.status, dataById(server).x.doneAt], ['todo', null]);
  assert.deepEqual(dataIds(server), ['x', 'b', 'c', 'd1', 'd2', 'a']);
});

test('a card dropped on an empty column lands there', async (t) => {
  const { page, server } = await boot(
    t,
    ctx,
    board().filter((x) => x.status !== 'doing'),
  );
  const doing = page.locator('#board .col[data-status="doing"] .cards');
  assert.equal(await doing.locator('.empty').textContent(), '카드를 끌어다 놓으세요');
  const box = await doing.boundingBox();
  await dragCardTo(page, cardById(page, 'b'), box.x + box.width / 2, box.y + 20);
  assert.deepEqual(await titles(page, 'doing'), ['Bravo']);
  assert.equal(await doing.locator('.empty').count(), 0, 'the placeholder is gone');
  await flush(page);
  assert.deepEqual([dataById(server).b.status, dataById(server).b.doneAt], ['doing', null]);
  assert.deepEqual(dataIds(server), ['a', 'c', 'b', 'x']);
});

test('a drop in a filtered column puts the hidden tasks behind the shown ones', async (t) => {
  const { page, server } = await boot(t, ctx, [
    task({ id: 'A', title: 'A', tags: ['h'] }),
    task({ id: 'B', title: 'B', tags: ['v'] }),
    task({ id: 'C', title: 'C', tags: ['v'] }),
  ]);
  const chip = page.locator('#tagbar .tagchip', { hasText: '#v' });
  await chip.click();
  assert.deepEqual(await titles(page, 'todo'), ['B', 'C']);
  const to = await pointAbove(cardById(page, 'B'));
  await dragCardTo(page, cardById(page, 'C'), to.x, to.y);
  assert.deepEqual(await titles(page, 'todo'), ['C', 'B']);
  await flush(page);
  assert.deepEqual(dataIds(server), ['C', 'B', 'A']);

  await chip.click();
  assert.deepEqual(await titles(page, 'todo'), ['C', 'B', 'A']);
});

test('a card released outside every card list goes back and nothing is saved', async (t) => {
  const targets = {
    'the page header': (page) => page.locator('header h1'),
    'a column heading': (page) => page.locator('#board .col[data-status="done"] h2 .dot'),
  };
  for (const [where, target] of Object.entries(targets)) {
    await t.test(where, async (t) => {
      const { page, server } = await boot(t, ctx, board());
      const before = server.readData();
      const over = await pointAbove(cardById(page, 'd2'));
      const tb = await target(page).boundingBox();
      await dragAlong(page, cardById(page, 'a'), [over], { release: false });
      // While dragged over the doing list the card moves there live.
      assert.deepEqual(await titles(page, 'doing'), ['Delta', 'Alpha', 'Dingo']);
      assert.match(await cardById(page, 'a').getAttribute('class'), /\bdragging\b/);
      await page.mouse.move(tb.x + tb.width / 2, tb.y + tb.height / 2, { steps: 12 });
      await page.mouse.up();
      await frame(page);
      assert.deepEqual(
        await titles(page, 'todo'),
        ['Alpha', 'Bravo', 'Charlie'],
        'the card is back in place',
      );
      assert.deepEqual(await titles(page, 'doing'), ['Delta', 'Dingo']);
      assert.equal(await page.locator('#board .card.dragging').count(), 0);
      assert.equal(await saveStat(page), '자동 저장됨');
      await assertNoSave(page);
      assert.deepEqual(server.readData(), before);
    });
  }
});

test('a drop where the drag started still saves', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  const before = server.readData();
  const to = await pointAbove(cardById(page, 'c'));
  await dragCardTo(page, cardById(page, 'b'), to.x, to.y);
  assert.deepEqual(await titles(page, 'todo'), ['Alpha', 'Bravo', 'Charlie']);
  assert.equal(await saveStat(page), '저장 중…');
  const sent = await flush(page);
  assert.deepEqual(sent.tasks, before.tasks);
  assert.equal(server.readData().rev, before.rev + 1);
  assert.deepEqual(server.readData().tasks, before.tasks);
});
