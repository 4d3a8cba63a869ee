// The board's history on the page: the saved versions by day, one version against the board now
// with its restores, the trash, the whole board restored and undone, the notice of a merged
// conflict copy, and the dialog's keyboard and accessibility.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import {
  useBrowser,
  boot,
  flush,
  task,
  titles,
  cardButton,
  dataIds,
  dataById,
  until,
} from './action-helpers.mjs';
import { axeFindings } from './axe.mjs';

const ctx = useBrowser();

const board = () => [
  task({ id: 'a', title: '보고서 쓰기', tags: ['업무'] }),
  task({ id: 'b', title: '장보기' }),
  task({ id: 'c', title: '운동', status: 'doing' }),
];

const dialog = (page) => page.locator('#historydlg');
const isOpen = (page) => dialog(page).evaluate((d) => d.open);
const toastText = (page) => page.locator('#toastmsg').textContent();
const focusedName = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el ? el.getAttribute('aria-label') || el.id || el.textContent : null;
  });

// The server's own list of versions, newest first.
async function versions(server) {
  return (await (await fetch(server.url + 'api/history')).json()).versions;
}

// Saves a list straight to the server, as another tab would, and lets the page's poll adopt it.
async function saveElsewhere(page, server, tasks) {
  const { rev } = await server.getDoc();
  assert.equal((await server.putDoc(rev, tasks)).status, 200);
  await page.clock.runFor(3000);
  const ids = tasks
    .map((x) => x.id)
    .sort()
    .join();
  const shown = () =>
    page.locator('#board .card').evaluateAll((els) =>
      els
        .map((c) => c.dataset.id)
        .sort()
        .join(),
    );
  await until(async () => (await shown()) === ids, 5000, 'the adoption');
}

async function openHistory(page) {
  await page.locator('#history').click();
  await until(() => isOpen(page), 3000, 'the dialog');
  await until(() => page.locator('.histver').count(), 5000, 'the versions');
}

// Opens the version `rev` from the list and waits for its comparison with the board.
async function chooseVersion(page, rev) {
  await page.locator(`.histver[data-rev="${rev}"]`).click();
  await until(() => page.locator('#history-version-heading').count(), 5000, 'the version');
}

function rows(page, kind) {
  return page.locator(`#history-versions .histrow.${kind}`);
}

async function rowTexts(page, kind) {
  return rows(page, kind).locator('.rtitle').allTextContents();
}

// The local HH:MM of a time, as the page shows it.
function hhmm(iso) {
  const d = new Date(iso);
  return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
}

test('saves are listed by day, each with its time, task count and the change from the one before', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  await page.locator('#add').fill('새 일');
  await page.locator('#add').press('Enter');
  await flush(page);
  await cardButton(page, 'b', '삭제').click();
  await flush(page);
  await cardButton(page, 'a', '→').click();
  await flush(page);

  const listed = await versions(server);
  assert.ok(listed.length >= 4, 'the start-up version and three saves: ' + JSON.stringify(listed));
  await openHistory(page);
  const shown = await page.locator('.histver').evaluateAll((els) =>
    els.map((b) => ({
      rev: Number(b.dataset.rev),
      when: b.querySelector('.when').textContent,
      count: b.querySelector('.count').textContent,
      diff: b.querySelector('.diff').textContent,
    })),
  );
  assert.deepEqual(
    shown.slice(0, 3).map((v) => [v.count, v.diff]),
    [
      ['할 일 3개', '변경 1'],
      ['할 일 3개', '삭제 1'],
      ['할 일 4개', '추가 1'],
    ],
  );
  assert.deepEqual(
    shown.map((v) => [v.rev, v.when]),
    listed.map((v) => [v.rev, hhmm(v.time)]),
    'every version, newest first, at its local time',
  );
  // One heading per local day, naming the day of the versions under it.
  const day = new Date(listed[0].time);
  const headings = await page.locator('#history-versions h3').allTextContents();
  assert.equal(headings.length, new Set(listed.map((v) => new Date(v.time).toDateString())).size);
  assert.match(
    headings[0],
    new RegExp(`^(오늘|어제|(\\d+년 )?${day.getMonth() + 1}월 ${day.getDate()}일 \\(.\\))$`),
  );
  assert.equal(await page.locator('.histver').first().locator('.badge').textContent(), '현재');
});

test('a version shows what was deleted, changed and added since, and each row restores', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  const [first] = await versions(server);
  const a2 = { ...board()[0], title: '보고서 다 쓰기', pri: 3 };
  await saveElsewhere(page, server, [task({ id: 'd', title: '새로 온 일' }), a2, board()[2]]);

  await openHistory(page);
  await chooseVersion(page, first.rev);
  assert.equal(await focusedName(page), 'history-version-heading', 'the focus goes to the version');
  assert.match(
    await page.locator('#announce').textContent(),
    /^.+ 버전, 이 버전 이후: 추가 1 · 삭제 1 · 변경 1$/,
    'the live region, which the open dialog holds, says what the version is',
  );
  assert.ok(await dialog(page).locator('#announce').count());
  assert.deepEqual(await rowTexts(page, 'deleted'), ['장보기']);
  assert.deepEqual(await rowTexts(page, 'changed'), ['보고서 다 쓰기']);
  assert.deepEqual(await rowTexts(page, 'added'), ['새로 온 일']);
  assert.deepEqual(await rows(page, 'changed').locator('.fields li').allTextContents(), [
    '제목 보고서 쓰기 → 보고서 다 쓰기',
    '우선순위 없음 → 높음',
  ]);

  // The deleted task comes back after the task that preceded it then.
  await page.getByRole('button', { name: "'장보기' 복원" }).click();
  assert.equal(await toastText(page), "'장보기' 복원됨");
  await flush(page);
  assert.deepEqual(dataIds(server), ['d', 'a', 'b', 'c']);
  assert.deepEqual(dataById(server).b, board()[1]);
  assert.equal(await rows(page, 'deleted').count(), 0, 'the row is gone from the comparison');
  assert.equal(await focusedName(page), "'보고서 다 쓰기' 복원", 'the focus moves to the next row');

  // The changed task gets the version's fields back, in its place now.
  await page.getByRole('button', { name: "'보고서 다 쓰기' 복원" }).click();
  await flush(page);
  assert.deepEqual(dataById(server).a, board()[0]);
  assert.deepEqual(dataIds(server), ['d', 'a', 'b', 'c']);

  // Each restore is undone from the notice, which sits in the dialog while it is open.
  await page.locator('#toastbtn').click();
  await flush(page);
  assert.deepEqual(dataById(server).a, a2);
  assert.deepEqual(await rowTexts(page, 'changed'), ['보고서 다 쓰기'], 'the comparison follows the board');
  assert.ok(await isOpen(page));
});

test('a task deleted a minute ago comes back from the trash at its old place', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  await cardButton(page, 'b', '삭제').click();
  await flush(page);
  await cardButton(page, 'c', '삭제').click();
  await flush(page);
  await page.clock.runFor(60000);

  await openHistory(page);
  await page.getByRole('tab', { name: '삭제된 할 일' }).click();
  const row = page.locator('#history-trash .histrow');
  await until(() => row.count(), 5000, 'the trash');
  assert.deepEqual(
    await row.locator('.rtitle').allTextContents(),
    ['운동', '장보기'],
    'latest deletion first',
  );
  assert.match(await row.first().locator('.rmeta').textContent(), /^삭제: .+ \d\d:\d\d$/);
  await page.getByRole('searchbox', { name: '삭제된 할 일 검색' }).fill('장');
  assert.deepEqual(await row.locator('.rtitle').allTextContents(), ['장보기']);

  await page.getByRole('button', { name: "'장보기' 복원" }).click();
  await flush(page);
  assert.deepEqual(dataIds(server), ['a', 'b']);
  assert.deepEqual(dataById(server).b, board()[1]);
  assert.equal(await row.count(), 0, 'restored, it leaves the trash');
  assert.equal(await focusedName(page), '삭제된 할 일 검색', 'the focus stays in the dialog');
  await page.getByRole('searchbox', { name: '삭제된 할 일 검색' }).fill('');
  assert.deepEqual(await row.locator('.rtitle').allTextContents(), ['운동']);
  await page.getByRole('button', { name: "'운동' 복원" }).click();
  await flush(page);
  // When 운동 was deleted, 보고서 쓰기 preceded it (장보기 was gone already): it goes back there.
  assert.deepEqual(dataIds(server), ['a', 'c', 'b']);
  assert.equal(await page.locator('#trash-note').textContent(), '지난 90일 동안 삭제된 할 일이 없어요');
  assert.equal(await focusedName(page), 'tab-trash');
  await page.keyboard.press('Escape');
  await until(async () => !(await isOpen(page)), 3000, 'closed');
  assert.deepEqual(await titles(page, 'doing'), ['운동']);
  assert.equal(await focusedName(page), 'history');
});

test('long lists show a page of rows, and "더 보기" the next ones with the focus on the first', async (t) => {
  const many = Array.from({ length: 105 }, (_, i) => task({ id: 'm' + i, title: '할 일 ' + i }));
  const { page, server } = await boot(t, ctx, many);
  // 105 saves, each deleting one task: 106 versions, and 105 tasks in the trash.
  let { rev } = await server.getDoc();
  for (let i = 1; i <= many.length; i++) rev = (await server.putDoc(rev, many.slice(i))).body.rev;
  await page.clock.runFor(3000);
  await until(async () => (await page.locator('#board .card').count()) === 0, 5000, 'the adoption');

  await openHistory(page);
  assert.equal(await page.locator('.histver').count(), 100);
  await page.getByRole('button', { name: '더 보기 (6개 남음)' }).click();
  assert.equal(await page.locator('.histver').count(), 106);
  assert.equal(
    await page.evaluate(() => document.activeElement.dataset.rev),
    String((await versions(server))[100].rev),
  );

  await page.getByRole('tab', { name: '삭제된 할 일' }).click();
  const rows = page.locator('#history-trash .histrow');
  await until(() => rows.count(), 5000, 'the trash');
  assert.equal(await rows.count(), 100);
  assert.equal(await rows.first().locator('.rtitle').textContent(), '할 일 104', 'the latest deletion first');
  await page.getByRole('button', { name: '더 보기 (5개 남음)' }).click();
  assert.equal(await rows.count(), 105);
  assert.equal(await focusedName(page), "'할 일 4' 복원");
  assert.equal(await page.locator('#trash-more').isVisible(), false);
});

test('the whole board goes back to a version as a new revision, undone from the notice or Ctrl+Z', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  const [first] = await versions(server);
  const later = [
    task({ id: 'd', title: '새로 온 일' }),
    { ...board()[2], status: 'done', doneAt: '2026-03-10T00:00:00.000Z' },
  ];
  await saveElsewhere(page, server, later);

  for (const undo of ['button', 'keys']) {
    await openHistory(page);
    await chooseVersion(page, first.rev);
    const before = (await server.getDoc()).rev;
    await page.getByRole('button', { name: '이 시점으로 되돌리기' }).click();
    assert.equal(await isOpen(page), false, 'the dialog closes on the restored board');
    assert.equal(await focusedName(page), 'history');
    await flush(page);
    assert.deepEqual(server.readData().tasks, board());
    assert.equal(server.readData().rev, before + 1, 'a new revision');
    assert.match(await toastText(page), /시점으로 되돌렸어요$/);

    if (undo === 'button') await page.locator('#toastbtn').click();
    else await page.keyboard.press('Control+z');
    await flush(page);
    assert.deepEqual(server.readData().tasks, later, 'undone by ' + undo);
  }
});

test('a list that cannot be read says so, and "다시 시도" asks again', async (t) => {
  const { page } = await boot(t, ctx, board());
  // The server failing once, as a dropped connection would.
  await page.route('**/api/history', (route) => route.abort(), { times: 1 });
  await page.locator('#history').click();
  const retry = page.getByRole('button', { name: '다시 시도' });
  await until(() => retry.count(), 5000, 'the failure');
  assert.equal(
    await page.locator('#history-versions .histnote').textContent(),
    '기록을 불러오지 못했어요 다시 시도',
  );
  await retry.click();
  await until(() => page.locator('.histver').count(), 5000, 'the versions');
  assert.equal(
    await page.evaluate(() => document.activeElement.className),
    'histver',
    'the focus stays in the list',
  );
});

test('keyboard: the button opens the dialog, the tabs take the arrows, Escape closes it', async (t) => {
  const { page } = await boot(t, ctx, board());
  await page.locator('#history').focus();
  await page.keyboard.press('Enter');
  await until(() => isOpen(page), 3000, 'the dialog');
  assert.equal(await focusedName(page), 'tab-versions');
  assert.equal(await page.locator('#history').getAttribute('title'), '저장된 버전과 삭제된 할 일');
  await page.keyboard.press('ArrowRight');
  assert.equal(await focusedName(page), 'tab-trash');
  assert.equal(await page.locator('#tab-trash').getAttribute('aria-selected'), 'true');
  assert.equal(await page.locator('#history-versions').isVisible(), false);
  await page.keyboard.press('Escape');
  await until(async () => !(await isOpen(page)), 3000, 'closed');
  assert.equal(await focusedName(page), 'history');
});

test('axe-core finds nothing serious in the dialog, in both themes', async (t) => {
  for (const colorScheme of ['light', 'dark']) {
    await t.test(colorScheme, async (t) => {
      const { page, server } = await boot(t, ctx, board(), { colorScheme });
      const [first] = await versions(server);
      await saveElsewhere(page, server, [{ ...board()[0], pri: 2 }, board()[2]]);
      await openHistory(page);
      const views = [
        ['versions', async () => {}],
        ['one version', () => chooseVersion(page, first.rev)],
        [
          'trash',
          async () => {
            await page.getByRole('tab', { name: '삭제된 할 일' }).click();
            await until(() => page.locator('#history-trash .histrow').count(), 5000, 'the trash');
          },
        ],
      ];
      for (const [name, show] of views) {
        await show();
        const found = await axeFindings(page);
        assert.deepEqual(found, [], name + ': ' + JSON.stringify(found, null, 2));
      }
    });
  }
});

// A conflict copy as a sync tool leaves it beside the data file.
function dropConflictCopy(server, tasks) {
  const name = 'tasks.sync-conflict-20261216-101500-ABCDEFG.json';
  writeFileSync(join(dirname(server.dataPath), name), JSON.stringify({ rev: 1, tasks }));
}

test('a merged conflict copy is announced by the poll, and its undo brings back the version before', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  const before = server.readData();
  // The other device added a task, renamed one and deleted one.
  dropConflictCopy(server, [
    task({ id: 'x', title: '다른 기기의 일' }),
    { ...board()[0], title: '보고서 (노트북)' },
    board()[2],
  ]);
  // The server merges once it has seen the copy arrive; then the page's next poll adopts it.
  await until(async () => (await server.getDoc()).tasks[0].id === 'x', 5000, 'the merge');
  await page.clock.runFor(3000);
  await until(async () => (await toastText(page)).startsWith('다른 기기'), 5000, 'the notice');
  assert.equal(await toastText(page), '다른 기기의 충돌 사본을 합쳤습니다 (추가 1 · 변경 1 · 삭제 1)');
  assert.deepEqual(await titles(page, 'todo'), ['다른 기기의 일', '보고서 (노트북)']);

  // The undo fetches the version before the merge, then puts it on the board and saves it.
  await page.locator('#toastbtn').click();
  await until(async () => (await titles(page, 'todo')).join() === '보고서 쓰기,장보기', 5000, 'the undo');
  await flush(page);
  assert.deepEqual(server.readData().tasks, before.tasks, 'the version before the merge');
  assert.match(await toastText(page), /^충돌 사본을 합치기 전으로 되돌렸어요$/);
});

test('a merge found before the page loads is not announced', async (t) => {
  const { page, server } = await boot(t, ctx, board());
  dropConflictCopy(server, [task({ id: 'x', title: '다른 기기의 일' }), ...board()]);
  // The server merges when it next looks at its files: this request is that moment.
  await until(async () => (await server.getDoc()).tasks.length === 4, 5000, 'the merge');
  const fresh = await page.context().newPage();
  await fresh.goto(server.url);
  await until(async () => (await fresh.locator('#board .card').count()) === 4, 5000, 'the first load');
  // Proving that nothing is shown: a poll or two run on the real clock meanwhile.
  await new Promise((r) => setTimeout(r, 3500));
  assert.equal(await fresh.locator('#toast').isVisible(), false);
});
