// Two tabs on one board: a save that conflicts leaves the tab clean and following the other
// tab, and "내 변경 다시 적용" brings this tab's lost changes back onto the adopted list.
/* global zelvo -- the page's handle for the tests (see web/js/main.js), used inside page.evaluate */
import assert from 'node:assert/strict';
import { until, task } from './harness.mjs';
import {
  SAVED,
  pollOnce,
  saveOnce,
  footer,
  cards,
  card,
  toastState,
  browserScenario,
} from './watch-helpers.mjs';

const CONFLICT = '다른 탭의 변경을 불러왔어요';
const REAPPLY = '내 변경 다시 적용';

const scenario = browserScenario();
const twoTasks = { rev: 4, tasks: [task({ id: 'a', title: 'alpha' }), task({ id: 'b', title: 'beta' })] };
const isDirty = (page) => page.evaluate(() => zelvo.dirty);
const fields = (t) => ({ title: t.title, status: t.status, pri: t.pri, due: t.due, tags: t.tags });

scenario(
  'a conflicting save leaves the tab clean, and the poll keeps following the other tab',
  twoTasks,
  async ({ server, open }) => {
    const first = await open();
    const second = await open();
    await card(first, 'a').locator('.pridot').click();
    assert.equal((await saveOnce(first)).status(), 200);

    await card(second, 'b').locator('.pridot').click();
    assert.equal((await saveOnce(second)).status(), 409);
    await until(async () => (await toastState(second)).msg === CONFLICT, 3000, 'conflict notice');
    assert.deepEqual(await toastState(second), { shown: true, msg: CONFLICT, btn: REAPPLY });
    assert.equal(await footer(second), SAVED, 'the tab shows exactly what the server holds');
    assert.equal(await isDirty(second), false);

    // The other tab goes on; this one follows at its next tick, without any change of its own.
    await first.locator('#add').fill('gamma');
    await first.locator('#add').press('Enter');
    assert.equal((await saveOnce(first)).status(), 200);
    assert.equal(server.readData().rev, 6);
    await pollOnce(second);
    await until(async () => (await cards(second, 'todo')).length === 3, 3000, "the other tab's task adopted");
    assert.deepEqual(
      (await cards(second, 'todo')).map(([, title]) => title),
      ['gamma', 'alpha', 'beta'],
    );
    assert.equal(await footer(second), SAVED);
    // Its own next change is saved on the followed revision.
    await card(second, 'b').locator('.pridot').click();
    assert.equal((await saveOnce(second)).status(), 200);
    assert.deepEqual(
      server.readData().tasks.map((t) => t.pri),
      [0, 1, 1],
    );
  },
);

scenario(
  "applying my changes again merges a dialog edit and a quick add here with the other tab's changes",
  {
    rev: 4,
    tasks: [
      task({ id: 'a', title: 'alpha', tags: ['home'] }),
      task({ id: 'b', title: 'beta' }),
      task({ id: 'c', title: 'gamma' }),
    ],
  },
  async ({ server, open }) => {
    const page = await open();
    // Here: the dialog renames alpha and raises its priority; a quick add; gamma deleted.
    await card(page, 'a').locator('.title').dblclick();
    await page.locator('#edit-title').fill('alpha here');
    await page.locator('#edit-pri').selectOption('3');
    await page.locator('#edit-title').press('Enter');
    await page.locator('#add').fill('new here');
    await page.locator('#add').press('Enter');
    await card(page, 'c').locator('[data-act="del"]').click();
    // There, meanwhile: alpha renamed too and given a due date, beta moved on, a task added.
    const there = [
      task({ id: 'd', title: 'delta there' }),
      task({ id: 'a', title: 'alpha there', due: '2026-04-01', tags: ['home'] }),
      task({ id: 'b', title: 'beta', status: 'doing' }),
      task({ id: 'c', title: 'gamma' }),
    ];
    assert.equal((await server.putDoc(4, there)).status, 200);

    assert.equal((await saveOnce(page)).status(), 409);
    await until(
      async () => (await toastState(page)).btn === REAPPLY,
      3000,
      'conflict notice with its button',
    );
    assert.deepEqual(
      (await cards(page, 'todo')).map(([, title]) => title),
      ['delta there', 'alpha there', 'gamma'],
      'nothing is merged unless asked',
    );
    assert.equal(server.readData().rev, 5);

    await page.locator('#toastbtn').click();
    assert.equal((await saveOnce(page)).status(), 200);
    await until(async () => (await footer(page)) === SAVED, 3000, 'merged list saved');
    const saved = server.readData();
    assert.equal(saved.rev, 6);
    const added = saved.tasks[0];
    assert.equal(added.title, 'new here', 'added here, in its place here: first');
    assert.deepEqual(
      saved.tasks.map((t) => [t.id, fields(t)]),
      [
        [added.id, fields(added)],
        ['d', fields(there[0])],
        ['a', { title: 'alpha here', status: 'todo', pri: 3, due: '2026-04-01', tags: ['home'] }],
        ['b', fields(there[2])],
      ],
      'both sides kept; on the same field this tab wins; gamma, deleted here and untouched there, is gone',
    );
    assert.deepEqual(await cards(page, 'todo'), [
      [added.id, 'new here'],
      ['d', 'delta there'],
      ['a', 'alpha here'],
    ]);
    assert.equal((await toastState(page)).shown, false);
  },
);
