// Quick-add line: adding tasks through Enter and the button (the token rules themselves are
// tested in tests/unit/js/parse.test.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useBrowser,
  boot,
  flush,
  assertNoSave,
  task,
  titles,
  saveStat,
  NOW,
  RECORD_KEYS,
} from './action-helpers.mjs';

const ctx = useBrowser();

test('Enter and the add button put a new task first, saved with the record keys in order', async (t) => {
  const { page, server } = await boot(t, ctx, [task({ id: 'old', title: '기존' })]);
  const add = page.locator('#add');

  await add.fill('보고서 쓰기 #업무 !2 @내일');
  await add.press('Enter');
  assert.equal(await add.inputValue(), '');
  assert.deepEqual(await titles(page, 'todo'), ['보고서 쓰기', '기존']);
  assert.equal(await saveStat(page), '저장 중…');
  await flush(page);
  assert.equal(await saveStat(page), '자동 저장됨');

  let doc = server.readData();
  assert.equal(doc.tasks.length, 2);
  const added = doc.tasks[0];
  assert.deepEqual(Object.keys(added), RECORD_KEYS);
  assert.equal(typeof added.id, 'string');
  assert.ok(added.id.length > 0 && added.id !== 'old');
  assert.deepEqual(
    { ...added, id: 'x' },
    {
      id: 'x',
      title: '보고서 쓰기',
      status: 'todo',
      pri: 2,
      due: '2026-03-11',
      tags: ['업무'],
      subtasks: [],
      createdAt: NOW.toISOString(),
      doneAt: null,
    },
  );
  assert.equal(doc.tasks[1].id, 'old');

  await add.fill('  둘째   할 일 #a #b !1 ');
  await page.locator('#addbtn').click();
  assert.equal(await add.inputValue(), '');
  assert.deepEqual(await titles(page, 'todo'), ['둘째 할 일', '보고서 쓰기', '기존']);
  await flush(page);
  doc = server.readData();
  assert.deepEqual(
    doc.tasks.map((x) => x.title),
    ['둘째 할 일', '보고서 쓰기', '기존'],
  );
  assert.deepEqual(doc.tasks[0].tags, ['a', 'b']);
  assert.equal(doc.tasks[0].pri, 1);
  assert.equal(doc.tasks[0].due, '');
  assert.notEqual(doc.tasks[0].id, doc.tasks[1].id);
  assert.deepEqual(await server.getDoc(), doc);
});

test('a line without a title adds nothing and keeps its text', async (t) => {
  const cases = [
    ['#a !1', 'Enter'],
    ['#a !1', 'button'],
    ['@내일 #x', 'Enter'],
    ['   ', 'Enter'],
  ];
  const { page, server } = await boot(t, ctx, [task({ id: 'a', title: 'A' })]);
  const add = page.locator('#add');
  for (const [line, how] of cases) {
    await add.fill(line);
    if (how === 'Enter') await add.press('Enter');
    else await page.locator('#addbtn').click();
    assert.equal(await add.inputValue(), line, `${JSON.stringify(line)} via ${how} keeps the field`);
    assert.deepEqual(await titles(page, 'todo'), ['A'], `${JSON.stringify(line)} via ${how} adds no card`);
  }
  await assertNoSave(page, 'a line without a title saves nothing');
  assert.deepEqual(
    server.readData().tasks.map((x) => x.id),
    ['a'],
  );
});
