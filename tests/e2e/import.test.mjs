// Importing a file: each format from its fixture (tests/data/import) through the picker, the
// preview with its counts and skip reasons, the duplicates kept on request, one save, the undo
// from the notice and with Ctrl+Z, a file dropped on the board, and the files refused with a
// message while nothing changes; the dialog by keyboard and under axe.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { REPO } from '../support/server.mjs';
import { useBrowser, boot, flush, assertNoSave, task, titles, dataIds, until } from './action-helpers.mjs';
import { axeFindings } from './axe.mjs';
import { artifactPath } from './harness.mjs';

const ctx = useBrowser();
const FIXTURES = resolve(REPO, 'tests/data/import');

// The board before each import: one task that the fixtures repeat (same title and due date).
const board = () => [
  task({ id: 'a', title: '보고서 쓰기', status: 'doing', due: '2026-03-20' }),
  task({ id: 'b', title: '기존 할 일' }),
];

async function openDialog(page) {
  await page.locator('#import').click();
  await until(() => page.locator('#importdlg').evaluate((d) => d.open), 3000, 'the import dialog');
}

// Chooses `file` (a fixture's name, or { name, mimeType, buffer }) and waits for the dialog to
// have read it: a preview, or a message.
async function choose(page, file) {
  const given = typeof file === 'string' ? resolve(FIXTURES, file) : file;
  await page.locator('#import-file').setInputFiles(given);
  await until(
    async () =>
      (await page.locator('#import-preview > *').count()) > 0 ||
      (await page.locator('#import-msg').isVisible()),
    5000,
    'the file to be read',
  );
}

const status = (page) => page.locator('#import-status').textContent();
const reasons = (page) => page.locator('#import-preview .importreason').allTextContents();
const skippedItems = (page) => page.locator('#import-preview .importskips li').allTextContents();
const previewTitles = (page) => page.locator('#import-preview tbody tr td:nth-child(2)').allTextContents();

const FORMATS = [
  {
    file: 'todo.txt',
    preview: ['장보기', '세금 신고', '치과 예약', '메일 답장 url:http://example.com/a'],
    format: "'todo.txt' · todo.txt",
    line: '4개를 가져옵니다 · 실행 전 2 · 실행 중 0 · 완료 2 · 건너뜀 3개',
    reasons: ['제목이 없음 1개', '없는 날짜 1개', '보드에 이미 있음 (같은 제목과 마감일) 1개'],
    skipped: ['7번째 줄: (제목 없음)', "3번째 줄: '운동' — 2026-02-30", "1번째 줄: '보고서 쓰기'"],
    added: {
      todo: ['장보기', '메일 답장 url:http://example.com/a'],
      doing: [],
      done: ['치과 예약', '세금 신고'],
    },
  },
  {
    file: 'checklist.md',
    preview: ['장보기', '발표 준비', '열이 아닌 제목 아래는 실행 전', '끝난 일'],
    format: "'checklist.md' · 마크다운 체크리스트",
    line: '4개를 가져옵니다 · 실행 전 2 · 실행 중 1 · 완료 1 · 건너뜀 3개',
    reasons: ['제목이 없음 1개', '없는 날짜 1개', '보드에 이미 있음 (같은 제목과 마감일) 1개'],
    skipped: ['19번째 줄: (제목 없음)', "20번째 줄: '없는 날' — 2026-02-30", "5번째 줄: '보고서 쓰기'"],
    added: { todo: ['장보기', '열이 아닌 제목 아래는 실행 전'], doing: ['발표 준비'], done: ['끝난 일'] },
  },
  {
    file: 'trello-board.json',
    preview: ['한국어 카드', 'Plan trip', 'Write report', 'Review PR', 'Ship v1'],
    format: "'trello-board.json' · Trello 보드 (JSON)",
    line: '6개를 가져옵니다 · 실행 전 3 · 실행 중 2 · 완료 1 · 건너뜀 3개',
    reasons: ['없는 날짜 1개', '닫힌 카드 1개', '보관된 목록의 카드 1개'],
    skipped: [
      "목록 'To Do': 'Bad due' — someday",
      "목록 'To Do': 'Closed card'",
      "목록 'Old sprint': 'In old sprint'",
    ],
    added: {
      todo: ['Plan trip', 'Write report', 'Someday idea'],
      doing: ['한국어 카드', 'Review PR'],
      done: ['Ship v1'],
    },
  },
  {
    file: 'tasks.csv',
    preview: ['쉼표, 그리고 "따옴표"', '세금 신고'],
    format: "'tasks.csv' · CSV",
    line: '2개를 가져옵니다 · 실행 전 0 · 실행 중 1 · 완료 1 · 건너뜀 3개',
    reasons: ['제목이 없음 1개', '없는 날짜 1개', '보드에 이미 있음 (같은 제목과 마감일) 1개'],
    skipped: ['5번째 행: (제목 없음)', "6번째 행: '없는 날' — 2026-02-30", "2번째 행: '보고서 쓰기'"],
    added: { todo: [], doing: ['쉼표, 그리고 "따옴표"'], done: ['세금 신고'] },
  },
];

for (const [i, f] of FORMATS.entries()) {
  // Half the cases undo from the notice, half with Ctrl+Z.
  const byKey = i % 2 === 1;
  test(`${f.file}: preview, skip reasons, one save, and the undo ${byKey ? 'with Ctrl+Z' : 'from the notice'}`, async (t) => {
    const { page, server } = await boot(t, ctx, board());
    const before = server.readData();
    await openDialog(page);
    await choose(page, f.file);
    assert.equal(await page.locator('#import-preview .importformat').textContent(), f.format);
    assert.equal(await status(page), f.line);
    assert.deepEqual(await reasons(page), f.reasons);
    assert.deepEqual(await skippedItems(page), f.skipped);
    const order = [...f.added.todo, ...f.added.doing, ...f.added.done];
    assert.deepEqual(await previewTitles(page), f.preview, 'the first tasks, in the order of the file');
    await assertNoSave(page, 'the preview changes nothing');

    await page.locator('#import-go').click();
    assert.equal(await page.locator('#importdlg').evaluate((d) => d.open), false, 'the dialog closes');
    assert.equal(await page.locator('#toastmsg').textContent(), `가져오기 ${order.length}개`);
    assert.equal(await page.locator('#toastbtn').textContent(), '되돌리기');
    assert.deepEqual(await titles(page, 'todo'), [...f.added.todo, '기존 할 일']);
    assert.deepEqual(await titles(page, 'doing'), [...f.added.doing, '보고서 쓰기']);
    assert.deepEqual((await titles(page, 'done')).sort(), [...f.added.done].sort());
    const sent = await flush(page);
    assert.equal(page.puts.length, 1, 'one save');
    assert.equal(sent.tasks.length, order.length + 2);
    const ids = sent.tasks.map((x) => x.id);
    assert.equal(new Set(ids).size, ids.length, 'every imported task has an id of its own');
    assert.deepEqual(sent.tasks.slice(order.length), before.tasks, 'the board stays below, unchanged');

    if (byKey) {
      assert.equal(
        await page.evaluate(() => document.activeElement.id),
        'import',
        'the focus is back on 가져오기',
      );
      await page.keyboard.press('Control+z');
    } else {
      await page.locator('#toastbtn').click();
    }
    assert.deepEqual(await titles(page, 'todo'), ['기존 할 일']);
    assert.deepEqual(await titles(page, 'doing'), ['보고서 쓰기']);
    await flush(page);
    assert.deepEqual(server.readData().tasks, before.tasks, 'the undo brings the board back as it was');
  });
}

test('the fields of an imported task: stage, tags, due date, priority and subtasks', async (t) => {
  const { page, server } = await boot(t, ctx, []);
  await openDialog(page);
  await choose(page, 'trello-board.json');
  // The preview shows the first tasks as they will be: stage, title, due, tags, priority, subtasks.
  const rows = await page
    .locator('#import-preview tbody tr')
    .evaluateAll((trs) => trs.map((tr) => Array.from(tr.cells, (c) => c.textContent)));
  assert.deepEqual(rows.slice(0, 2), [
    ['실행 중', '한국어 카드', '', '', '', ''],
    ['실행 전', 'Plan trip', '', '', '', ''],
  ]);
  assert.deepEqual(rows[2], ['실행 전', 'Write report', '03/20 (D-10)', '#Work #red', '', '1/3']);
  assert.equal(await page.locator('#import-preview caption').textContent(), '처음 5개 (모두 6개)');
  await page.locator('#import-go').click();
  await flush(page);
  const report = server.readData().tasks.find((x) => x.title === 'Write report');
  assert.deepEqual(
    { ...report, id: undefined, createdAt: undefined, subtasks: report.subtasks.map(({ id, ...s }) => s) },
    {
      id: undefined,
      title: 'Write report',
      status: 'todo',
      pri: 0,
      due: '2026-03-20',
      tags: ['Work', 'red'],
      subtasks: [
        { title: 'proofread', done: false },
        { title: 'outline', done: false },
        { title: 'draft', done: true },
      ],
      createdAt: undefined,
      doneAt: null,
    },
  );
  const review = server.readData().tasks.find((x) => x.title === 'Review PR');
  assert.deepEqual(review.tags, ['High-Priority'], 'a label with a space is one tag');
});

test('duplicates are skipped by default and imported when kept', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  await openDialog(page);
  await choose(page, 'tasks.csv');
  const keep = page.locator('#import-keepdup');
  assert.equal(await keep.isChecked(), false);
  assert.equal(await page.locator('#import-dupbox').textContent(), '보드에 이미 있는 할 일도 가져오기 (1개)');
  await keep.check();
  assert.equal(await status(page), '3개를 가져옵니다 · 실행 전 1 · 실행 중 1 · 완료 1 · 건너뜀 2개');
  assert.deepEqual(await reasons(page), ['제목이 없음 1개', '없는 날짜 1개']);
  await page.locator('#import-go').click();
  await flush(page);
  const copies = server.readData().tasks.filter((x) => x.title === '보고서 쓰기');
  assert.equal(copies.length, 2, 'the kept duplicate is added beside the task on the board');
  assert.notEqual(copies[0].id, copies[1].id);
  assert.deepEqual(copies[0].tags, ['업무', '중요']);
  assert.equal(copies[0].pri, 3);
});

test('unknown, broken, binary and too large files: a message in the dialog, and nothing changes', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  const before = server.readData();
  // Counts the reads of file contents, to see that a file too large is never read.
  await page.evaluate(() => {
    window.__reads = 0;
    for (const m of ['arrayBuffer', 'text', 'stream']) {
      const own = Blob.prototype[m];
      Blob.prototype[m] = function (...args) {
        window.__reads++;
        return own.apply(this, args);
      };
    }
  });
  await openDialog(page);
  const cases = [
    [
      { name: 'notes.pdf', mimeType: 'application/pdf', buffer: Buffer.from('just some words\n') },
      /^알 수 없는 형식이에요/,
    ],
    [
      { name: 'board.json', mimeType: 'application/json', buffer: Buffer.from('{"lists":[{"id":') },
      /^JSON 파일이 깨져 있어요/,
    ],
    [
      { name: 'other.json', mimeType: 'application/json', buffer: Buffer.from('{"hello":1}') },
      /Trello 보드 내보내기도, zelvo 보드 문서도 아니에요/,
    ],
    [
      { name: 'sheet.csv', mimeType: 'text/csv', buffer: Buffer.from('이름,마감\n보고서,2026-03-20\n') },
      /'제목' 또는 'title' 열이 없어요/,
    ],
    [
      {
        name: 'image.txt',
        mimeType: 'text/plain',
        buffer: Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 0, 0xff, 0xfe]),
      },
      /^텍스트 파일이 아니에요/,
    ],
  ];
  for (const [file, message] of cases) {
    await choose(page, file);
    assert.match(await page.locator('#import-msg').textContent(), message, file.name);
    const said = await page.locator('#importdlg #announce').textContent();
    assert.equal(
      said.replace(/\u00a0$/, ''),
      await page.locator('#import-msg').textContent(),
      'the message is heard',
    );
    assert.equal(await page.locator('#import-go').isDisabled(), true, `${file.name}: nothing to import`);
    assert.equal(await page.locator('#import-preview > *').count(), 0);
  }
  const reads = await page.evaluate(() => window.__reads);
  await choose(page, {
    name: 'huge.txt',
    mimeType: 'text/plain',
    buffer: Buffer.alloc(10 * 1024 * 1024 + 1, 0x61),
  });
  assert.equal(
    await page.locator('#import-msg').textContent(),
    "'huge.txt'은(는) 10.0 MB예요. 10 MB보다 큰 파일은 가져오지 않아요.",
  );
  assert.equal(await page.evaluate(() => window.__reads), reads, 'the large file is refused unread');
  // A file of exactly 10 MB is read.
  await choose(page, {
    name: 'ten.txt',
    mimeType: 'text/plain',
    buffer: Buffer.alloc(10 * 1024 * 1024, 0x0a),
  });
  await until(
    async () => (await status(page)) === '가져올 할 일이 없어요',
    5000,
    'the 10 MB file to be read',
  );
  assert.equal(await page.locator('#import-msg').isVisible(), false);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#importdlg').evaluate((d) => d.open), false);
  await assertNoSave(page, 'nothing was imported');
  assert.deepEqual(server.readData(), before);
  assert.deepEqual(await titles(page, 'todo'), ['기존 할 일']);
});

test('an import that would make the save larger than the server takes is refused in the dialog', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  // About 9 MB of CSV, under the file limit; as tasks, well over the 8 MiB of a save.
  const rows = Array.from({ length: 9000 }, (_, i) => String(i).padStart(6, '0') + 'x'.repeat(994));
  await openDialog(page);
  await choose(page, {
    name: 'big.csv',
    mimeType: 'text/csv',
    buffer: Buffer.from(['title', ...rows].join('\n')),
  });
  await until(async () => (await status(page)).startsWith('9000개를 가져옵니다'), 10000, 'the preview');
  assert.equal(
    await page.locator('#import-msg').textContent(),
    '이만큼 가져오면 보드가 8 MB를 넘어 저장되지 않아요. 파일을 나눠서 가져오세요.',
  );
  assert.equal(await page.locator('#import-go').isDisabled(), true);
  await page.locator('#import-cancel').click();
  await assertNoSave(page, 'nothing was imported');
  assert.deepEqual(dataIds(server), ['a', 'b']);
});

test('a file dropped on the board opens the dialog with its preview; the card lists ignore it', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  const md = readFileSync(resolve(FIXTURES, 'checklist.md'), 'utf8');
  const handle = await page.evaluateHandle((text) => {
    const dt = new DataTransfer();
    dt.items.add(new File([text], 'checklist.md', { type: 'text/markdown' }));
    return dt;
  }, md);
  const target = page.locator('#board .col[data-status="todo"] .cards');
  const refused = await target.evaluate((el, dataTransfer) => {
    const over = new DragEvent('dragover', { dataTransfer, bubbles: true, cancelable: true });
    el.dispatchEvent(over);
    return over.defaultPrevented;
  }, handle);
  assert.equal(
    refused,
    true,
    'the drag over the board is taken, so the browser does not open the file itself',
  );
  await target.dispatchEvent('drop', { dataTransfer: handle });
  await until(() => page.locator('#importdlg').evaluate((d) => d.open), 3000, 'the dialog');
  await until(async () => (await status(page)).startsWith('4개를 가져옵니다'), 5000, 'the preview');
  assert.equal(await page.locator('#board .cards.dragover').count(), 0, 'no card list took the drag');
  await assertNoSave(page, 'the drop alone changes nothing');
  await page.locator('#import-cancel').click();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'import');
  assert.deepEqual(dataIds(server), ['a', 'b']);
});

test('the dialog by keyboard, read by a screen reader, and axe-clean in both themes', async (t) => {
  for (const colorScheme of ['light', 'dark']) {
    const { page } = await boot(t, ctx, board(), { colorScheme });
    await page.locator('#import').focus();
    await page.keyboard.press('Enter');
    await until(() => page.locator('#importdlg').evaluate((d) => d.open), 3000, 'the dialog');
    assert.equal(
      await page.evaluate(() => document.activeElement.id),
      'import-file',
      'the picker has the focus',
    );
    const dialog = await page.locator('#importdlg').ariaSnapshot();
    assert.match(dialog, /dialog "가져오기"/);
    assert.match(dialog, /button "파일"/);
    await choose(page, 'todo.txt');
    await page.clock.runFor(400);
    const findings = await axeFindings(page);
    await page.screenshot({ path: artifactPath(`import-${colorScheme}.png`) });
    assert.deepEqual(findings, [], `${colorScheme}: ${JSON.stringify(findings, null, 1)}`);
    // The page's one live region is in the dialog while it is open, and tells the counts.
    assert.equal(await page.locator('#importdlg #announce').textContent(), await status(page));
    const table = await page.locator('#import-preview table').ariaSnapshot();
    assert.match(table, /columnheader "제목"/);
    // Tab goes from the picker through the choice of duplicates to the two buttons.
    await page.locator('#import-file').focus();
    const stops = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab');
      stops.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(stops, ['import-keepdup', 'import-cancel', 'import-go']);
    await page.locator('#import-keepdup').focus();
    await page.keyboard.press('Space');
    assert.match(await status(page), /^5개를 가져옵니다/);
    await page.locator('#import-go').focus();
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#toastmsg').textContent(), '가져오기 5개');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'import');
  }
});
