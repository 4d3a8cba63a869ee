// The task editor dialog: its four ways in, the fields it fills, tag parsing, refusal of a blank
// title, discarding, saving without changes, and the one-editor-at-a-time rule.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useBrowser,
  boot,
  flush,
  assertNoSave,
  task,
  saveStat,
  cardById,
  dataById,
  cardButton,
} from './action-helpers.mjs';

const ctx = useBrowser();

const board = () => [
  task({
    id: 'a',
    title: 'Alpha  beta',
    pri: 2,
    due: '2026-03-20',
    tags: ['x', 'y'],
    subtasks: [{ id: 's1', title: 'sub', done: false }],
  }),
  task({ id: 'b', title: 'Bravo', status: 'doing' }),
];

const dialogOpen = (page) => page.locator('#taskeditor').evaluate((d) => d.open);
const button = cardButton;

const openers = {
  'double-click on the title': (page) => cardById(page, 'a').locator(':scope > .title').dblclick(),
  'the 수정 button': (page) => button(page, 'a', '수정').click(),
  Enter: async (page) => {
    await cardById(page, 'a').focus();
    await page.keyboard.press('Enter');
  },
  F2: async (page) => {
    await cardById(page, 'a').focus();
    await page.keyboard.press('F2');
  },
};

test('the editor opens from every trigger with the task filled in', async (t) => {
  const { page } = await boot(t, ctx, board());
  for (const [how, open] of Object.entries(openers)) {
    await open(page);
    assert.equal(await dialogOpen(page), true, `${how} opens the dialog`);
    const state = await page.evaluate(() => {
      const title = document.getElementById('edit-title');
      return {
        focused: document.activeElement === title,
        selected: [title.selectionStart, title.selectionEnd],
        title: title.value,
        pri: document.getElementById('edit-pri').value,
        due: document.getElementById('edit-due').value,
        tags: document.getElementById('edit-tags').value,
      };
    });
    assert.deepEqual(
      state,
      {
        focused: true,
        selected: [0, 'Alpha  beta'.length],
        title: 'Alpha  beta',
        pri: '2',
        due: '2026-03-20',
        tags: 'x, y',
      },
      how,
    );
    await page.keyboard.press('Escape');
    assert.equal(await dialogOpen(page), false, `Escape closes after ${how}`);
  }
  // A task without priority, date or tags fills the fields with their empty values.
  await button(page, 'b', '수정').click();
  assert.deepEqual(
    await page.evaluate(() =>
      ['edit-title', 'edit-pri', 'edit-due', 'edit-tags'].map((id) => document.getElementById(id).value),
    ),
    ['Bravo', '0', '', ''],
  );
  await page.keyboard.press('Escape');
  await assertNoSave(page, 'opening and closing saves nothing');
});

test('saving writes the fields back; tags come out unique in first-seen order', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  const cases = [
    // tags field, expected tags
    ['a, #b,, a  c,#b ,\t##d', ['a', 'b', 'c', '#d']],
    ['업무 중요,업무', ['업무', '중요']],
    ['A a #A', ['A', 'a']],
    ['x#y !z @w', ['x#y', '!z', '@w']],
    ['#, # ,a', ['a']],
    [' , ,  ', []],
    ['', []],
  ];
  for (const [field, want] of cases) {
    await button(page, 'a', '수정').click();
    await page.locator('#edit-tags').fill(field);
    await page.locator('#edit-tags').press('Enter');
    assert.equal(await dialogOpen(page), false, `Enter submits (${JSON.stringify(field)})`);
    await flush(page);
    assert.deepEqual(dataById(server).a.tags, want, `tags field ${JSON.stringify(field)}`);
  }

  // Title keeps inner runs of spaces and loses its ends; "없음" stores 0; a cleared date removes it.
  await button(page, 'a', '수정').click();
  await page.locator('#edit-title').fill('  새   제목 ');
  await page.locator('#edit-pri').selectOption('0');
  await page.locator('#edit-due').fill('');
  await page.locator('#edit-tags').fill('#k');
  await page.getByRole('button', { name: '저장', exact: true }).click();
  assert.equal(await dialogOpen(page), false);
  assert.equal(await cardById(page, 'a').locator(':scope > .title').textContent(), '새   제목');
  await flush(page);
  let a = dataById(server).a;
  assert.deepEqual([a.title, a.pri, a.due, a.tags], ['새   제목', 0, '', ['k']]);
  assert.deepEqual(a.subtasks, [{ id: 's1', title: 'sub', done: false }], 'subtasks untouched');

  await button(page, 'a', '수정').click();
  await page.locator('#edit-pri').selectOption('3');
  await page.locator('#edit-due').fill('2026-12-24');
  await page.getByRole('button', { name: '저장', exact: true }).click();
  await flush(page);
  a = dataById(server).a;
  assert.deepEqual([a.pri, a.due], [3, '2026-12-24']);
  assert.deepEqual(await server.getDoc(), server.readData());
});

test('a title of whitespace only is refused and the dialog stays open', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  const before = server.readData();
  for (const blank of ['   ', '\u00a0\u3000\t']) {
    await button(page, 'a', '수정').click();
    await page.locator('#edit-tags').fill('changed');
    await page.locator('#edit-title').fill(blank);
    await page.locator('#edit-tags').focus();
    await page.getByRole('button', { name: '저장', exact: true }).click();
    assert.equal(await dialogOpen(page), true, `title ${JSON.stringify(blank)} keeps the dialog open`);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'edit-title');
    await assertNoSave(page);
    await page.keyboard.press('Escape');
    assert.equal(await dialogOpen(page), false);
  }
  // An empty title is stopped by the browser's required check.
  await button(page, 'a', '수정').click();
  await page.locator('#edit-title').fill('');
  await page.getByRole('button', { name: '저장', exact: true }).click();
  assert.equal(await dialogOpen(page), true);
  await page.keyboard.press('Escape');
  await assertNoSave(page);
  assert.deepEqual(server.readData(), before);
  assert.equal(await cardById(page, 'a').locator(':scope > .title').textContent(), 'Alpha  beta');
});

test('Escape and 취소 discard every change', async (t) => {
  for (const how of ['Escape', '취소']) {
    await t.test(how, async (t) => {
      const { page, server } = await boot(t, ctx, board());
      const before = server.readData();
      await button(page, 'a', '수정').click();
      await page.locator('#edit-title').fill('다른 제목');
      await page.locator('#edit-pri').selectOption('1');
      await page.locator('#edit-due').fill('2027-01-01');
      await page.locator('#edit-tags').fill('z');
      if (how === 'Escape') await page.keyboard.press('Escape');
      else await page.locator('#edit-cancel').click();
      assert.equal(await dialogOpen(page), false);
      const card = cardById(page, 'a');
      assert.equal(await card.locator(':scope > .title').textContent(), 'Alpha  beta');
      assert.deepEqual(await card.locator('.meta .chip:not(.due):not(.subtask-progress)').allTextContents(), [
        '#x',
        '#y',
      ]);
      await assertNoSave(page);
      assert.deepEqual(server.readData(), before);
      // The next opening shows the stored values, not the discarded ones.
      await button(page, 'a', '수정').click();
      assert.equal(await page.locator('#edit-title').inputValue(), 'Alpha  beta');
      assert.equal(await page.locator('#edit-tags').inputValue(), 'x, y');
    });
  }
});

test('saving with nothing changed still saves', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  const before = server.readData();
  await cardById(page, 'b').focus();
  await page.keyboard.press('F2');
  await page.getByRole('button', { name: '저장', exact: true }).click();
  assert.equal(await dialogOpen(page), false);
  assert.equal(await saveStat(page), '저장 중…');
  const sent = await flush(page);
  assert.equal(await saveStat(page), '자동 저장됨');
  assert.deepEqual(sent.tasks, before.tasks);
  const after = server.readData();
  assert.equal(after.rev, before.rev + 1);
  assert.deepEqual(after.tasks, before.tasks);
  assert.deepEqual(Object.keys(after.tasks[1]), Object.keys(before.tasks[1]), 'key order kept');
});

test('the editor does not open while the inline subtask form is open', async (t) => {
  const { page } = await boot(t, ctx, board());
  await button(page, 'b', '+ 하위 작업').click();
  const field = page.getByLabel('새 하위 작업');
  await field.waitFor();
  for (const [how, open] of Object.entries(openers)) {
    await open(page);
    assert.equal(await dialogOpen(page), false, `${how} is refused`);
  }
  // Closing the form frees the editor again.
  await field.focus();
  await page.keyboard.press('Escape');
  await button(page, 'a', '수정').click();
  assert.equal(await dialogOpen(page), true);
});
