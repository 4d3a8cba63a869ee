// What the board draws from the task list: cards and their rows, due labels, the done
// column's order and cap, counts and placeholders under filters, and the tag bar.
import assert from 'node:assert/strict';
import { until, task } from './harness.mjs';
import {
  SAVED,
  sleep,
  apiCalls,
  trackApi,
  pollOnce,
  saveOnce,
  footer,
  cardIds,
  columns,
  card,
  tagbar,
  browserScenario,
} from './watch-helpers.mjs';

const scenario = browserScenario();
const doc = (tasks) => ({ rev: 1, tasks });
const MORE = '개 더 (내보내기로 전체 확인)';
const NO_MATCH = '일치하는 할 일이 없어요';
const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
const barChip = (page, tag) => page.locator('#tagbar .tagchip').filter({ hasText: exactly(`#${tag}`) });

// Every card's due chip (or placeholder) as text, sorted classes, tooltip and opacity.
function dueChips(page) {
  return page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll('.card')].map((c) => {
        const chip = c.querySelector('.meta > .due');
        return [
          c.dataset.id,
          chip && {
            text: chip.textContent,
            cls: [...chip.classList].sort().join(' '),
            tip: chip.getAttribute('title'),
            opacity: getComputedStyle(chip).opacity,
          },
        ];
      }),
    ),
  );
}

scenario(
  'due labels count local calendar days across a month end',
  doc([
    task({ id: 'd2', title: 'in two days', due: '2026-02-01' }),
    task({ id: 'd1', title: 'tomorrow', due: '2026-01-31' }),
    task({ id: 'd0', title: 'today', due: '2026-01-30' }),
    task({ id: 'm1', title: 'yesterday', due: '2026-01-29' }),
    task({ id: 'm31', title: 'last year', due: '2025-12-30' }),
    task({ id: 'd33', title: 'after February', due: '2026-03-04' }),
    task({ id: 'y1', title: 'next year', due: '2027-01-30' }),
    task({ id: 'g0', title: 'doing today', status: 'doing', due: '2026-01-30' }),
    task({
      id: 'x1',
      title: 'done late',
      status: 'done',
      due: '2026-01-29',
      doneAt: '2026-01-29T10:00:00.000Z',
    }),
    task({
      id: 'x0',
      title: 'done today',
      status: 'done',
      due: '2026-01-30',
      doneAt: '2026-01-30T08:00:00.000Z',
    }),
    task({
      id: 'x2',
      title: 'done early',
      status: 'done',
      due: '2026-02-01',
      doneAt: '2026-01-28T08:00:00.000Z',
    }),
  ]),
  async ({ open }) => {
    const page = await open({ clock: new Date('2026-01-30T09:00:00') });
    const chips = await dueChips(page);
    const expected = {
      d2: ['02/01 (D-2)', ''],
      d1: ['내일 (D-1)', ''],
      d0: ['오늘', 'today'],
      m1: ['1일 지남', 'over'],
      m31: ['31일 지남', 'over'],
      d33: ['03/04 (D-33)', ''],
      y1: ['01/30 (D-365)', ''],
      g0: ['오늘', 'today'],
      // Done cards show the date plainly: never overdue, no countdown.
      x1: ['01/29', ''],
      x0: ['01/30', ''],
      x2: ['02/01', ''],
    };
    for (const [id, [text, extra]] of Object.entries(expected)) {
      assert.equal(chips[id].text, text, id);
      assert.equal(chips[id].cls, ['chip', 'due', extra].filter(Boolean).sort().join(' '), id);
    }
    assert.equal(chips.d2.tip, '마감 2026-02-01 (클릭해서 변경)');
    assert.equal(chips.x1.tip, '마감 2026-01-29 (클릭해서 변경)');
  },
);

scenario(
  "today is the local date of the browser's time zone",
  doc([
    task({ id: 'a', title: 'Seoul', due: '2026-01-31' }),
    task({ id: 'b', title: 'Seoul', due: '2026-01-30' }),
  ]),
  async ({ open }) => {
    // 20:00 UTC on 30 January is already 05:00 on 31 January in Seoul.
    const page = await open({
      clock: new Date('2026-01-30T20:00:00Z'),
      context: { timezoneId: 'Asia/Seoul' },
    });
    const chips = await dueChips(page);
    assert.deepEqual([chips.a.text, chips.b.text], ['오늘', '1일 지남']);
  },
);

scenario(
  'a day shortened by daylight saving still counts as a day',
  doc([
    task({ id: 'a', title: 'after the change', due: '2026-03-30' }),
    task({ id: 'b', title: 'before', due: '2026-03-27' }),
    task({ id: 'c', title: 'far after', due: '2026-04-07' }),
  ]),
  async ({ open }) => {
    // Berlin moves its clocks forward in the night to 29 March 2026.
    const page = await open({
      clock: new Date('2026-03-28T11:00:00Z'),
      context: { timezoneId: 'Europe/Berlin' },
    });
    const chips = await dueChips(page);
    assert.deepEqual([chips.a.text, chips.b.text, chips.c.text], ['03/30 (D-2)', '1일 지남', '04/07 (D-10)']);
  },
);

scenario(
  'markup in task text is shown literally and creates no element',
  doc([
    task({
      id: 'm',
      title: '<b>x</b> & <img src=x onerror=alert(1)>',
      tags: ['<i>t</i>'],
      subtasks: [{ id: 's', title: '<script>alert(2)</script>', done: false }],
    }),
  ]),
  async ({ open }) => {
    const page = await open();
    let dialogs = 0;
    page.on('dialog', (d) => {
      dialogs++;
      d.dismiss();
    });
    const shown = await page.evaluate(() => {
      const c = document.querySelector('.card[data-id="m"]');
      return {
        title: c.querySelector('.title').textContent,
        titleChildren: c.querySelector('.title').children.length,
        chips: [...c.querySelectorAll('.meta > .chip')].map((e) => e.textContent),
        bar: document.querySelector('#tagbar').textContent,
        sub: c.querySelector('.subtask-title').textContent,
        foreign: c.querySelectorAll('b, img, i, script').length + document.querySelectorAll('img').length,
      };
    });
    assert.equal(shown.title, '<b>x</b> & <img src=x onerror=alert(1)>');
    assert.equal(shown.titleChildren, 0);
    assert.ok(shown.chips.includes('#<i>t</i>'), JSON.stringify(shown.chips));
    assert.equal(shown.bar, '#<i>t</i>');
    assert.equal(shown.sub, '<script>alert(2)</script>');
    assert.equal(shown.foreign, 0);
    // Proves that nothing happens: a dialog raised by injected markup would come within this bound.
    await sleep(200);
    assert.equal(dialogs, 0);
  },
);

// A card as data: classes, attributes, tooltips, the meta row and the action buttons.
function describeCard(page, id) {
  return page.evaluate((i) => {
    const c = document.querySelector(`.card[data-id="${i}"]`);
    const cls = (e) => [...e.classList].sort().join(' ');
    return {
      cls: cls(c),
      tabindex: c.getAttribute('tabindex'),
      draggable: c.draggable,
      rows: [...c.children].map(cls),
      titleTip: c.querySelector('.title').getAttribute('title'),
      meta: [...c.querySelector('.meta').children].map((e) => [
        cls(e),
        e.textContent,
        e.getAttribute('title'),
      ]),
      subtaskRows: c.querySelectorAll('.subtasks > .subtask').length,
      acts: [...c.querySelectorAll('.acts > button')].map((b) => [
        b.textContent,
        b.getAttribute('title'),
        cls(b),
      ]),
    };
  }, id);
}

const ACT = {
  sub: ['+ 하위 작업', '하위 작업 추가', 'subadd'],
  back: ['←', '이전 단계로', ''],
  next: ['→', '다음 단계로', ''],
  edit: ['수정', '제목·우선순위·마감·태그 수정', ''],
  del: ['삭제', '할 일 삭제', 'del'],
};
const PRI_TIP = '우선순위 (클릭해서 변경)';

scenario(
  'cards carry their classes, tooltips, chips and per-column buttons',
  doc([
    task({ id: 't1', title: 'todo card', pri: 2, tags: ['x', 'y'] }),
    (({ pri, ...rest }) => rest)(
      task({
        id: 't2',
        title: 'doing card',
        status: 'doing',
        due: '2026-03-20',
        subtasks: [
          { id: 's1', title: 'one', done: true },
          { id: 's2', title: 'two', done: false },
        ],
      }),
    ),
    task({
      id: 't3',
      title: 'done card',
      status: 'done',
      pri: 3,
      doneAt: '2026-03-01T00:00:00.000Z',
      subtasks: [{ id: 's3', title: 'only', done: true }],
    }),
  ]),
  async ({ open }) => {
    const page = await open();
    const t1 = await describeCard(page, 't1');
    assert.deepEqual(t1, {
      cls: 'card pri2',
      tabindex: '0',
      draggable: true,
      rows: ['title', 'meta', 'acts'],
      titleTip: '더블클릭해서 수정',
      meta: [
        ['pri2 pridot', '', PRI_TIP],
        ['chip due none', '+마감', null],
        ['chip', '#x', null],
        ['chip', '#y', null],
      ],
      subtaskRows: 0,
      acts: [ACT.sub, ACT.next, ACT.edit, ACT.del],
    });
    const chips = await dueChips(page);
    // The placeholder is told apart by its dashed outline, not by fading it below readable contrast.
    assert.equal(chips.t1.opacity, '1');

    const t2 = await describeCard(page, 't2');
    assert.equal(t2.cls, 'card pri0', 'a task without pri counts as 0');
    assert.deepEqual(t2.rows, ['title', 'meta', 'subtasks', 'acts']);
    assert.deepEqual(t2.meta, [
      ['pri0 pridot', '', PRI_TIP],
      ['chip due', '03/20 (D-10)', '마감 2026-03-20 (클릭해서 변경)'],
      ['chip subtask-progress', '하위 1/2', null],
    ]);
    assert.equal(t2.subtaskRows, 2);
    assert.deepEqual(t2.acts, [ACT.sub, ACT.back, ACT.next, ACT.edit, ACT.del]);

    const t3 = await describeCard(page, 't3');
    assert.equal(t3.cls, 'card pri3');
    assert.deepEqual(t3.meta.at(-1), ['all-done chip subtask-progress', '하위 1/1', null]);
    assert.deepEqual(t3.acts, [ACT.sub, ACT.back, ACT.edit, ACT.del]);
    assert.equal(chips.t3.opacity, '1');
  },
);

// 150 done tasks completed one minute apart; list order is a fixed shuffle of completion
// order, and four in five of them carry the tag "x".
function doneBoard() {
  const tasks = [];
  for (let i = 0; i < 150; i++) {
    const rank = (i * 37) % 150;
    tasks.push(
      task({
        id: `d${rank}`,
        title: `done ${rank}`,
        status: 'done',
        tags: rank % 5 ? ['x'] : [],
        doneAt: new Date(Date.UTC(2026, 0, 1, 0, rank)).toISOString(),
      }),
    );
  }
  return tasks;
}

scenario(
  'the done column shows the 100 newest, counts all and names the rest',
  doc(doneBoard()),
  async ({ open }) => {
    const page = await open();
    const newestFirst = [...Array(150).keys()].reverse();
    let done = (await columns(page)).done;
    assert.equal(done.cnt, '150');
    assert.deepEqual(
      done.ids,
      newestFirst.slice(0, 100).map((r) => `d${r}`),
    );
    assert.deepEqual(done.empty, ['+ 50' + MORE]);
    assert.equal(
      await page.locator('section.col[data-status="done"] .cards > *').last().textContent(),
      '+ 50' + MORE,
      'the overflow line comes after the cards',
    );

    // The chip is clicked by event: whether it can be reached by the pointer is a layout
    // matter, tested below.
    await barChip(page, 'x').dispatchEvent('click');
    done = (await columns(page)).done;
    assert.equal(done.cnt, '120/150');
    assert.deepEqual(
      done.ids,
      newestFirst
        .filter((r) => r % 5)
        .slice(0, 100)
        .map((r) => `d${r}`),
    );
    assert.deepEqual(done.empty, ['+ 20' + MORE]);

    // A search that leaves fewer than 100 visible shows them all without an overflow line.
    await barChip(page, 'x').dispatchEvent('click');
    await page.locator('#search').fill('done 1');
    done = (await columns(page)).done;
    const matching = newestFirst.filter((r) => String(r).startsWith('1'));
    assert.equal(done.cnt, `${matching.length}/150`);
    assert.deepEqual(
      done.ids,
      matching.map((r) => `d${r}`),
    );
    assert.deepEqual(done.empty, []);
  },
);

scenario(
  'a long column scrolls inside its list and leaves the lines above the board whole',
  doc(doneBoard()),
  async ({ open }) => {
    const page = await open();
    const frame = await page.evaluate(() => {
      const box = (s) => document.querySelector(s).getBoundingClientRect();
      const hint = document.querySelector('#hint');
      const list = document.querySelector('section.col[data-status="done"] .cards');
      return {
        chipsAboveBoard: box('#tagbar .tagchip').bottom <= box('#board').top + 0.5,
        hintWhole: hint.scrollHeight <= hint.clientHeight + 1,
        listScrolls: list.scrollHeight > list.clientHeight,
        pageScrolls: document.documentElement.scrollHeight > window.innerHeight,
      };
    });
    assert.deepEqual(frame, {
      chipsAboveBoard: true,
      hintWhole: true,
      listScrolls: true,
      pageScrolls: false,
    });
    await barChip(page, 'x').click({ timeout: 3000 });
    assert.equal((await columns(page)).done.cnt, '120/150');
  },
);

scenario(
  'done tasks without a completion time come last, ties keep list order',
  doc([
    task({ id: 'nul', title: 'null', status: 'done', doneAt: null }),
    task({ id: 'b', title: 'b', status: 'done', doneAt: '2026-01-02T00:00:00.000Z' }),
    task({ id: 'c', title: 'c', status: 'done', doneAt: '2026-01-03T00:00:00.000Z' }),
    task({ id: 'd', title: 'd', status: 'done', doneAt: '2026-01-02T00:00:00.000Z' }),
    (({ doneAt, ...rest }) => rest)(task({ id: 'missing', title: 'missing', status: 'done' })),
    task({ id: 'empty', title: 'empty', status: 'done', doneAt: '' }),
    task({ id: 'g', title: 'g', status: 'done', doneAt: '2026-01-02T00:00:00.000Z' }),
    task({ id: 'a', title: 'a', status: 'done', doneAt: '2026-01-01T00:00:00.000Z' }),
  ]),
  async ({ open }) => {
    const page = await open();
    assert.deepEqual(await cardIds(page, 'done'), ['c', 'b', 'd', 'g', 'a', 'nul', 'missing', 'empty']);
  },
);

const countsBoard = doc([
  task({ id: 't1', title: 'first todo', tags: ['a'] }),
  task({ id: 't2', title: 'second todo' }),
  task({ id: 't3', title: 'third todo' }),
  task({ id: 'g1', title: 'doing one', status: 'doing' }),
  task({ id: 'x1', title: 'done one', status: 'done', tags: ['a'], doneAt: '2026-03-01T00:00:00.000Z' }),
  task({ id: 'x2', title: 'done two', status: 'done', doneAt: '2026-03-02T00:00:00.000Z' }),
]);

scenario(
  'counts read visible/all under a tag filter or any search, and empty lists say so',
  countsBoard,
  async ({ open }) => {
    const page = await open();
    const api = trackApi(page);
    const view = async () =>
      Object.fromEntries(Object.entries(await columns(page)).map(([s, c]) => [s, [c.cnt, c.ids, c.empty]]));
    const plain = {
      todo: ['3', ['t1', 't2', 't3'], []],
      doing: ['1', ['g1'], []],
      done: ['2', ['x2', 'x1'], []],
    };
    assert.deepEqual(await view(), plain);

    await barChip(page, 'a').click();
    assert.deepEqual(await view(), {
      todo: ['1/3', ['t1'], []],
      doing: ['0/1', [], [NO_MATCH]],
      done: ['1/2', ['x1'], []],
    });
    await barChip(page, 'a').click();
    assert.deepEqual(await view(), plain);

    // One space matches everything, since the searched text always holds separators.
    await page.locator('#search').fill(' ');
    assert.deepEqual(await view(), {
      todo: ['3/3', ['t1', 't2', 't3'], []],
      doing: ['1/1', ['g1'], []],
      done: ['2/2', ['x2', 'x1'], []],
    });
    await page.locator('#search').fill('DONE');
    assert.deepEqual(await view(), {
      todo: ['0/3', [], [NO_MATCH]],
      doing: ['0/1', [], [NO_MATCH]],
      done: ['2/2', ['x2', 'x1'], []],
    });
    // Upper case finds lower case, and tags are searched without their "#".
    await page.locator('#search').fill('A');
    assert.deepEqual(await view(), {
      todo: ['1/3', ['t1'], []],
      doing: ['0/1', [], [NO_MATCH]],
      done: ['1/2', ['x1'], []],
    });
    // A search starting with "#" finds the tasks carrying the tag.
    await page.locator('#search').fill('#a');
    assert.deepEqual((await view()).todo, ['1/3', ['t1'], []]);
    await page.locator('#search').fill('');
    assert.deepEqual(await view(), plain);

    // Filtering and searching are view state: nothing is saved.
    // A save is counted when its timer calls fetch, inside the clock step.
    await page.clock.runFor(1000);
    assert.equal((await apiCalls(page)).sent.PUT, 0);
    assert.deepEqual(api.puts(), []);
    assert.equal(await footer(page), SAVED);
  },
);

scenario(
  'the tag bar sorts by code unit and toggles the filter from either kind of chip',
  doc([
    task({ id: 'p', title: 'p', tags: ['B', 'a'] }),
    task({ id: 'q', title: 'q', tags: ['10'] }),
    task({ id: 'r', title: 'r', tags: ['9', 'a'] }),
    task({ id: 's', title: 's', tags: ['solo'] }),
  ]),
  async ({ server, open }) => {
    const page = await open();
    assert.deepEqual(await tagbar(page), ['#10', '#9', '#B', '#a', '#solo']);
    const cardChip = (id, tag) =>
      card(page, id)
        .locator('.meta > .chip')
        .filter({ hasText: exactly(`#${tag}`) });
    const todo = () => cardIds(page, 'todo');

    await cardChip('p', 'a').click();
    assert.deepEqual(await tagbar(page), ['#10', '#9', '#B', '*#a', '#solo']);
    assert.deepEqual(await todo(), ['p', 'r']);
    await cardChip('r', 'a').click(); // the active tag again: clears the filter
    assert.deepEqual(await tagbar(page), ['#10', '#9', '#B', '#a', '#solo']);
    assert.deepEqual(await todo(), ['p', 'q', 'r', 's']);

    await barChip(page, 'B').click();
    assert.deepEqual(await todo(), ['p']);
    await cardChip('p', 'a').click(); // another tag: switches
    assert.deepEqual(await tagbar(page), ['#10', '#9', '#B', '*#a', '#solo']);
    assert.deepEqual(await todo(), ['p', 'r']);
    await barChip(page, 'a').click();
    assert.deepEqual(await todo(), ['p', 'q', 'r', 's']);

    // The filter clears itself once no task carries its tag any more.
    await barChip(page, 'solo').click();
    assert.deepEqual(await todo(), ['s']);
    assert.equal((await columns(page)).todo.cnt, '1/4');
    const tasks = server.readData()?.tasks ?? (await server.getDoc()).tasks;
    const put = await server.putDoc(
      1,
      tasks.map((t) => (t.id === 's' ? { ...t, tags: [] } : t)),
    );
    assert.equal(put.status, 200);
    await pollOnce(page);
    await until(async () => (await todo()).length === 4, 3000, 'filter dropped');
    assert.deepEqual(await tagbar(page), ['#10', '#9', '#B', '#a']);
    assert.equal((await columns(page)).todo.cnt, '4');
  },
);

// Marks every card on the board (a card off the board keeps its last mark); `fresh` then names
// the cards (by id) that are new elements since their last marking, and marks again. A card kept
// through a render is the same element.
async function markCards(page) {
  await page.evaluate(() => {
    const now = [...document.querySelectorAll('#board .card')].map((c) => [c.dataset.id, c]);
    window.__marked = new Map([...(window.__marked || []), ...now]);
  });
}
async function fresh(page) {
  const ids = await page.evaluate(() =>
    [...document.querySelectorAll('#board .card')]
      .filter((c) => window.__marked.get(c.dataset.id) !== c)
      .map((c) => c.dataset.id),
  );
  await markCards(page);
  return ids.sort();
}

scenario(
  'a card is kept while its task and its look stay, and drawn anew as soon as either changes',
  doc([
    task({ id: 'a', title: 'alpha', tags: ['x'], due: '2026-03-11' }),
    task({ id: 'b', title: 'beta' }),
    task({
      id: 'c',
      title: 'gamma',
      status: 'doing',
      tags: ['y'],
      subtasks: [{ id: 's', title: 'sub', done: false }],
    }),
    task({ id: 'd', title: 'delta', status: 'done', doneAt: '2026-03-01T00:00:00.000Z' }),
  ]),
  async ({ server, open }) => {
    const page = await open();
    await markCards(page);
    const all = { todo: ['a', 'b'], doing: ['c'], done: ['d'] };
    const ids = async () =>
      Object.fromEntries(Object.entries(await columns(page)).map(([s, c]) => [s, c.ids]));

    // Searching and filtering show, hide and reorder; a card hidden and shown again is the same.
    await page.locator('#search').fill('a');
    assert.deepEqual(await ids(), all);
    await page.locator('#search').fill('alp');
    assert.deepEqual(await ids(), { todo: ['a'], doing: [], done: [] });
    await page.locator('#search').fill('');
    assert.deepEqual(await ids(), all);
    assert.deepEqual(await fresh(page), [], 'no card built by the search');

    // The filter's tag is pressed on the cards that carry it, in place.
    await barChip(page, 'x').click();
    assert.deepEqual(await fresh(page), []);
    assert.equal(await card(page, 'a').locator('[data-act="tag"]').getAttribute('aria-pressed'), 'true');
    await barChip(page, 'x').click();
    assert.deepEqual(await fresh(page), []);
    assert.equal(await card(page, 'a').locator('[data-act="tag"]').getAttribute('aria-pressed'), 'false');

    // A change to one task draws its card alone, showing the change.
    await card(page, 'b').locator('.pridot').click();
    assert.deepEqual(await fresh(page), ['b']);
    assert.equal(await card(page, 'b').getAttribute('class'), 'card pri1');
    await card(page, 'c').locator('.subtask input').check();
    assert.deepEqual(await fresh(page), ['c']);
    assert.equal(await card(page, 'c').locator('.subtask-progress').textContent(), '하위 1/1');
    await saveOnce(page);

    // Another tab's change is adopted: only the card whose task differs is new, and the focused
    // card keeps the focus without ever losing it.
    await card(page, 'a').focus();
    await page.evaluate(() => {
      window.__blurs = 0;
      document.activeElement.addEventListener('focusout', () => window.__blurs++);
      window.__focused = document.activeElement;
    });
    const { rev, tasks } = await server.getDoc();
    const put = await server.putDoc(
      rev,
      tasks.map((t) => (t.id === 'd' ? { ...t, title: 'delta, renamed elsewhere' } : t)),
    );
    assert.equal(put.status, 200);
    await pollOnce(page);
    assert.deepEqual(await fresh(page), ['d']);
    assert.equal(await card(page, 'd').locator('.title').textContent(), 'delta, renamed elsewhere');
    assert.deepEqual(
      await page.evaluate(() => [document.activeElement === window.__focused, window.__blurs]),
      [true, 0],
    );
  },
);

scenario(
  'due labels move on at midnight with the next render; cards without a date stay',
  doc([
    task({ id: 'tomorrow', title: 'due tomorrow', due: '2026-03-11' }),
    task({ id: 'today', title: 'due today', due: '2026-03-10' }),
    task({ id: 'none', title: 'no date' }),
  ]),
  async ({ open }) => {
    const page = await open({ clock: new Date('2026-03-10T23:59:30') });
    const labels = async () => {
      const chips = await dueChips(page);
      return [chips.tomorrow.text, chips.tomorrow.cls, chips.today.text, chips.today.cls];
    };
    assert.deepEqual(await labels(), ['내일 (D-1)', 'chip due', '오늘', 'chip due today']);
    await markCards(page);
    // The date changes without a timer running; a search keystroke draws the board again.
    await page.clock.setSystemTime(new Date('2026-03-11T00:00:30'));
    await page.locator('#search').fill(' ');
    assert.deepEqual(await labels(), ['오늘', 'chip due today', '1일 지남', 'chip due over']);
    assert.deepEqual(await fresh(page), ['today', 'tomorrow']);
  },
);
