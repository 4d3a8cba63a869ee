// Theme button cycle with its stored preference, and the page-wide shortcuts n, / and Escape.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, boot, assertNoSave, task, titles, cardById, cardButton } from './action-helpers.mjs';

const ctx = useBrowser();

async function themeState(page) {
  return page.evaluate(() => ({
    stored: localStorage.getItem('zelvo-theme'),
    attr: document.documentElement.getAttribute('data-theme'),
    glyph: document.getElementById('theme').textContent,
    bg: getComputedStyle(document.documentElement).getPropertyValue('--bg').trim().toLowerCase(),
  }));
}

test('three clicks on the theme button cycle light, dark and back to auto', async (t) => {
  const { page } = await boot(t, ctx, [], { colorScheme: 'dark' });
  assert.deepEqual(await themeState(page), { stored: null, attr: null, glyph: '🌗', bg: '#0e131c' });
  const steps = [
    { stored: 'light', attr: 'light', glyph: '\u2600\ufe0f', bg: '#f5f6fa' },
    { stored: 'dark', attr: 'dark', glyph: '🌙', bg: '#0e131c' },
    { stored: 'auto', attr: null, glyph: '🌗', bg: '#0e131c' },
    { stored: 'light', attr: 'light', glyph: '\u2600\ufe0f', bg: '#f5f6fa' },
  ];
  for (const [i, want] of steps.entries()) {
    await page.locator('#theme').click();
    assert.deepEqual(await themeState(page), want, `after click ${i + 1}`);
  }
  // The preference is read again at start-up.
  await page.reload();
  await page.locator('#savestat').filter({ hasText: /./ }).waitFor();
  assert.deepEqual(await themeState(page), steps[3], 'after a reload');
  await assertNoSave(page, 'the theme is not part of the board');
});

test('a foreign stored theme is put on the root unchanged and the next click stores auto', async (t) => {
  const { page } = await boot(t, ctx, [], {
    init: () => {
      if (!localStorage.getItem('zelvo-theme')) localStorage.setItem('zelvo-theme', 'sepia');
    },
  });
  const st = await themeState(page);
  assert.deepEqual([st.stored, st.attr, st.glyph], ['sepia', 'sepia', '']);
  assert.equal(st.bg, '#f5f6fa', 'no theme rule matches, so the system (light) decides');
  await page.locator('#theme').click();
  const after = await themeState(page);
  assert.deepEqual([after.stored, after.attr, after.glyph], ['auto', null, '🌗']);
});

const board = () => [task({ id: 'a', title: 'Alpha', tags: ['work'] }), task({ id: 'b', title: 'Bravo' })];

test('n and / outside fields move the focus and type nothing', async (t) => {
  const { page } = await boot(t, ctx, board());
  const starts = {
    'the page': () => page.evaluate(() => document.activeElement && document.activeElement.blur()),
    'a card': () => cardById(page, 'a').focus(),
  };
  const activeId = () => page.evaluate(() => document.activeElement.id);
  for (const [where, start] of Object.entries(starts)) {
    await start();
    await page.keyboard.press('n');
    assert.equal(await activeId(), 'add', `n from ${where}`);
    assert.equal(await page.locator('#add').inputValue(), '', `n from ${where} types nothing`);
    await start();
    await page.keyboard.press('/');
    assert.equal(await activeId(), 'search', `/ from ${where}`);
    assert.equal(await page.locator('#search').inputValue(), '', `/ from ${where} types nothing`);
  }
  // A shifted N is no shortcut.
  await starts['a card']();
  await page.keyboard.press('Shift+N');
  assert.notEqual(await activeId(), 'add');
});

test('inside fields n and / are typed', async (t) => {
  const { page } = await boot(t, ctx, board());
  for (const id of ['add', 'search']) {
    await page.locator('#' + id).focus();
    await page.keyboard.type('an/n');
    assert.equal(await page.locator('#' + id).inputValue(), 'an/n');
    assert.equal(await page.evaluate(() => document.activeElement.id), id);
    await page.locator('#' + id).fill('');
  }
  await cardButton(page, 'a', '수정').click();
  await page.locator('#edit-tags').fill('');
  await page.locator('#edit-tags').focus();
  await page.keyboard.type('n/');
  assert.equal(await page.locator('#edit-tags').inputValue(), 'n/');
});

test('Escape in the search field clears it and shows every card again', async (t) => {
  const { page } = await boot(t, ctx, board());
  await page.locator('#search').fill('alp');
  assert.deepEqual(await titles(page, 'todo'), ['Alpha']);
  await page.locator('#search').press('Escape');
  assert.equal(await page.locator('#search').inputValue(), '');
  assert.deepEqual(await titles(page, 'todo'), ['Alpha', 'Bravo']);
  assert.equal(
    await page.locator('#board .col[data-status="todo"] .cnt').textContent(),
    '2',
    'plain count again',
  );
  assert.notEqual(
    await page.evaluate(() => document.activeElement.id),
    'search',
    'the field loses the focus',
  );
  await assertNoSave(page, 'searching is view state only');
});

test('Escape in the add field discards the typed line', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  const before = server.readData();
  await page.locator('#add').fill('반쯤 쓴 줄 #work');
  await page.locator('#add').press('Escape');
  assert.equal(await page.locator('#add').inputValue(), '');
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'add');
  assert.deepEqual(await titles(page, 'todo'), ['Alpha', 'Bravo']);
  await assertNoSave(page);
  assert.deepEqual(server.readData(), before);
});
