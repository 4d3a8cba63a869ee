// Card keys: stage moves with the focus following the card, priorities, deletion, editor and
// due-date picker, and the cases where the keys must do nothing.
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
  columnOf,
  focusedCardId,
  dataById,
  pickerInputs,
  until,
  assertIsoNear,
  NOW,
  cardButton,
  savesSettled,
} from './action-helpers.mjs';

const ctx = useBrowser();

const board = () => [
  task({ id: 'a', title: 'Alpha' }),
  task({ id: 'b', title: 'Bravo', status: 'doing' }),
  task({ id: 'c', title: 'Charlie', status: 'done', doneAt: '2026-03-01T10:00:00.000Z', pri: 2 }),
  task({ id: 'e', title: 'Echo', due: '2026-03-20' }),
];

async function focusCard(page, id) {
  await cardById(page, id).focus();
  assert.equal(await focusedCardId(page), id);
}

test('a card reached with Tab moves with the arrow keys and keeps the focus in its new column', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  await page.locator('#addbtn').focus();
  for (let i = 0; i < 30 && (await focusedCardId(page)) !== 'a'; i++) await page.keyboard.press('Tab');
  assert.equal(await focusedCardId(page), 'a', 'Tab reaches the first card');

  // Alpha is before Bravo in the list, so it goes above Bravo in the doing column.
  await page.keyboard.press('ArrowRight');
  await frame(page);
  assert.equal(await columnOf(page, 'a'), 'doing');
  assert.deepEqual(await titles(page, 'doing'), ['Alpha', 'Bravo']);
  assert.equal(await focusedCardId(page), 'a', 'focus follows the card into doing');
  await flush(page);
  assert.equal(dataById(server).a.status, 'doing');
  assert.equal(dataById(server).a.doneAt, null);

  await page.keyboard.press('ArrowRight');
  await frame(page);
  assert.equal(await columnOf(page, 'a'), 'done');
  assert.deepEqual(await titles(page, 'done'), ['Alpha', 'Charlie'], 'newly done card shows first');
  assert.equal(await focusedCardId(page), 'a', 'focus follows the card into done');
  await flush(page);
  assertIsoNear(dataById(server).a.doneAt, NOW, 'doneAt stamped on entering done');
  assert.equal(dataById(server).a.status, 'done');

  await page.keyboard.press('ArrowLeft');
  await frame(page);
  await page.keyboard.press('ArrowLeft');
  await frame(page);
  assert.equal(await columnOf(page, 'a'), 'todo');
  assert.equal(await focusedCardId(page), 'a');
  await flush(page);
  const a = dataById(server).a;
  assert.equal(a.status, 'todo');
  assert.equal(a.doneAt, null, 'doneAt cleared on leaving done');
  assert.deepEqual(
    server.readData().tasks.map((x) => x.id),
    ['a', 'b', 'c', 'e'],
    'list order kept',
  );
});

test('ArrowLeft on a todo card and ArrowRight on a done card change nothing', async (t) => {
  for (const [id, key, column] of [
    ['a', 'ArrowLeft', 'todo'],
    ['c', 'ArrowRight', 'done'],
  ]) {
    await t.test(`${key} on ${column}`, async (t) => {
      const { page, server } = await boot(t, ctx, board());
      const before = server.readData();
      await focusCard(page, id);
      await page.keyboard.press(key);
      await frame(page);
      assert.equal(await columnOf(page, id), column);
      assert.equal(await focusedCardId(page), id, 'the card keeps the focus');
      assert.equal(await saveStat(page), '자동 저장됨');
      await assertNoSave(page);
      assert.deepEqual(server.readData(), before);
    });
  }
});

test('digit keys set the priority and save even when it is unchanged', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  await focusCard(page, 'c');
  for (const digit of ['2', '0', '3', '3', '1']) {
    const before = page.puts.length;
    await page.keyboard.press(digit);
    assert.equal(await saveStat(page), '저장 중…', `after ${digit}`);
    await frame(page);
    assert.equal(await focusedCardId(page), 'c', `focus kept after ${digit}`);
    assert.match(await cardById(page, 'c').getAttribute('class'), new RegExp(`\\bpri${digit}\\b`));
    const sent = await flush(page);
    assert.equal(page.puts.length, before + 1, `one save after ${digit}`);
    assert.equal(sent.tasks.find((x) => x.id === 'c').pri, Number(digit));
    assert.equal(dataById(server).c.pri, Number(digit));
    assert.equal(await saveStat(page), '자동 저장됨');
  }
  // Digits outside 0-3 are no command.
  await page.keyboard.press('5');
  await assertNoSave(page, '5 is not a priority key');
  assert.equal(dataById(server).c.pri, 1);
});

test('Delete and Backspace remove the focused card with the undo notice and leave no card focused', async (t) => {
  for (const key of ['Delete', 'Backspace']) {
    await t.test(key, async (t) => {
      const { page, server } = await boot(t, ctx, board());
      await focusCard(page, 'b');
      await page.keyboard.press(key);
      await frame(page);
      assert.equal(await cardById(page, 'b').count(), 0);
      assert.equal(await focusedCardId(page), null, 'no card has the focus');
      await assert.doesNotReject(page.locator('#toast').waitFor({ state: 'visible', timeout: 2000 }));
      assert.equal(await page.locator('#toastmsg').textContent(), '삭제됨');
      assert.equal(await page.locator('#toastbtn').textContent(), '되돌리기');
      await flush(page);
      assert.deepEqual(
        server.readData().tasks.map((x) => x.id),
        ['a', 'c', 'e'],
      );
    });
  }
});

test('d opens the date picker; choosing or clearing a date saves it', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  // A task without a due date starts the picker at today.
  await focusCard(page, 'a');
  await page.keyboard.press('d');
  const input = page.locator('input[type="date"]:not(#edit-due)');
  await input.waitFor({ state: 'attached', timeout: 2000 });
  assert.equal(await pickerInputs(page), 1);
  assert.equal(await input.inputValue(), '2026-03-10');
  await input.evaluate((el) => {
    el.value = '2026-04-01';
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.equal(await pickerInputs(page), 0, 'the picker input leaves the page once a date is applied');
  assert.equal(await cardById(page, 'a').locator('.due').textContent(), '04/01 (D-22)');
  await flush(page);
  assert.equal(dataById(server).a.due, '2026-04-01');

  // A task with a due date starts the picker there; clearing removes the date.
  await focusCard(page, 'e');
  await page.keyboard.press('d');
  await input.waitFor({ state: 'attached', timeout: 2000 });
  assert.equal(await input.inputValue(), '2026-03-20');
  await input.evaluate((el) => {
    el.value = '';
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.equal(await cardById(page, 'e').locator('.due').textContent(), '+마감');
  await flush(page);
  assert.equal(dataById(server).e.due, '');

  // Only the lower-case d counts.
  await focusCard(page, 'e');
  await page.keyboard.press('Shift+D');
  await page.clock.runFor(50);
  assert.equal(await pickerInputs(page), 0, 'Shift+D opens no picker');
});

test('a date chosen after a poll replaced the list goes to the task with the same id', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  await focusCard(page, 'a');
  await page.keyboard.press('d');
  const input = page.locator('input[type="date"]:not(#edit-due)');
  await input.waitFor({ state: 'attached', timeout: 2000 });

  // Another tab renames the task; the poll brings the new list in while the picker is open.
  const doc = server.readData();
  const other = doc.tasks.map((x) => (x.id === 'a' ? { ...x, title: 'Alpha 2' } : x));
  assert.equal((await server.putDoc(doc.rev, other)).status, 200);
  await page.clock.runFor(3000);
  await until(
    async () => (await cardById(page, 'a').locator('.title').textContent()) === 'Alpha 2',
    5000,
    'poll adoption',
  );

  await input.evaluate((el) => {
    el.value = '2026-05-05';
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.equal(await cardById(page, 'a').locator('.due').textContent(), '05/05 (D-56)');
  await flush(page);
  const a = dataById(server).a;
  assert.equal(a.title, 'Alpha 2', 'the adopted title survives');
  assert.equal(a.due, '2026-05-05', 'the date goes to the task in the current list');
});

test('a date chosen for a task that another tab deleted brings nothing back', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  await focusCard(page, 'a');
  await page.keyboard.press('d');
  const input = page.locator('input[type="date"]:not(#edit-due)');
  await input.waitFor({ state: 'attached', timeout: 2000 });

  const doc = server.readData();
  assert.equal(
    (
      await server.putDoc(
        doc.rev,
        doc.tasks.filter((x) => x.id !== 'a'),
      )
    ).status,
    200,
  );
  await page.clock.runFor(3000);
  await until(async () => (await cardById(page, 'a').count()) === 0, 5000, 'poll adoption');

  await input.evaluate((el) => {
    el.value = '2026-05-05';
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await page.clock.runFor(1000);
  await savesSettled(page);
  assert.equal(await cardById(page, 'a').count(), 0, 'no card for the deleted task');
  for (const sent of page.puts) {
    assert.ok(!sent.tasks.some((x) => x.id === 'a'), 'no save carries the deleted task');
  }
  assert.deepEqual(
    server.readData().tasks.map((x) => x.id),
    ['b', 'c', 'e'],
  );
});

test('a picker dismissed without a choice leaves no input behind', async (t) => {
  const { page } = await boot(t, ctx, board());
  // Opened by the key, dismissed with Escape, then the user carries on elsewhere.
  await focusCard(page, 'a');
  await page.keyboard.press('d');
  assert.equal(await pickerInputs(page), 1);
  await page.keyboard.press('Escape');
  await page.locator('#board .col[data-status="doing"] h2').click();
  await page.clock.runFor(200);
  assert.equal(await pickerInputs(page), 0, 'after Escape and a click elsewhere');

  // Opened twice from the "+마감" chip, then a click elsewhere and a key press.
  await cardById(page, 'a').locator('.due').click();
  await cardById(page, 'a').locator('.due').click();
  assert.ok((await pickerInputs(page)) >= 1);
  await page.locator('#hint').click();
  await page.keyboard.press('Shift');
  await page.clock.runFor(200);
  assert.equal(await pickerInputs(page), 0, 'after chip clicks and a click elsewhere');
});

test('card keys do nothing while an inline editor is open', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  const before = server.readData();
  await cardButton(page, 'a', '+ 하위 작업').click();
  await page.getByLabel('새 하위 작업').waitFor();
  await focusCard(page, 'b');
  for (const key of ['ArrowRight', 'ArrowLeft', '3', 'Delete', 'Backspace', 'Enter', 'F2', 'd']) {
    await page.keyboard.press(key);
    await frame(page);
    assert.equal(await cardById(page, 'b').count(), 1, `${key}: card still there`);
    assert.equal(await columnOf(page, 'b'), 'doing', `${key}: card not moved`);
    assert.equal(await page.locator('#taskeditor').evaluate((d) => d.open), false, `${key}: no editor`);
    assert.equal(await pickerInputs(page), 0, `${key}: no picker`);
  }
  await assertNoSave(page);
  assert.deepEqual(server.readData(), before);
});

test('keys pressed on a control inside a card belong to that control', async (t) => {
  const { page, server } = await boot(t, ctx, [
    ...board(),
    task({ id: 's', title: 'Sierra', subtasks: [{ id: 's1', title: 'sub', done: false }] }),
  ]);
  // An arrow key on the focused "→" button moves nothing; a digit on a check box sets no priority.
  await cardButton(page, 'a', '→').focus();
  await page.keyboard.press('ArrowRight');
  await page.getByLabel('sub 완료').focus();
  await page.keyboard.press('3');
  await page.keyboard.press('d');
  await frame(page);
  assert.equal(await columnOf(page, 'a'), 'todo');
  assert.equal(await pickerInputs(page), 0);
  await assertNoSave(page);
  assert.equal(dataById(server).s.pri, 0);

  // Enter on the focused delete button presses it: the task is deleted, no editor opens.
  await cardButton(page, 'a', '삭제').focus();
  await page.keyboard.press('Enter');
  await frame(page);
  assert.equal(await page.locator('#taskeditor').evaluate((d) => d.open), false);
  assert.equal(await cardById(page, 'a').count(), 0);
  assert.equal(await page.locator('#toastmsg').textContent(), '삭제됨');
  await flush(page);
  assert.ok(!('a' in dataById(server)));
});
