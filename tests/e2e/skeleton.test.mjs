// The page frame: markup the script relies on, theme colours, the narrow layout, and a
// clean load under the content security policy. Screenshots are kept for a person to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, until, artifactPath, task, animationsEnded } from './harness.mjs';
import { VERSION } from '../blackbox/bb-helpers.mjs';
import {
  SAVED,
  openWatched,
  openReady,
  loaded,
  columns,
  closePage,
  apiCalls,
  handled,
} from './watch-helpers.mjs';

let browser;
let server;
const board = {
  rev: 3,
  tasks: [
    task({ id: 'a', title: '보고서 쓰기', pri: 2, tags: ['업무'], due: '2026-03-11' }),
    task({ id: 'b', title: '장보기', pri: 1, tags: ['집'], due: '2026-03-09' }),
    task({
      id: 'c',
      title: '발표 자료 만들기',
      status: 'doing',
      pri: 3,
      due: '2026-03-10',
      subtasks: [
        { id: 's1', title: '개요', done: true },
        { id: 's2', title: '슬라이드', done: false },
      ],
    }),
    task({ id: 'd', title: '운동', status: 'done', doneAt: '2026-03-09T10:00:00.000Z', tags: ['건강'] }),
  ],
};

before(async () => {
  browser = await launchBrowser();
  server = await startServer({ initial: board });
});
after(async () => {
  await server?.cleanup();
  await browser?.close();
});

const HINT_RUNS = [
  ['토큰: ', false],
  ['#태그', true],
  [' · 우선순위 ', false],
  ['!1', true],
  ['~', false],
  ['!3', true],
  [' · 마감 ', false],
  ['@오늘 @내일 @모레 @07-20', true],
  [' · 반복 ', false],
  ['@매일 @매주월 @매월', true],
  [' · 카드: 드래그/◀▶ 이동, 키보드 ', false],
  ['Tab', true],
  [' 선택 후 ', false],
  ['←→', true],
  ['단계 ', false],
  ['Enter', true],
  ['수정 ', false],
  ['Del', true],
  ['삭제 ', false],
  ['0~3', true],
  ['우선순위 ', false],
  ['d', true],
  ['마감', false],
];

test('the page loads cleanly under its content security policy', async () => {
  const page = await openReady(browser, server);
  try {
    const before = await apiCalls(page);
    await page.clock.runFor(3000); // one poll as well
    await handled(page, 'GET', before);
    assert.deepEqual(page.problems, [], 'console errors');
    assert.deepEqual(await page.evaluate(() => window.__csp), [], 'policy violations');
    const markup = await page.evaluate(() => ({
      scripts: document.scripts.length,
      handlers: [...document.querySelectorAll('*')].flatMap((e) =>
        [...e.attributes].filter((a) => a.name.startsWith('on')).map((a) => `${e.tagName}[${a.name}]`),
      ),
    }));
    assert.deepEqual(markup, { scripts: 1, handlers: [] });
  } finally {
    await closePage(page);
  }
});

test('the frame holds the elements, texts and tooltips that the script addresses', async () => {
  const page = await openReady(browser, server);
  try {
    const got = await page.evaluate(() => {
      const $ = (q) => document.querySelector(q);
      const name = (e) =>
        e.tagName.toLowerCase() + (e.id ? `#${e.id}` : '') + [...e.classList].map((c) => `.${c}`).join('');
      // Text nodes with runs of white space collapsed as the browser shows them.
      const nodes = (e) =>
        [...e.childNodes]
          .map((n) =>
            n.nodeType === 3
              ? n.textContent.replace(/\s+/g, ' ').replace(/^ /, '')
              : n.nodeType === 1
                ? name(n)
                : '',
          )
          .filter(Boolean);
      const field = (id) => {
        const f = document.getElementById(id);
        const label = f.closest('label');
        return {
          tag: f.tagName.toLowerCase(),
          type: f.getAttribute('type'),
          placeholder: f.getAttribute('placeholder'),
          label: label && label.textContent.replace(f.textContent, '').trim(),
        };
      };
      return {
        lang: document.documentElement.lang,
        title: document.title,
        head: [...document.head.children].map((e) =>
          [
            e.tagName.toLowerCase(),
            ...['charset', 'name', 'content', 'rel', 'type', 'href', 'sizes']
              .filter((a) => e.hasAttribute(a))
              .map((a) => `${a}=${a === 'charset' ? e.getAttribute(a).toLowerCase() : e.getAttribute(a)}`),
          ].join(' '),
        ),
        body: [...document.body.children].map(
          (e) => e.tagName.toLowerCase() + (e.tagName === 'HEADER' || !e.id ? '' : `#${e.id}`),
        ),
        main: [...$('main').children].map((e) => e.tagName.toLowerCase() + (e.id ? `#${e.id}` : '')),
        header: [...$('header').children].map(name),
        headerActions: [...$('#actions').children].map(name),
        h1: [...$('header h1').children].map(
          (e) => e.tagName.toLowerCase() + (e.classList.length ? `.${e.className}` : ''),
        ),
        word: $('header h1 .word').textContent,
        logo: {
          viewBox: $('header h1 svg').getAttribute('viewBox'),
          hidden: $('header h1 svg').getAttribute('aria-hidden'),
          size: [
            $('header h1 svg').getBoundingClientRect().width,
            $('header h1 svg').getBoundingClientRect().height,
          ],
          gradient: !!$('header h1 svg linearGradient#lg'),
        },
        search: [$('#search').type, $('#search').placeholder],
        historyBtn: [$('#history').title, $('#history').textContent],
        importBtn: [$('#import').title, $('#import').textContent],
        exportBtn: [$('#export').title, $('#export').textContent],
        phoneBtn: [$('#phone').title, $('#phone').textContent],
        theme: [$('#theme').title, $('#theme').textContent],
        addbar: [...$('#addbar').children].map(name),
        add: [$('#add').type, $('#add').placeholder],
        addbtn: $('#addbtn').textContent,
        hint: $('#hint').innerText,
        bold: [...$('#hint').querySelectorAll('b, strong')].map((b) => b.textContent),
        columns: [...$('#board').children].map((c) => ({
          el: name(c),
          status: c.dataset.status,
          parts: [...c.children].map((e) => e.tagName.toLowerCase() + (e.className ? `.${e.className}` : '')),
          heading: nodes(c.querySelector('h2')),
          head: [...c.querySelector('.colhead').children].map(name),
        })),
        clearDone: $('#clear-done').textContent,
        foot: ['datapath', 'savestat', 'ver'].map((id) => [
          document.getElementById(id).tagName.toLowerCase(),
          document.getElementById(id).textContent,
        ]),
        footText: $('#foot').innerText.replace(/\s+/g, ' '),
        toast: [...$('#toast').children].map(name),
        toastHidden: getComputedStyle($('#toast')).display,
        dialog: {
          open: $('#taskeditor').open,
          form: !!$('#taskeditor > form#editform, #taskeditor form#editform'),
        },
        editHeading: $('#editform h2').textContent,
        fields: ['edit-title', 'edit-pri', 'edit-due', 'edit-repeat', 'edit-tags'].map(field),
        titleField: [$('#edit-title').required, $('#edit-title').maxLength],
        priOptions: [...$('#edit-pri').options].map((o) => [o.value, o.textContent]),
        grid: [...$('#editform .editgrid').querySelectorAll('input, select')].map((e) => e.id),
        actions: [...$('#editform .editactions').querySelectorAll('button')].map((b) => [
          b.id,
          b.className,
          b.type,
          b.textContent,
        ]),
      };
    });
    assert.equal(got.lang, 'ko');
    assert.equal(got.title, 'zelvo');
    assert.deepEqual(got.head, [
      'meta charset=utf-8',
      'meta name=viewport content=width=device-width, initial-scale=1',
      'title',
      'link rel=icon type=image/svg+xml href=/favicon.svg',
      'link rel=icon type=image/x-icon href=/favicon.ico sizes=any',
      'link rel=apple-touch-icon href=/apple-touch-icon.png sizes=180x180',
      'link rel=manifest href=/manifest.webmanifest',
      'meta name=theme-color content=#f5f6fa',
      'meta name=theme-color content=#0e131c',
      'style',
    ]);
    // Landmarks: the header, the main part (add bar, hint, tag bar and board) and the footer; the
    // notice and the live region of announcements stand apart.
    assert.deepEqual(got.body, [
      'header',
      'main',
      'footer#foot',
      'div#toast',
      'div#announce',
      'dialog#taskeditor',
      'dialog#historydlg',
      'dialog#importdlg',
      'dialog#exportdlg',
      'dialog#landlg',
      'script',
    ]);
    assert.deepEqual(got.main, ['div#addbar', 'div#hint', 'div#tagbar', 'div#coltabs', 'div#board']);
    assert.deepEqual(got.header, [
      'h1',
      'span.sp',
      'label.sr-only',
      'input#search',
      'button#menubtn',
      'div#actions',
    ]);
    // The actions stand in the header on wide screens and in the menu on narrow ones.
    assert.deepEqual(got.headerActions, [
      'button#history',
      'button#import',
      'button#export',
      'button#phone',
      'button#theme',
    ]);
    assert.deepEqual(got.h1, ['svg', 'span.word']);
    assert.equal(got.word, 'zelvo');
    assert.deepEqual(got.logo, { viewBox: '0 0 100 100', hidden: 'true', size: [22, 22], gradient: true });
    assert.deepEqual(got.search, ['search', '검색 ( / )']);
    assert.deepEqual(got.historyBtn, ['저장된 버전과 삭제된 할 일', '기록']);
    assert.deepEqual(got.importBtn, [
      'todo.txt, 마크다운, Trello, CSV 파일에서 가져오기 (보드에 끌어다 놓아도 돼요)',
      '가져오기',
    ]);
    assert.deepEqual(got.exportBtn, ['마크다운, todo.txt, JSON으로 내보내기', '내보내기']);
    assert.deepEqual(got.phoneBtn, ['같은 네트워크의 휴대폰에서 이 보드 열기', '휴대폰']);
    assert.deepEqual(got.theme, ['테마: 자동 (시스템 설정)', '🌗']);
    assert.deepEqual(got.addbar, ['label.sr-only', 'input#add', 'button#addbtn']);
    assert.deepEqual(got.add, ['text', '할 일 추가 — 예: 보고서 쓰기 #업무 !2 @내일  (n)']);
    assert.equal(got.addbtn, '추가');
    assert.equal(got.hint, HINT_RUNS.map(([t]) => t).join(''));
    assert.deepEqual(
      got.bold,
      HINT_RUNS.filter(([, b]) => b).map(([t]) => t),
    );
    // The heading names the column and its count; the clear-done button sits beside it, not in it.
    const heading = (text) => ['span.dot', text, 'span.cnt'];
    const head = (status, done) => [`h2#col-${status}`, ...(done ? ['span.sp', 'button#clear-done'] : [])];
    assert.deepEqual(got.columns, [
      {
        el: 'section#panel-todo.col',
        status: 'todo',
        parts: ['div.colhead', 'div.cards'],
        heading: heading('실행 전 '),
        head: head('todo'),
      },
      {
        el: 'section#panel-doing.col',
        status: 'doing',
        parts: ['div.colhead', 'div.cards'],
        heading: heading('실행 중 '),
        head: head('doing'),
      },
      {
        el: 'section#panel-done.col',
        status: 'done',
        parts: ['div.colhead', 'div.cards'],
        heading: heading('완료 '),
        head: head('done', true),
      },
    ]);
    assert.equal(got.clearDone, '비우기');
    assert.deepEqual(got.foot, [
      ['span', server.dataPath],
      ['span', SAVED],
      ['span', `zelvo ${VERSION}`],
    ]);
    assert.ok(got.footText.startsWith(`데이터: ${server.dataPath}`), got.footText);
    assert.deepEqual(got.toast, ['span#toastmsg', 'button#toastbtn']);
    assert.equal(got.toastHidden, 'none');
    assert.deepEqual(got.dialog, { open: false, form: true });
    assert.equal(got.editHeading, '할 일 수정');
    assert.deepEqual(got.fields, [
      { tag: 'input', type: 'text', placeholder: null, label: '제목' },
      { tag: 'select', type: null, placeholder: null, label: '우선순위' },
      { tag: 'input', type: 'date', placeholder: null, label: '마감일' },
      { tag: 'select', type: null, placeholder: null, label: '반복' },
      { tag: 'input', type: 'text', placeholder: '업무, 중요 (쉼표 또는 공백으로 구분)', label: '태그' },
    ]);
    assert.deepEqual(got.titleField, [true, 500]);
    assert.deepEqual(got.priOptions, [
      ['0', '없음'],
      ['1', '낮음 (!1)'],
      ['2', '중간 (!2)'],
      ['3', '높음 (!3)'],
    ]);
    assert.deepEqual(got.grid, ['edit-pri', 'edit-due', 'edit-repeat']);
    assert.deepEqual(got.actions, [
      ['edit-cancel', '', 'button', '취소'],
      ['', 'primary', 'submit', '저장'],
    ]);
  } finally {
    await closePage(page);
  }
});

test('before the first load answers, the frame is empty', async () => {
  let held;
  const page = await openWatched(browser, server, {
    clock: new Date('2026-03-10T09:00:00'),
    route: (route) => {
      if (!held) held = route;
      else route.continue();
    },
  });
  try {
    await until(() => held, 3000, 'first load request');
    const empty = { cnt: '', ids: [], empty: [] };
    assert.deepEqual(await columns(page), { todo: empty, doing: empty, done: empty });
    assert.equal((await page.locator('#foot > span').first().innerText()).trim(), '데이터:');
    assert.deepEqual(await page.locator('#foot > span').allInnerTexts(), ['데이터:', '', '']);
    assert.equal(await page.locator('#tagbar').innerHTML(), '');
    await held.continue();
    await loaded(page);
    assert.equal((await columns(page)).todo.ids.length, 2);
  } finally {
    await closePage(page);
  }
});

const LIGHT = {
  bg: 'rgb(245, 246, 250)',
  panel: 'rgb(255, 255, 255)',
  fg: 'rgb(24, 29, 39)',
  muted: 'rgb(97, 105, 121)',
};
const DARK = {
  bg: 'rgb(14, 19, 28)',
  panel: 'rgb(22, 29, 41)',
  fg: 'rgb(232, 237, 245)',
  muted: 'rgb(142, 152, 169)',
};

test('colours follow the system scheme unless data-theme forces one', async () => {
  const page = await openReady(browser, server);
  try {
    const colours = () =>
      page.evaluate(() => {
        const css = (sel) => getComputedStyle(document.querySelector(sel));
        return {
          bg: css('body').backgroundColor,
          panel: css('section.col').backgroundColor,
          fg: css('body').color,
          muted: css('section.col .cnt').color,
          scheme: css(':root').colorScheme,
        };
      });
    // In this order, so that each removal of the attribute follows a forced theme.
    const cases = [
      ['light', null, LIGHT],
      ['dark', null, DARK],
      ['dark', 'light', LIGHT],
      ['dark', null, DARK],
      ['light', 'dark', DARK],
      ['light', null, LIGHT],
      ['dark', 'dark', DARK],
      ['light', 'light', LIGHT],
    ];
    for (const [system, forced, want] of cases) {
      await page.emulateMedia({ colorScheme: system });
      await page.evaluate((t) => {
        if (t) document.documentElement.setAttribute('data-theme', t);
        else document.documentElement.removeAttribute('data-theme');
      }, forced);
      const expected = { ...want, scheme: 'light dark' };
      let last;
      await until(
        async () => {
          last = await colours();
          return JSON.stringify(last) === JSON.stringify(expected);
        },
        3000,
        `colours for system ${system}, data-theme ${forced}`,
      ).catch(() => {});
      assert.deepEqual(last, expected, `system ${system}, data-theme ${forced}`);
    }
  } finally {
    await closePage(page);
  }
});

test('the narrow layout starts at 720 px and not at 721 px', async () => {
  const page = await openReady(browser, server, { viewport: { width: 720, height: 800 } });
  try {
    const layout = () =>
      page.evaluate(() => ({
        hint: getComputedStyle(document.getElementById('hint')).display,
        col: document.querySelector('section.col').getBoundingClientRect().width,
        search: parseFloat(getComputedStyle(document.getElementById('search')).width),
      }));
    const narrow = await layout();
    assert.equal(narrow.hint, 'none');
    assert.ok(narrow.col >= 0.82 * 720 - 0.5, `column ${narrow.col} px at 720 px`);
    assert.equal(Math.round(narrow.search), 130);

    // The editor's priority and due fields stack on narrow screens and sit side by side otherwise.
    const editGrid = async () => {
      await page.locator('.card[data-id="a"] .title').dblclick();
      await until(() => page.locator('#taskeditor').isVisible(), 3000, 'editor dialog');
      const [pri, due] = await page.evaluate(() =>
        ['edit-pri', 'edit-due'].map((id) => {
          const r = document.getElementById(id).closest('label').getBoundingClientRect();
          return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
        }),
      );
      await page.locator('#edit-cancel').click();
      await until(async () => !(await page.locator('#taskeditor').isVisible()), 3000, 'editor closed');
      return due.top >= pri.bottom - 1
        ? 'stacked'
        : Math.abs(due.top - pri.top) < 2 && due.left >= pri.right - 1
          ? 'side by side'
          : 'other';
    };
    assert.equal(await editGrid(), 'stacked');

    await page.setViewportSize({ width: 721, height: 800 });
    const wide = await layout();
    assert.notEqual(wide.hint, 'none');
    assert.ok(wide.col >= 270 - 0.5 && wide.col < 0.82 * 721 - 1, `column ${wide.col} px at 721 px`);
    assert.equal(Math.round(wide.search), 200);
    assert.equal(await editGrid(), 'side by side');
  } finally {
    await closePage(page);
  }
});

test('printing hides the controls and lets every column run in full', async () => {
  const page = await openReady(browser, server);
  try {
    await page.emulateMedia({ media: 'print' });
    const printed = await page.evaluate(() => {
      const css = (e) => getComputedStyle(e);
      return {
        hidden: ['header', '#addbar', '#hint', '#tagbar', '#foot', '.card .acts'].map((q) => [
          q,
          [...document.querySelectorAll(q)].every((e) => css(e).display === 'none'),
        ]),
        cardsShown: [...document.querySelectorAll('.card')].every((e) => css(e).display !== 'none'),
        lists: [...document.querySelectorAll('.cards')].map((e) => css(e).overflowY),
        board: css(document.getElementById('board')).overflowX,
      };
    });
    assert.deepEqual(printed, {
      hidden: [
        ['header', true],
        ['#addbar', true],
        ['#hint', true],
        ['#tagbar', true],
        ['#foot', true],
        ['.card .acts', true],
      ],
      cardsShown: true,
      lists: ['visible', 'visible', 'visible'],
      board: 'visible',
    });
  } finally {
    await closePage(page);
  }
});

test('screenshots of the light, dark and narrow board', async () => {
  const shots = [
    ['board-light.png', { colorScheme: 'light' }],
    ['board-dark.png', { colorScheme: 'dark' }],
    ['board-narrow.png', { colorScheme: 'light', viewport: { width: 720, height: 900 } }],
  ];
  for (const [file, opts] of shots) {
    const page = await openReady(browser, server, opts);
    try {
      const cols = await columns(page);
      assert.deepEqual([cols.todo.ids, cols.doing.ids, cols.done.ids], [['a', 'b'], ['c'], ['d']], file);
      const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(bg, opts.colorScheme === 'dark' ? DARK.bg : LIGHT.bg, file);
      // The screenshot waits for nothing: let the fonts load and every finite animation end.
      await page.evaluate(() => document.fonts.ready.then(() => undefined));
      await animationsEnded(page, `${file}: animations to end`);
      const png = await page.screenshot({ path: artifactPath(file), animations: 'disabled' });
      assert.ok(png.length > 10000, `${file} has content`);
    } finally {
      await closePage(page);
    }
  }
});
