// The board on a phone (390 x 844, touch, a mobile browser): one column at a time under the
// column tabs, the header's actions in one menu, touch targets of at least 44 x 44 px, nothing
// wider than the screen, cards moved by their buttons, keys and fingers, axe in both themes, and
// the manifest the browser reads for "홈 화면에 추가".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useBrowser,
  boot,
  flush,
  task,
  titles,
  cardById,
  cardButton,
  focusedCardId,
  dataById,
  dragCardTo,
  touchDrag,
  until,
} from './action-helpers.mjs';
import { animationsEnded, artifactPath } from './harness.mjs';
import { axeFindings } from './axe.mjs';

const ctx = useBrowser();

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };

const LONG_WORD = 'averyveryverylongwordwithoutanyspacewhatsoeverthatcannotbreakatalloneveryline';

// Four to do (one with a long unbreakable title and many long tags), two doing, one done.
const TASKS = () => [
  task({
    id: 'r',
    title: '보고서 쓰기',
    pri: 2,
    tags: ['업무'],
    due: '2026-03-11',
    subtasks: [
      { id: 'r1', title: '개요', done: true },
      { id: 'r2', title: '초안', done: false },
    ],
  }),
  task({ id: 'w', title: '운동', tags: ['건강'] }),
  task({ id: 'm', title: '장보기', pri: 1, due: '2026-03-04' }),
  task({
    id: 'l',
    title: LONG_WORD + ' 그리고 ' + LONG_WORD,
    tags: [
      '태그가아주아주아주아주아주아주아주아주아주아주길어요',
      LONG_WORD,
      'a',
      'b',
      'c',
      'd',
      'e',
      'f',
      'g',
    ],
    subtasks: [{ id: 'l1', title: LONG_WORD, done: false }],
  }),
  task({ id: 'p', title: '발표 자료', status: 'doing', pri: 3, due: '2026-03-10' }),
  task({ id: 'e', title: '메일 답장', status: 'doing' }),
  task({ id: 'd', title: '세금 신고', status: 'done', doneAt: '2026-03-09T10:00:00.000Z' }),
];

async function open(t, opts = {}, tasks = TASKS()) {
  const { page, server } = await boot(t, ctx, tasks, { ...PHONE, ...opts });
  await page.clock.runFor(1000);
  await until(() => page.evaluate(() => document.body.classList.contains('ready')), 5000, 'ready');
  return { page, server };
}

// What the switcher shows: the selected tab, the tabs' names, the columns on screen, and which
// element is each panel and what names it.
function switcher(page) {
  return page.evaluate(() => {
    const tabs = [...document.querySelectorAll('#coltabs [role="tab"]')];
    return {
      selected: tabs.filter((b) => b.getAttribute('aria-selected') === 'true').map((b) => b.dataset.status),
      tabStops: tabs.filter((b) => b.tabIndex === 0).map((b) => b.dataset.status),
      names: tabs.map((b) => b.textContent),
      shown: [...document.querySelectorAll('#board .col')]
        .filter((c) => c.getClientRects().length > 0)
        .map((c) => c.dataset.status),
      panels: tabs.map((b) => {
        const panel = document.getElementById(b.getAttribute('aria-controls'));
        return [
          panel.dataset.status,
          panel.getAttribute('role'),
          panel.getAttribute('aria-labelledby') === b.id,
        ];
      }),
    };
  });
}

const PANELS = [
  ['todo', 'tabpanel', true],
  ['doing', 'tabpanel', true],
  ['done', 'tabpanel', true],
];

test('the column tabs show one column at a time, switch by tap and by keys, and carry the counts', async (t) => {
  const { page } = await open(t);
  assert.deepEqual(await switcher(page), {
    selected: ['todo'],
    tabStops: ['todo'],
    names: ['실행 전 4', '실행 중 2', '완료 1'],
    shown: ['todo'],
    panels: PANELS,
  });
  assert.equal(await page.getByRole('tablist', { name: '단계' }).count(), 1);

  await page.getByRole('tab', { name: '실행 중 2' }).tap();
  let s = await switcher(page);
  assert.deepEqual([s.selected, s.tabStops, s.shown], [['doing'], ['doing'], ['doing']]);
  assert.deepEqual(await titles(page, 'doing'), ['발표 자료', '메일 답장']);

  // Arrow keys go round the tabs, Home and End to the ends; the focus and the column go along.
  await page.locator('#coltab-doing').focus();
  for (const [key, want] of [
    ['ArrowRight', 'done'],
    ['ArrowRight', 'todo'],
    ['ArrowLeft', 'done'],
    ['Home', 'todo'],
    ['End', 'done'],
    ['ArrowLeft', 'doing'],
  ]) {
    await page.keyboard.press(key);
    s = await switcher(page);
    const focused = await page.evaluate(() => document.activeElement.id);
    assert.deepEqual(
      [s.selected, s.tabStops, s.shown, focused],
      [[want], [want], [want], 'coltab-' + want],
      key,
    );
  }
  // Tab leaves the tab list for the column's first card.
  await page.keyboard.press('Tab');
  assert.equal(await focusedCardId(page), 'p');

  // The counts follow every change, filtered counts included.
  await page.locator('#add').fill('새 할 일');
  await page.locator('#add').press('Enter');
  assert.deepEqual((await switcher(page)).names, ['실행 전 5', '실행 중 2', '완료 1']);
  await page.locator('#search').fill('보고서');
  assert.deepEqual((await switcher(page)).names, ['실행 전 1/5', '실행 중 0/2', '완료 0/1']);
  await page.locator('#search').fill('');
  assert.deepEqual((await switcher(page)).names, ['실행 전 5', '실행 중 2', '완료 1']);
});

test('wider than 600 px the board is as before: three columns, no tabs, no menu button', async (t) => {
  const { page } = await open(t, { viewport: { width: 601, height: 844 } });
  const wide = () =>
    page.evaluate(() => ({
      tabs: document.getElementById('coltabs').getClientRects().length,
      menu: document.getElementById('menubtn').getClientRects().length,
      actions: ['history', 'export', 'theme'].filter(
        (id) => document.getElementById(id).getClientRects().length,
      ),
      cols: [...document.querySelectorAll('#board .col')].map((c) => [
        c.dataset.status,
        c.getClientRects().length,
        c.getAttribute('role'),
        c.getAttribute('aria-labelledby'),
      ]),
    }));
  const asBefore = {
    tabs: 0,
    menu: 0,
    actions: ['history', 'export', 'theme'],
    cols: [
      ['todo', 1, null, 'col-todo'],
      ['doing', 1, null, 'col-doing'],
      ['done', 1, null, 'col-done'],
    ],
  };
  assert.deepEqual(await wide(), asBefore);
  assert.equal(await page.getByRole('region', { name: '실행 전 4' }).count(), 1);
  // Narrowing the window turns the columns into the tabs' panels; widening it turns them back.
  // The media query's change event comes after the resize, so each step waits for the roles.
  const rolesAre = (role) =>
    page.waitForFunction(
      (r) => [...document.querySelectorAll('#board .col')].every((c) => c.getAttribute('role') === r),
      role,
    );
  await page.setViewportSize({ width: 600, height: 844 });
  await rolesAre('tabpanel');
  assert.deepEqual((await switcher(page)).panels, PANELS);
  assert.deepEqual((await switcher(page)).shown, ['todo']);
  await page.setViewportSize({ width: 900, height: 844 });
  await rolesAre(null);
  assert.deepEqual(await wide(), asBefore);
});

test('a card moves with its arrow buttons and keys, and the tabs follow it with the focus', async (t) => {
  const { page, server } = await open(t);
  await cardButton(page, 'w', '→').tap();
  let s = await switcher(page);
  assert.deepEqual(
    [s.selected, s.shown, s.names],
    [['doing'], ['doing'], ['실행 전 3', '실행 중 3', '완료 1']],
  );
  assert.deepEqual(await titles(page, 'doing'), ['운동', '발표 자료', '메일 답장']);
  assert.equal(await focusedCardId(page), 'w', 'the moved card keeps the focus');
  await flush(page);
  assert.equal(dataById(server).w.status, 'doing');

  await page.keyboard.press('ArrowRight');
  await page.clock.runFor(40); // the card's focus is put back on the next frame
  s = await switcher(page);
  assert.deepEqual(
    [s.selected, s.shown, s.names],
    [['done'], ['done'], ['실행 전 3', '실행 중 2', '완료 2']],
  );
  assert.equal(await focusedCardId(page), 'w');
  await cardButton(page, 'w', '←').tap();
  await page.keyboard.press('ArrowLeft');
  await page.clock.runFor(40);
  s = await switcher(page);
  assert.deepEqual(
    [s.selected, s.shown, s.names],
    [['todo'], ['todo'], ['실행 전 4', '실행 중 2', '완료 1']],
  );
  assert.equal(await focusedCardId(page), 'w');
  await flush(page);
  assert.equal(dataById(server).w.status, 'todo');
});

test('a card carried onto a tab lands on top of that column, by finger and by mouse', async (t) => {
  const { page, server } = await open(t);
  const title = await cardById(page, 'w').locator('.title').boundingBox();
  const tab = await page.locator('#coltab-done').boundingBox();
  await touchDrag(
    page,
    { x: title.x + 10, y: title.y + title.height / 2 },
    { x: tab.x + tab.width / 2, y: tab.y + tab.height / 2 },
  );
  let s = await switcher(page);
  assert.deepEqual([s.selected, s.shown], [['done'], ['done']], 'the tab under the finger opened its column');
  assert.deepEqual(await titles(page, 'done'), ['운동', '세금 신고']);
  assert.equal(await page.locator('#board .dragging, #board .dragover').count(), 0);
  await flush(page);
  assert.equal(dataById(server).w.status, 'done');

  // A mouse on a narrow window: the browser's own drag and drop.
  await page.getByRole('tab', { name: /^실행 전/ }).click();
  const doing = await page.locator('#coltab-doing').boundingBox();
  await dragCardTo(page, cardById(page, 'm'), doing.x + doing.width / 2, doing.y + doing.height / 2);
  s = await switcher(page);
  assert.deepEqual([s.selected, s.shown], [['doing'], ['doing']]);
  assert.deepEqual(await titles(page, 'doing'), ['장보기', '발표 자료', '메일 답장']);
  await flush(page);
  assert.equal(dataById(server).m.status, 'doing');
});

// The header's actions as the wide header shows them: [id, accessible name].
const HEADER_ACTIONS = [
  ['history', '기록'],
  ['export', '내보내기'],
  ['theme', '테마: 자동 (시스템 설정)'],
];

test('the menu button opens and closes a menu with every action of the header', async (t) => {
  const { page } = await open(t);
  const menu = page.getByRole('button', { name: '메뉴' });
  const visibleActions = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('header button')]
        .filter((b) => b.id !== 'menubtn' && b.getClientRects().length)
        .map((b) => b.id),
    );
  assert.equal(await menu.getAttribute('aria-expanded'), 'false');
  assert.deepEqual(await visibleActions(), []);
  await menu.tap();
  assert.equal(await menu.getAttribute('aria-expanded'), 'true');
  assert.equal(await menu.getAttribute('aria-controls'), 'actions');
  const listed = await page.locator('#actions button').evaluateAll((bs) => bs.map((b) => b.id));
  assert.deepEqual(await visibleActions(), listed);
  for (const [id, name] of HEADER_ACTIONS) {
    assert.ok(listed.includes(id), id);
    assert.equal(await page.locator('#actions').getByRole('button', { name, exact: true }).count(), 1, name);
  }

  // Each works from the menu: the history opens and gives the focus back to its button...
  await page.locator('#history').tap();
  await until(() => page.locator('#historydlg').evaluate((d) => d.open), 3000, 'the history');
  await page.locator('#history-close').tap();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'history');
  assert.equal(await menu.getAttribute('aria-expanded'), 'true', 'the menu outlives the dialog');
  // ...the export offers its formats and downloads the board...
  await page.locator('#export').tap();
  await until(() => page.locator('#exportdlg').evaluate((d) => d.open), 3000, 'the export');
  const download = page.waitForEvent('download', { timeout: 5000 });
  await page.locator('#export-md').tap();
  assert.match((await download).suggestedFilename(), /^zelvo-\d{4}-\d\d-\d\d\.md$/);
  assert.equal(await menu.getAttribute('aria-expanded'), 'true', 'the menu outlives the dialog');
  // ...and the theme button changes the theme, with its name shown beside the glyph.
  await page.locator('#theme').tap();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  assert.equal(await page.locator('#theme').getAttribute('aria-label'), '테마: 밝게');

  // Escape closes it and puts the focus on its button; a tap elsewhere closes it too, and that
  // tap still does its own work where it landed.
  await page.keyboard.press('Escape');
  assert.equal(await menu.getAttribute('aria-expanded'), 'false');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'menubtn');
  assert.deepEqual(await visibleActions(), []);
  await menu.tap();
  const doneTab = await page.locator('#coltab-done').boundingBox();
  await page.touchscreen.tap(doneTab.x + doneTab.width / 2, doneTab.y + doneTab.height / 2);
  assert.equal(await menu.getAttribute('aria-expanded'), 'false');
  assert.deepEqual((await switcher(page)).selected, ['done']);
  await menu.tap();
  await menu.tap();
  assert.equal(await menu.getAttribute('aria-expanded'), 'false', 'the button closes what it opened');
});

// Every control a finger can reach: its box (for a check box, the label around it) and whether
// it is under 44 x 44 px; whether the page is wider than the screen; and what sticks out of the
// screen's sides (the tag bar's chips excepted: that row scrolls by itself). A mobile browser
// widens its layout viewport to fit a page that is too wide, so the width is the screen's 390 px,
// not innerWidth.
function measureTargets(page) {
  return page.evaluate(() => {
    const selector =
      'button, input, select, textarea, a[href], [role="button"], [role="tab"], [role="switch"], [tabindex]:not([tabindex="-1"])';
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const name = (el) => el.getAttribute('aria-label') || el.id || el.className || el.textContent.trim();
    const small = [];
    let count = 0;
    for (const el of document.querySelectorAll(selector)) {
      if (!shown(el) || el.closest('dialog:not([open])')) continue;
      const target = el.type === 'checkbox' && el.closest('label') ? el.closest('label') : el;
      const b = target.getBoundingClientRect();
      count++;
      if (b.width < 44 - 0.01 || b.height < 44 - 0.01)
        small.push(`${name(el)}: ${b.width.toFixed(1)} x ${b.height.toFixed(1)}`);
    }
    const outside = [];
    for (const el of document.body.querySelectorAll('*')) {
      if (!shown(el) || el.closest('#tagbar > *, dialog:not([open]), .sr-only')) continue;
      const b = el.getBoundingClientRect();
      if (b.left < -0.5 || b.right > 390.5)
        outside.push(`${el.tagName} ${name(el)}: ${b.left.toFixed(1)} to ${b.right.toFixed(1)}`);
    }
    return {
      count,
      small,
      outside: outside.slice(0, 10),
      widths: [document.scrollingElement.scrollWidth, window.innerWidth],
    };
  });
}

// [state, steps from the board as it opens]
const TARGET_STATES = [
  ['the board', async () => {}],
  ['the menu open', (page) => page.locator('#menubtn').tap()],
  ['the doing column', (page) => page.locator('#coltab-doing').tap()],
  ['the done column', (page) => page.locator('#coltab-done').tap()],
  [
    'a subtask being added',
    async (page) => {
      await cardButton(page, 'r', '+ 하위 작업').tap();
      await until(() => page.locator('.subtask-editor').count(), 3000, 'the subtask form');
    },
  ],
  [
    'a subtask being renamed',
    async (page) => {
      await page.getByRole('button', { name: '초안 수정' }).tap();
      await until(() => page.locator('.subtask .title-edit').count(), 3000, 'the rename field');
    },
  ],
  [
    'the task editor',
    async (page) => {
      await cardButton(page, 'l', '수정').tap();
      await until(() => page.locator('#taskeditor').evaluate((d) => d.open), 3000, 'the editor');
    },
  ],
  [
    'the notice of a deletion',
    async (page) => {
      await cardButton(page, 'm', '삭제').tap();
      await until(() => page.locator('#toast').isVisible(), 3000, 'the notice');
    },
  ],
  [
    'the history',
    async (page) => {
      await page.locator('#menubtn').tap();
      await page.locator('#history').tap();
      await until(() => page.locator('#historydlg').evaluate((d) => d.open), 3000, 'the history');
      await until(() => page.locator('.histver').count(), 5000, 'the versions');
    },
  ],
];

test('every touch target is at least 44 x 44 px and the page never scrolls sideways', async (t) => {
  for (const [name, setUp] of TARGET_STATES) {
    await t.test(name, async (t) => {
      const { page } = await open(t);
      await setUp(page);
      // Boxes are measured at rest, not in a press's shrink or the notice's entrance.
      await animationsEnded(page, 'the transitions to end');
      const m = await measureTargets(page);
      assert.ok(m.count >= 10, `only ${m.count} targets found`);
      assert.deepEqual(m.small, []);
      assert.deepEqual(m.outside, []);
      assert.deepEqual(m.widths, [390, 390], 'the page and its layout viewport are as wide as the screen');
    });
  }
});

test('axe-core finds nothing serious at 390 px, light and dark, menu open or another column', async (t) => {
  const states = [
    ['light', {}, async () => {}],
    ['dark', { colorScheme: 'dark' }, async () => {}],
    ['light, menu open', {}, (page) => page.locator('#menubtn').tap()],
    ['dark, menu open', { colorScheme: 'dark' }, (page) => page.locator('#menubtn').tap()],
    ['light, doing column', {}, (page) => page.locator('#coltab-doing').tap()],
    ['dark, done column', { colorScheme: 'dark' }, (page) => page.locator('#coltab-done').tap()],
    [
      'dark, the editor',
      { colorScheme: 'dark' },
      async (page) => {
        await cardButton(page, 'r', '수정').tap();
        await until(() => page.locator('#taskeditor').evaluate((d) => d.open), 3000, 'the editor');
      },
    ],
  ];
  for (const [name, opts, setUp] of states) {
    await t.test(name, async (t) => {
      const { page } = await open(t, opts);
      await setUp(page);
      await page.clock.runFor(400); // hover and focus transitions end
      const found = await axeFindings(page);
      assert.deepEqual(found, [], JSON.stringify(found, null, 2));
    });
  }
});

test('the page links its manifest and touch icon, which the browser reads without complaint', async (t) => {
  const { page } = await open(t);
  const head = await page.evaluate(() =>
    [...document.head.querySelectorAll('link[rel="manifest"], link[rel="apple-touch-icon"]')].map((l) => [
      l.rel,
      l.getAttribute('href'),
    ]),
  );
  assert.deepEqual(head, [
    ['apple-touch-icon', '/apple-touch-icon.png'],
    ['manifest', '/manifest.webmanifest'],
  ]);
  const cdp = await page.context().newCDPSession(page);
  const manifest = await cdp.send('Page.getAppManifest');
  await cdp.detach();
  assert.deepEqual(manifest.errors, []);
  assert.ok(manifest.url.endsWith('/manifest.webmanifest'), manifest.url);
  const data = JSON.parse(manifest.data);
  assert.equal(data.display, 'standalone');
  // The manifest's icons load as images of the sizes it names.
  for (const icon of [...data.icons, { src: '/apple-touch-icon.png', sizes: '180x180' }]) {
    const size = await page.evaluate(
      (src) =>
        new Promise((ok, fail) => {
          const img = new Image();
          img.onload = () => ok(`${img.naturalWidth}x${img.naturalHeight}`);
          img.onerror = () => fail(new Error('no image at ' + src));
          img.src = src;
        }),
      icon.src,
    );
    assert.equal(size, icon.sizes, icon.src);
  }
  // The page's policy let the manifest through: nothing was refused.
  assert.deepEqual(page.problems, []);
});

test('screenshots of the phone: light, dark, the menu open', async (t) => {
  for (const [name, opts, setUp] of [
    ['light', {}, async () => {}],
    ['dark', { colorScheme: 'dark' }, async () => {}],
    ['menu', {}, (page) => page.locator('#menubtn').tap()],
  ]) {
    const { page } = await open(t, opts);
    await setUp(page);
    await page.screenshot({ path: artifactPath(`phone-${name}.png`) });
  }
});
