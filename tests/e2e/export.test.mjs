// The export dialog: the exact bytes and dated names of the Markdown, todo.txt and JSON files,
// and the todo.txt file read back in through the import.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { useBrowser, boot, assertNoSave, flush, task, until } from './action-helpers.mjs';
import { axeFindings } from './axe.mjs';

const ctx = useBrowser();

// Downloads the board through the dialog's choice `which` (md, todotxt or json).
async function exportFile(page, which = 'md') {
  const download = page.waitForEvent('download', { timeout: 5000 });
  await page.locator('#export').click();
  await page.locator('#export-' + which).click();
  const d = await download;
  return { name: d.suggestedFilename(), bytes: readFileSync(await d.path()), path: await d.path() };
}

function assertBytes(got, want, what) {
  assert.equal(got.toString('utf8'), want, what);
  assert.ok(got.equals(Buffer.from(want, 'utf8')), `${what}: exact bytes`);
}

const full = () => [
  task({
    id: 'p',
    title: '보고서 <쓰기> & *정리*',
    pri: 2,
    due: '2026-03-20',
    tags: ['업무', 'x'],
    subtasks: [
      { id: 's1', title: '초안', done: false },
      { id: 's2', title: '검토', done: true },
    ],
  }),
  task({ id: 'q', title: 'Plain' }),
  task({ id: 'r', title: 'Running', status: 'doing', pri: 3 }),
  task({ id: 'u', title: 'Unknown stage', status: 'waiting', tags: ['x'] }),
  // Older completion first in the list: the export keeps list order, not the column's order.
  task({
    id: 'd1',
    title: 'Old done',
    status: 'done',
    doneAt: '2026-03-01T00:00:00.000Z',
    due: '2026-03-02',
    subtasks: [{ id: 's3', title: 'left open', done: false }],
  }),
  task({ id: 'd2', title: 'New done', status: 'done', doneAt: '2026-03-09T00:00:00.000Z', pri: 1 }),
];

const fullText = [
  '# zelvo — 2026-03-10',
  '',
  '## 실행 전',
  '',
  '- [ ] 보고서 <쓰기> & *정리* (~2026-03-20) #업무 #x !2',
  '  - [ ] 초안',
  '  - [x] 검토',
  '- [ ] Plain',
  '',
  '## 실행 중',
  '',
  '- [ ] Running !3',
  '',
  '## 완료',
  '',
  '- [x] Old done (~2026-03-02)',
  '  - [ ] left open',
  '- [x] New done !1',
  '',
].join('\n');

test('an empty board exports the title line alone, dated by the page clock', async (t) => {
  const { page } = await boot(t, ctx, [], { clock: new Date('2026-01-05T09:00:00') });
  const { name, bytes } = await exportFile(page);
  assert.equal(name, 'zelvo-2026-01-05.md');
  assertBytes(bytes, '# zelvo — 2026-01-05\n', 'empty board');
});

test('every part of a task line is exported in order, and nothing is saved', async (t) => {
  const { page, server } = await boot(t, ctx, full());
  const before = server.readData();
  const { name, bytes } = await exportFile(page);
  assert.equal(name, 'zelvo-2026-03-10.md');
  assertBytes(bytes, fullText, 'full board');
  await assertNoSave(page, 'the export saves nothing');
  assert.deepEqual(server.readData(), before);
});

test('tasks hidden by the tag filter and the search are exported all the same', async (t) => {
  const { page } = await boot(t, ctx, full());
  await page.locator('#tagbar .tagchip', { hasText: '#업무' }).click();
  await page.locator('#search').fill('보고서');
  assert.equal(await page.locator('#board .card').count(), 1);
  const { bytes } = await exportFile(page);
  assertBytes(bytes, fullText, 'filtered board');
});

test('150 done tasks are all exported, beyond the 100 the column shows', async (t) => {
  const done = Array.from({ length: 150 }, (_, i) =>
    task({
      id: `d${i}`,
      title: `끝 ${i}`,
      status: 'done',
      doneAt: new Date(Date.UTC(2026, 1, 1, 0, i)).toISOString(),
    }),
  );
  const { page } = await boot(t, ctx, done);
  assert.equal(await page.locator('#board .col[data-status="done"] .card').count(), 100);
  const { bytes } = await exportFile(page);
  assertBytes(
    bytes,
    ['# zelvo — 2026-03-10', '', '## 완료', '', ...done.map((d) => `- [x] ${d.title}`), ''].join('\n'),
    '150 done tasks',
  );
});

test('the dialog: each choice downloads and closes, the focus goes back, Escape closes, axe-clean', async (t) => {
  const { page } = await boot(t, ctx, full());
  await page.locator('#export').click();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'export-md');
  const dialog = await page.locator('#exportdlg').ariaSnapshot();
  assert.match(dialog, /dialog "내보내기"/);
  for (const name of ['마크다운 \\(\\.md\\)', 'todo\\.txt', 'JSON 문서'])
    assert.match(dialog, new RegExp('button "' + name + '"'));
  // What todo.txt cannot hold is said where it is chosen.
  assert.equal(
    await page
      .locator('#export-todotxt')
      .evaluate((b) => document.getElementById(b.getAttribute('aria-describedby')).textContent),
    "todo.txt에는 하위 작업, 반복, '실행 중' 단계가 담기지 않아요 — 다시 가져오면 실행 중인 할 일은 실행 전으로 들어옵니다.",
  );
  assert.deepEqual(await axeFindings(page), []);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#exportdlg').evaluate((d) => d.open), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'export');
  await exportFile(page, 'json');
  assert.equal(await page.locator('#exportdlg').evaluate((d) => d.open), false, 'a choice closes the dialog');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'export');
});

test('todo.txt: one line a task of a stage, in list order, and nothing is saved', async (t) => {
  const { page, server } = await boot(t, ctx, full());
  const { name, bytes } = await exportFile(page, 'todotxt');
  assert.equal(name, 'zelvo-2026-03-10-todo.txt');
  // The page runs in the machine's time zone: the dates are its days of the stored times.
  const day = (iso) =>
    page.evaluate((s) => {
      const d = new Date(s);
      return [d.getFullYear(), d.getMonth() + 1, d.getDate()]
        .map((n) => String(n).padStart(2, '0'))
        .join('-');
    }, iso);
  const created = await day('2026-01-01T00:00:00.000Z');
  assertBytes(
    bytes,
    [
      `(B) ${created} 보고서 <쓰기> & *정리* +업무 +x due:2026-03-20`,
      `${created} Plain`,
      `(A) ${created} Running`,
      `x ${await day('2026-03-01T00:00:00.000Z')} ${created} Old done due:2026-03-02`,
      `x ${await day('2026-03-09T00:00:00.000Z')} ${created} New done pri:C`,
      '',
    ].join('\n'),
    'todo.txt',
  );
  await assertNoSave(page, 'the export saves nothing');
  assert.equal(server.readData().rev, 1);
});

test('JSON: the board document as the page holds it', async (t) => {
  const { page } = await boot(t, ctx, full());
  const { name, bytes } = await exportFile(page, 'json');
  assert.equal(name, 'zelvo-2026-03-10.json');
  assert.deepEqual(JSON.parse(bytes.toString('utf8')), { rev: 1, tasks: full() });
});

test('the exported todo.txt imports back into the same tasks, but for subtasks and "doing"', async (t) => {
  const { page, server } = await boot(t, ctx, full());
  const { path } = await exportFile(page, 'todotxt');
  await page.locator('#import').click();
  await page.locator('#import-file').setInputFiles({
    name: 'zelvo-2026-03-10-todo.txt',
    mimeType: 'text/plain',
    buffer: readFileSync(path),
  });
  const status = () => page.locator('#import-status').textContent();
  // Read into the board it came from, every task is already there.
  await until(async () => (await status()) === '가져올 할 일이 없어요 · 건너뜀 5개', 5000, 'the preview');
  await page.locator('#import-keepdup').check();
  assert.equal(await status(), '5개를 가져옵니다 · 실행 전 3 · 실행 중 0 · 완료 2');
  await page.locator('#import-go').click();
  const sent = await flush(page);
  const back = sent.tasks.slice(0, 5);
  const same = (x) => ({ title: x.title, pri: x.pri, due: x.due, tags: x.tags });
  const originals = full().filter((x) => x.status !== 'waiting');
  assert.deepEqual(back.map(same), originals.map(same));
  assert.deepEqual(
    back.map((x) => x.status),
    originals.map((x) => (x.status === 'doing' ? 'todo' : x.status)),
  );
  assert.ok(
    back.every((x) => x.subtasks.length === 0),
    'subtasks are not in todo.txt',
  );
  // The days survive (as local midnights); the times of day do not.
  const local = (iso) =>
    page.evaluate((s) => {
      const d = new Date(s);
      return new Date(d.getFullYear(), d.getMonth(), d.getDate()).toISOString();
    }, iso);
  for (const [i, x] of back.entries()) {
    assert.equal(x.createdAt, await local(originals[i].createdAt), `${x.title}: created`);
    const done = originals[i].doneAt;
    assert.equal(x.doneAt, done === null ? null : await local(done), `${x.title}: done`);
  }
  assert.equal(server.readData().tasks.length, full().length + 5);
});
