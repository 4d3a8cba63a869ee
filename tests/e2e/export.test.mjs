// Markdown export: the exact bytes of the downloaded file and its dated name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { useBrowser, boot, assertNoSave, task } from './action-helpers.mjs';

const ctx = useBrowser();

async function exportFile(page) {
  const download = page.waitForEvent('download', { timeout: 5000 });
  await page.locator('#export').click();
  const d = await download;
  return { name: d.suggestedFilename(), bytes: readFileSync(await d.path()) };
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
