// Subtasks: the inline add form, renaming in place, ticking, deleting with undo, and the way an
// open form blocks dragging and card keys until it is gone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useBrowser,
  boot,
  flush,
  assertNoSave,
  frame,
  task,
  cardById,
  dataById,
  columnOf,
  pointAtEnd,
  dragCardTo,
  cardButton,
} from './action-helpers.mjs';

const ctx = useBrowser();

const board = () => [
  task({
    id: 'a',
    title: 'Alpha',
    subtasks: [
      { id: 's1', title: 'one', done: false },
      { id: 's2', title: 'two', done: true },
    ],
  }),
  task({ id: 'b', title: 'Bravo' }),
];

const button = cardButton;
const subTitles = (page, id) => cardById(page, id).locator('.subtask .subtask-title').allTextContents();
const addField = (page) => page.getByLabel('새 하위 작업', { exact: true });

test('subtasks are added at the end with Enter and with the 추가 button', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  await button(page, 'b', '+ 하위 작업').click();
  const field = addField(page);
  assert.equal(await field.evaluate((el) => el === document.activeElement), true, 'the field has the focus');
  assert.equal(await field.getAttribute('placeholder'), '하위 작업 입력');
  // The form sits directly before the action row.
  assert.equal(await cardById(page, 'b').locator('form.subtask-editor + .acts').count(), 1);
  await field.fill('first');
  await field.press('Enter');
  assert.equal(await page.locator('form.subtask-editor').count(), 0, 'the form closes');
  assert.deepEqual(await subTitles(page, 'b'), ['first']);
  assert.equal(await cardById(page, 'b').locator('.subtask-progress').textContent(), '하위 0/1');
  await flush(page);
  const [sub] = dataById(server).b.subtasks;
  assert.deepEqual(Object.keys(sub), ['id', 'title', 'done']);
  assert.equal(typeof sub.id, 'string');
  assert.ok(sub.id.length > 0);
  assert.deepEqual([sub.title, sub.done], ['first', false]);

  await button(page, 'a', '+ 하위 작업').click();
  await addField(page).fill('  three  ');
  await cardById(page, 'a')
    .locator('form.subtask-editor')
    .getByRole('button', { name: '추가', exact: true })
    .click();
  assert.deepEqual(await subTitles(page, 'a'), ['one', 'two', 'three']);
  assert.equal(await cardById(page, 'a').locator('.subtask-progress').textContent(), '하위 1/3');
  await flush(page);
  const subs = dataById(server).a.subtasks;
  assert.deepEqual(
    subs.map((s) => [s.title, s.done]),
    [
      ['one', false],
      ['two', true],
      ['three', false],
    ],
  );
  assert.deepEqual(
    subs.slice(0, 2).map((s) => s.id),
    ['s1', 's2'],
  );
});

test('a blank subtask, Escape and 취소 close the form and add nothing', async (t) => {
  const cases = [
    ['blank with Enter', '   ', (page) => addField(page).press('Enter')],
    [
      'blank with 추가',
      '',
      (page) =>
        page.locator('form.subtask-editor').getByRole('button', { name: '추가', exact: true }).click(),
    ],
    ['Escape', 'words', (page) => addField(page).press('Escape')],
    [
      '취소',
      'words',
      (page) =>
        page.locator('form.subtask-editor').getByRole('button', { name: '취소', exact: true }).click(),
    ],
  ];
  const { page, server } = await boot(t, ctx, board());
  const before = server.readData();
  for (const [how, text, finish] of cases) {
    await button(page, 'a', '+ 하위 작업').click();
    await addField(page).fill(text);
    await finish(page);
    assert.equal(await page.locator('form.subtask-editor').count(), 0, `${how} closes the form`);
    assert.deepEqual(await subTitles(page, 'a'), ['one', 'two'], `${how} adds nothing`);
  }
  await assertNoSave(page);
  assert.deepEqual(server.readData(), before);
  // The form is free to open again afterwards.
  await button(page, 'b', '+ 하위 작업').click();
  assert.equal(await addField(page).count(), 1);
});

test('renaming a subtask saves a new title and nothing else', async (t) => {
  const startByDblclick = (page) =>
    cardById(page, 'a').locator('.subtask-title', { hasText: 'one' }).dblclick();
  const startByButton = (page) =>
    cardById(page, 'a')
      .locator('.subtask')
      .first()
      .getByRole('button', { name: 'one 수정', exact: true })
      .click();
  const cases = [
    // name, how to start, text typed, how it ends, title afterwards, saved
    ['Enter', startByDblclick, 'uno', (p) => p.keyboard.press('Enter'), 'uno', true],
    ['Tab', startByButton, 'uno', (p) => p.keyboard.press('Tab'), 'uno', true],
    ['click elsewhere', startByDblclick, ' uno ', (p) => p.locator('#hint').click(), 'uno', true],
    ['Escape', startByButton, 'uno', (p) => p.keyboard.press('Escape'), 'one', false],
    ['unchanged', startByDblclick, 'one', (p) => p.keyboard.press('Enter'), 'one', false],
    ['same with spaces', startByDblclick, '  one  ', (p) => p.keyboard.press('Enter'), 'one', false],
    ['blank', startByButton, '   ', (p) => p.keyboard.press('Enter'), 'one', false],
  ];
  for (const [name, start, text, end, want, saves] of cases) {
    await t.test(name, async (t) => {
      const { page, server } = await boot(t, ctx, board());
      await start(page);
      const field = cardById(page, 'a').locator('input.title-edit');
      assert.equal(await field.count(), 1, 'the rename field replaces the title');
      assert.deepEqual(
        await field.evaluate((el) => [
          el === document.activeElement,
          el.value,
          el.selectionStart,
          el.selectionEnd,
        ]),
        [true, 'one', 0, 3],
      );
      await field.fill(text);
      await end(page);
      assert.equal(await cardById(page, 'a').locator('input.title-edit').count(), 0, 'the field is gone');
      assert.deepEqual(await subTitles(page, 'a'), [want, 'two']);
      if (saves) {
        await flush(page);
        assert.deepEqual(dataById(server).a.subtasks[0], { id: 's1', title: want, done: false });
      } else {
        await assertNoSave(page);
        assert.equal(dataById(server).a.subtasks[0].title, 'one');
      }
    });
  }
});

test('ticking the last open subtask marks the card all-done', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  const box = page.getByRole('checkbox', { name: 'one 완료', exact: true });
  assert.equal(await box.getAttribute('title'), '하위 작업 완료');
  assert.equal(await page.getByRole('checkbox', { name: 'two 완료', exact: true }).isChecked(), true);
  const progress = cardById(page, 'a').locator('.subtask-progress');
  assert.doesNotMatch(await progress.getAttribute('class'), /\ball-done\b/);

  await box.check();
  assert.equal(await progress.textContent(), '하위 2/2');
  assert.match(await progress.getAttribute('class'), /\ball-done\b/);
  assert.match(await cardById(page, 'a').locator('.subtask').first().getAttribute('class'), /\bdone\b/);
  await flush(page);
  assert.deepEqual(
    dataById(server).a.subtasks.map((s) => s.done),
    [true, true],
  );

  await page.getByRole('checkbox', { name: 'two 완료', exact: true }).uncheck();
  assert.equal(await progress.textContent(), '하위 1/2');
  assert.doesNotMatch(await progress.getAttribute('class'), /\ball-done\b/);
  assert.doesNotMatch(await cardById(page, 'a').locator('.subtask').nth(1).getAttribute('class'), /\bdone\b/);
  await flush(page);
  assert.deepEqual(
    dataById(server).a.subtasks.map((s) => s.done),
    [true, false],
  );
});

test('deleting a subtask offers undo, which brings it back', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  const del = page.getByRole('button', { name: 'one 삭제', exact: true });
  assert.equal(await del.textContent(), '×');
  await del.click();
  assert.deepEqual(await subTitles(page, 'a'), ['two']);
  assert.equal(await page.locator('#toastmsg').textContent(), '하위 작업 삭제됨');
  await flush(page);
  assert.deepEqual(dataById(server).a.subtasks, [{ id: 's2', title: 'two', done: true }]);

  await page.locator('#toastbtn').click();
  assert.deepEqual(await subTitles(page, 'a'), ['one', 'two']);
  await flush(page);
  assert.deepEqual(dataById(server).a.subtasks, board()[0].subtasks);
});

test('one inline editor at a time; the card with the add form cannot be dragged', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  const before = server.readData();
  await button(page, 'b', '+ 하위 작업').click();
  assert.equal(await cardById(page, 'b').getAttribute('draggable'), 'false');
  assert.equal(await cardById(page, 'a').getAttribute('draggable'), 'true');

  // A second form or a rename is refused while this one is open.
  await button(page, 'a', '+ 하위 작업').click();
  await cardById(page, 'a').locator('.subtask-title', { hasText: 'one' }).dblclick();
  assert.equal(await page.locator('form.subtask-editor').count(), 1);
  assert.equal(await cardById(page, 'a').locator('form.subtask-editor').count(), 0);
  assert.equal(await page.locator('input.title-edit').count(), 0);

  // A pointer drag of the card goes nowhere.
  const end = await pointAtEnd(page, 'doing');
  await dragCardTo(page, cardById(page, 'b'), end.x, end.y, { starts: false });
  await frame(page);
  assert.equal(await columnOf(page, 'b'), 'todo');
  await assertNoSave(page);
  assert.deepEqual(server.readData(), before);

  await addField(page).press('Escape');
  assert.equal(await cardById(page, 'b').getAttribute('draggable'), 'true', 'draggable again once closed');
});

test('a re-render that removes the add form frees the card keys again', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  await button(page, 'b', '+ 하위 작업').click();
  await addField(page).fill('lost');
  // Ticking a subtask on another card re-renders the board, which takes the form away.
  await page.getByRole('checkbox', { name: 'one 완료', exact: true }).check();
  assert.equal(await page.locator('form.subtask-editor').count(), 0);
  await flush(page);

  await cardById(page, 'b').focus();
  await page.keyboard.press('ArrowRight');
  await frame(page);
  assert.equal(await columnOf(page, 'b'), 'doing', 'the arrow key moves the card');
  await flush(page);
  assert.equal(dataById(server).b.status, 'doing');
  assert.deepEqual(dataById(server).b.subtasks, [], 'the unsent form added nothing');

  // The editor and the add form open again as well.
  await button(page, 'b', '+ 하위 작업').click();
  assert.equal(await addField(page).count(), 1);
});
