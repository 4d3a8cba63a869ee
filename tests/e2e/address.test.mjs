// The address fragment "#add" (the desktop action opens the board at it): the quick add has the
// focus, on load and on a later change of the fragment, and the fragment leaves the address.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openBoard, startServer, until } from './harness.mjs';
import { useBrowser, boot, task } from './action-helpers.mjs';

const ctx = useBrowser();

const state = (page) =>
  page.evaluate(() => ({ focused: document.activeElement.id, hash: location.hash, length: history.length }));

test('opened at #add: the quick add has the focus and the address loses the fragment', async (t) => {
  const server = await startServer({ initial: { rev: 1, tasks: [task({ id: 'a', title: 'Alpha' })] } });
  t.after(() => server.cleanup());
  const page = await openBoard(ctx.browser, server, { path: '#add' });
  t.after(() => page.context().close());
  await until(async () => (await page.locator('#board .card').count()) === 1, 5000, 'the board');
  const s = await state(page);
  assert.equal(s.focused, 'add');
  assert.equal(s.hash, '');
  assert.equal(page.url(), server.url, 'the address is the board without the fragment');
  await page.keyboard.type('바로 추가');
  await page.keyboard.press('Enter');
  await until(async () => (await page.locator('#board .card').count()) === 2, 5000, 'the new card');
});

test('a change of the fragment to #add later focuses the quick add, unless a dialog is open', async (t) => {
  const { page } = await boot(t, ctx, [task({ id: 'a', title: 'Alpha' })]);
  await page.locator('#search').focus();
  const before = (await state(page)).length;
  await page.evaluate(() => {
    location.hash = 'add';
  });
  await until(async () => (await state(page)).focused === 'add', 3000, 'the focus on the quick add');
  assert.equal((await state(page)).hash, '');
  // Replaced, not added: Back does not return to "#add".
  assert.equal((await state(page)).length, before + 1, 'one entry for the change of fragment, none more');

  // Another fragment is no request.
  await page.locator('#search').focus();
  await page.evaluate(() => {
    location.hash = 'other';
  });
  await page.clock.runFor(100); // proves nothing happens: no focus moves on a fragment it does not know
  assert.deepEqual(
    { focused: (await state(page)).focused, hash: (await state(page)).hash },
    { focused: 'search', hash: '#other' },
  );

  // An open dialog keeps the focus; the fragment still goes.
  await page.locator('#import').click();
  await until(() => page.locator('#importdlg').evaluate((d) => d.open), 3000, 'the dialog');
  await page.evaluate(() => {
    location.hash = 'add';
  });
  await until(async () => (await state(page)).hash === '', 3000, 'the fragment to go');
  assert.equal((await state(page)).focused, 'import-file');
});
