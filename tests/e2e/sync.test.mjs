// The live board against the real server: delayed saves, saves overlapping their own
// answers, conflicts between tabs, the poll, a vanished server, start-up, the toast and
// documents in odd shapes. The page runs on the fake clock; network answers are real.
/* global zelvo -- the page's handle for the tests (see web/js/main.js), used inside page.evaluate */
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, until, task } from './harness.mjs';
import {
  SAVING,
  SAVED,
  apiCalls,
  handled,
  trackApi,
  openWatched,
  openReady,
  loaded,
  isApi,
  pollOnce,
  pollAnswer,
  saveOnce,
  footer,
  cards,
  columns,
  card,
  tagbar,
  toastState,
  pageErrors,
  closePage,
  browserScenario,
} from './watch-helpers.mjs';

const CONFLICT = '다른 탭의 변경을 불러왔어요';
const SAVE_FAILED = '저장 실패 — 서버가 종료됐을 수 있어요';
const LOAD_FAILED = '서버 연결 실패';

const scenario = browserScenario();

function deferred() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

const pri = (page, id) =>
  page.evaluate((i) => {
    const c = document.querySelector(`.card[data-id="${i}"]`);
    return c && ['pri0', 'pri1', 'pri2', 'pri3'].find((k) => c.classList.contains(k));
  }, id);

const twoTasks = { rev: 4, tasks: [task({ id: 'a', title: 'alpha' }), task({ id: 'b', title: 'beta' })] };

scenario(
  'a burst of changes within the save delay makes exactly one PUT',
  twoTasks,
  async ({ server, open }) => {
    const page = await open();
    const api = trackApi(page);
    // Ten clicks, each 250 ms after the last: every click restarts the 300 ms delay.
    for (let i = 0; i < 10; i++) {
      if (i) await page.clock.runFor(250);
      await card(page, 'a').locator('.pridot').click();
    }
    assert.equal(await footer(page), SAVING);
    // A save is counted when the timer calls fetch, inside the clock step: none is due yet.
    await page.clock.runFor(299);
    assert.equal(
      (await apiCalls(page)).sent.PUT,
      0,
      'nothing is sent before 300 ms have passed since the last change',
    );
    const answer = await saveOnce(page, 1);
    assert.equal(answer.status(), 200);
    await page.clock.runFor(1000);
    assert.equal((await apiCalls(page)).sent.PUT, 1, 'one save for the whole run of changes');
    const puts = api.puts();
    assert.equal(puts.length, 1);
    assert.deepEqual(api.putForms(), [['application/json', ['rev', 'tasks']]]);
    assert.equal(puts[0].rev, 4);
    assert.equal(puts[0].tasks[0].pri, 2, 'ten steps through 0..3 from 0 end at 2');
    await until(async () => (await footer(page)) === SAVED, 3000, 'footer back on saved');
    const data = server.readData();
    assert.equal(data.rev, 5);
    assert.deepEqual(
      data.tasks.map((t) => [t.id, t.pri]),
      [
        ['a', 2],
        ['b', 0],
      ],
    );
  },
);

scenario(
  'a change made while a save is in flight goes out afterwards with the new revision',
  twoTasks,
  async ({ server, open }) => {
    const page = await open();
    const api = trackApi(page);
    let held;
    const seen = deferred();
    await page.route('**/api/tasks', async (route) => {
      if (route.request().method() === 'PUT' && !held) {
        held = route;
        seen.resolve();
        return;
      }
      await route.continue();
    });
    await card(page, 'a').locator('.pridot').click();
    await page.clock.runFor(300);
    await seen.promise;
    await card(page, 'b').locator('.pridot').click();
    await card(page, 'b').locator('.pridot').click();
    // The delay runs out several times while the first request is held: no second request.
    await page.clock.runFor(1000);
    assert.equal((await apiCalls(page)).sent.PUT, 1, 'at most one save in flight');

    const before = await apiCalls(page);
    const first = page.waitForResponse(isApi('PUT'));
    await held.continue();
    assert.equal((await (await first).json()).rev, 5);
    await handled(page, 'PUT', before);
    const second = await saveOnce(page, 300);
    assert.equal(second.status(), 200);

    const [one, two] = api.puts();
    assert.equal(one.rev, 4);
    assert.deepEqual(
      one.tasks.map((t) => t.pri),
      [1, 0],
    );
    assert.equal(two.rev, 5, 'the second save names the revision of the first answer');
    assert.deepEqual(
      two.tasks.map((t) => t.pri),
      [1, 2],
    );
    await until(async () => (await footer(page)) === SAVED, 3000, 'footer back on saved');
    const data = server.readData();
    assert.equal(data.rev, 6);
    assert.deepEqual(
      data.tasks.map((t) => t.pri),
      [1, 2],
    );
  },
);

scenario(
  'a change made during a save stays unsaved-looking and is not replaced by a poll',
  twoTasks,
  async ({ server, open }) => {
    const page = await open(); // clock at start + 700; the poll ticks at start + 3000
    const api = trackApi(page);
    let heldPut, heldGet;
    let holdGets = false;
    const putSeen = deferred();
    const getSeen = deferred();
    await page.route('**/api/tasks', async (route) => {
      const method = route.request().method();
      if (method === 'PUT' && !heldPut) {
        heldPut = route;
        putSeen.resolve();
        return;
      }
      if (method === 'GET' && holdGets && !heldGet) {
        heldGet = route;
        getSeen.resolve();
        return;
      }
      await route.continue();
    });
    await card(page, 'a').locator('.pridot').click();
    await page.clock.runFor(300);
    await putSeen.promise;
    await card(page, 'b').locator('.pridot').click(); // made while the first save is in flight
    holdGets = true;
    await page.clock.runFor(2000); // reaches the poll tick; its request is held
    await getSeen.promise;

    const before = await apiCalls(page);
    const first = page.waitForResponse(isApi('PUT'));
    await heldPut.continue();
    assert.equal((await (await first).json()).rev, 5);
    await handled(page, 'PUT', before);
    assert.equal(await footer(page), SAVING, 'the change made during the flight is still unsaved');

    // Another client saves over the first answer; the held poll then brings that revision.
    const other = await server.putDoc(5, [
      task({ id: 'a', title: 'alpha elsewhere' }),
      task({ id: 'b', title: 'beta' }),
    ]);
    assert.equal(other.status, 200);
    const polled = page.waitForResponse(isApi('GET'));
    await heldGet.continue();
    assert.equal((await (await polled).json()).rev, 6);
    await handled(page, 'GET', before);
    assert.deepEqual(
      await cards(page, 'todo'),
      [
        ['a', 'alpha'],
        ['b', 'beta'],
      ],
      'the poll answer is not adopted',
    );
    assert.equal(await pri(page, 'b'), 'pri1');
    assert.equal(await footer(page), SAVING);

    const second = await saveOnce(page, 300);
    const puts = api.puts();
    assert.equal(puts.length, 2);
    assert.equal(puts[1].rev, 5, 'the pending save names the first answer, not the polled revision');
    assert.deepEqual(
      puts[1].tasks.map((t) => [t.title, t.pri]),
      [
        ['alpha', 1],
        ['beta', 1],
      ],
    );
    // The server moved on meanwhile, so this save conflicts and says so.
    assert.equal(second.status(), 409);
    await until(async () => (await toastState(page)).msg === CONFLICT, 3000, 'conflict toast');
    assert.equal(server.readData().rev, 6);
  },
);

scenario(
  "a save that conflicts adopts the other tab's list and tells the user",
  twoTasks,
  async ({ server, open }) => {
    const first = await open();
    const second = await open();
    await card(first, 'a').locator('.pridot').click();
    assert.equal((await saveOnce(first)).status(), 200);

    await card(second, 'b').locator('.pridot').click();
    assert.equal(await pri(second, 'b'), 'pri1');
    assert.equal((await saveOnce(second)).status(), 409);
    await until(async () => (await pri(second, 'a')) === 'pri1', 3000, 'adoption of the other list');
    assert.equal(await pri(second, 'b'), 'pri0', 'the unconfirmed change is dropped');
    assert.deepEqual(await toastState(second), { shown: true, msg: CONFLICT, btn: '내 변경 다시 적용' });
    assert.equal(await footer(second), SAVED, 'after a conflict the page shows what the server holds');
    assert.deepEqual(
      server.readData().tasks.map((t) => t.pri),
      [1, 0],
    );

    // The next change is saved on top of the adopted revision.
    await card(second, 'b').locator('.pridot').click();
    assert.equal((await saveOnce(second)).status(), 200);
    await until(async () => (await footer(second)) === SAVED, 3000, 'footer back on saved');
    const data = server.readData();
    assert.equal(data.rev, 6);
    assert.deepEqual(
      data.tasks.map((t) => t.pri),
      [1, 1],
    );
  },
);

scenario(
  'the poll adopts a newer revision only while clean and not editing',
  twoTasks,
  async ({ server, open }) => {
    const renamed = (title) => [task({ id: 'a', title }), task({ id: 'b', title: 'beta' })];

    // Clean: adopted on the next tick.
    const page = await open();
    assert.equal((await server.putDoc(4, renamed('alpha 2'))).status, 200);
    const doc = await pollOnce(page);
    assert.equal(doc.rev, 5);
    await until(async () => (await cards(page, 'todo'))[0]?.[1] === 'alpha 2', 3000, 'poll adoption');
    assert.equal(await footer(page), SAVED);

    // While an editor is open: not adopted; adopted by the first tick after it closes.
    const editors = [
      {
        name: 'editor dialog',
        open: async () => {
          await card(page, 'b').locator('.title').dblclick();
          await until(() => page.locator('#taskeditor').isVisible(), 3000, 'editor dialog');
        },
        close: async () => {
          await page.locator('#edit-cancel').click();
          await until(async () => !(await page.locator('#taskeditor').isVisible()), 3000, 'editor closed');
        },
      },
      {
        name: 'subtask form',
        open: async () => {
          await card(page, 'b').locator('.acts .subadd').click();
          await until(
            () => page.locator('.card[data-id="b"] form.subtask-editor').isVisible(),
            3000,
            'subtask form',
          );
        },
        close: async () => {
          await page.locator('.card[data-id="b"] form.subtask-editor button[type="button"]').click();
          await until(
            async () => (await page.locator('form.subtask-editor').count()) === 0,
            3000,
            'subtask form closed',
          );
        },
      },
    ];
    let rev = 5;
    for (const [i, editor] of editors.entries()) {
      const before = `alpha ${i + 2}`;
      const after = `alpha ${i + 3}`;
      await editor.open();
      assert.equal((await server.putDoc(rev, renamed(after))).status, 200);
      rev++;
      await pollOnce(page);
      assert.equal((await cards(page, 'todo'))[0][1], before, `not adopted while the ${editor.name} is open`);
      await editor.close();
      await pollOnce(page);
      await until(
        async () => (await cards(page, 'todo'))[0]?.[1] === after,
        3000,
        `adoption after the ${editor.name} closed`,
      );
      assert.equal(await footer(page), SAVED, `closing the ${editor.name} unchanged saves nothing`);
    }
  },
);

// An unchanged board costs a 304 that the page does not parse; a board changed by another tab,
// by the page's own save or while the page could not take it is brought whole and adopted. The
// same whether the poll runs in the poll worker or, where its script cannot load, in the page.
for (const way of [
  { name: 'in the poll worker', noPollWorker: false },
  { name: 'by the page itself when its worker cannot load', noPollWorker: true },
])
  scenario(
    `polls of an unchanged board get 304 and parse nothing, and still bring every change (${way.name})`,
    twoTasks,
    async ({ server, open }) => {
      const page = await open({ noPollWorker: way.noPollWorker });
      const parsed = async () => (await apiCalls(page)).parsed.GET;
      const first = await pollAnswer(page);
      assert.equal(first.status, 200, 'the first poll has no board to name');
      assert.equal(first.doc.rev, 4);
      const unchanged = async (tag, what) => {
        const before = await parsed();
        const answer = await pollAnswer(page);
        assert.equal(answer.status, 304, what);
        assert.equal(answer.sent, tag, what);
        assert.equal(await parsed(), before, `a 304 is not parsed (${what})`);
      };
      await unchanged(first.etag, 'nothing changed');

      // Another tab saves: the next poll brings it whole, and its tag is held from then on.
      const other = await open();
      await card(other, 'a').locator('.pridot').click();
      assert.equal((await saveOnce(other)).status(), 200);
      const changed = await pollAnswer(page);
      assert.equal(changed.status, 200);
      assert.equal(changed.sent, first.etag);
      assert.equal(changed.doc.rev, 5);
      await until(async () => (await pri(page, 'a')) === 'pri1', 3000, "the other tab's change");
      await unchanged(changed.etag, 'after adopting');

      // The page's own save asks for the short answer, and the board it made is not a 304 of the
      // one before.
      await card(page, 'b').locator('.pridot').click();
      const saved = await saveOnce(page);
      assert.equal((await saved.request().allHeaders()).prefer, 'return=minimal');
      assert.deepEqual(await saved.json(), { rev: 6 });
      assert.equal(await footer(page), SAVED);
      const own = await pollAnswer(page);
      assert.equal(own.status, 200, 'the held tag is of the board before the save');
      assert.equal(own.doc.rev, 6);
      await unchanged(own.etag, 'after its own save');

      // A board the poll brought while an editor was open is not held: the poll after the editor
      // closes brings it again instead of a 304, and adopts it.
      await card(page, 'a').locator('.title').dblclick();
      await until(() => page.locator('#taskeditor').isVisible(), 3000, 'editor dialog');
      const renamed = [task({ id: 'a', title: 'alpha 2', pri: 1 }), task({ id: 'b', title: 'beta', pri: 1 })];
      assert.equal((await server.putDoc(6, renamed)).status, 200);
      const skipped = await pollAnswer(page);
      assert.equal(skipped.status, 200);
      assert.equal((await cards(page, 'todo'))[0][1], 'alpha', 'not adopted while editing');
      await page.locator('#edit-cancel').click();
      await until(async () => !(await page.locator('#taskeditor').isVisible()), 3000, 'editor closed');
      const taken = await pollAnswer(page);
      assert.equal(taken.status, 200, 'a 304 here would skip the change for good');
      assert.equal(taken.sent, undefined);
      await until(
        async () => (await cards(page, 'todo'))[0]?.[1] === 'alpha 2',
        3000,
        'adopted after the editor',
      );
      await unchanged(taken.etag, 'after the skipped change was adopted');
      const calls = await apiCalls(page);
      const viaWorker = calls.viaWorker.GET;
      const byPage = calls.sent.GET - viaWorker;
      if (way.noPollWorker) {
        // The first poll starts the worker, whose failure hands that poll back to the page;
        // every later one the page makes itself.
        assert.equal(viaWorker, 1, 'only the first poll was given to the worker');
        assert.ok(byPage >= 8, `polls made by the page itself: ${byPage}`);
      } else {
        assert.ok(viaWorker >= 8, `the polls ran in the worker (${viaWorker})`);
      }
    },
  );

scenario('the poll does not adopt while a change waits to be saved', twoTasks, async ({ server, open }) => {
  const page = await open(); // clock at start + 700
  const api = trackApi(page);
  assert.equal(
    (await server.putDoc(4, [task({ id: 'a', title: 'alpha 2' }), task({ id: 'b', title: 'beta' })])).status,
    200,
  );
  await page.clock.runFor(2200); // start + 2900, just before the poll tick
  await card(page, 'b').locator('.pridot').click(); // its save is due at start + 3200
  const before = await apiCalls(page);
  const answer = page.waitForResponse(isApi('GET'));
  await page.clock.runFor(100);
  assert.equal((await (await answer).json()).rev, 5);
  await handled(page, 'GET', before);
  assert.equal((await cards(page, 'todo'))[0][1], 'alpha', 'not adopted while dirty');
  // The save still names the page's own revision: the polled one was never taken over.
  const saved = await saveOnce(page, 200);
  assert.equal(api.puts()[0].rev, 4);
  assert.equal(saved.status(), 409);
  await until(async () => (await cards(page, 'todo'))[0]?.[1] === 'alpha 2', 3000, 'conflict adoption');
});

const START = new Date('2026-03-10T09:00:00');
const isReady = (page) => page.evaluate(() => document.body.classList.contains('ready'));

// Fails only the first request to the tasks API with `fail`; later ones reach the server.
function failFirst(fail) {
  let done = false;
  return async (route) => {
    if (done) return route.continue();
    done = true;
    return fail(route);
  };
}

// Holds the first request to the tasks API until `release` is called.
function holdFirst() {
  const seen = deferred();
  let held;
  return {
    seen: seen.promise,
    release: () => held.continue(),
    route: (route) => {
      if (held) return route.continue();
      held = route;
      seen.resolve();
    },
  };
}

scenario(
  'a failed first load says so, renders nothing and never sets ready',
  twoTasks,
  async ({ server, keep }) => {
    const cases = [
      // The page itself came from the server, which is gone before its first API call.
      {
        name: 'server stopped',
        fail: async (route) => {
          await server.stop();
          await route.continue();
        },
      },
      {
        name: 'body not JSON',
        fail: (route) => route.fulfill({ status: 200, contentType: 'application/json', body: 'oops' }),
      },
    ];
    for (const c of cases.reverse()) {
      // the stopping case last: it ends the server
      const page = keep(
        await openWatched(scenario.browser(), server, { clock: START, route: failFirst(c.fail) }),
      );
      await until(
        async () => (await toastState(page)).msg === LOAD_FAILED,
        5000,
        `${c.name}: load failure toast`,
      );
      assert.deepEqual(await toastState(page), { shown: true, msg: LOAD_FAILED, btn: null }, c.name);
      // Only timers could set ready or draw now, and they run inside the clock step.
      await page.clock.runFor(2000);
      assert.equal(await isReady(page), false, c.name);
      assert.equal(await footer(page), '', `${c.name}: nothing rendered`);
      assert.deepEqual(
        await columns(page),
        {
          todo: { cnt: '', ids: [], empty: [] },
          doing: { cnt: '', ids: [], empty: [] },
          done: { cnt: '', ids: [], empty: [] },
        },
        c.name,
      );
      if (c.name === 'body not JSON') {
        // The poll keeps trying and adopts the first good answer; ready still never comes.
        await pollOnce(page);
        await until(async () => (await cards(page, 'todo')).length === 2, 3000, 'adoption by the poll');
        await page.clock.runFor(1000);
        assert.equal(await isReady(page), false, 'ready belongs to the first load only');
      }
    }
  },
);

scenario(
  'a save to a stopped server shows the failure toast and in the footer',
  twoTasks,
  async ({ server, open }) => {
    const page = await open();
    await server.stop();
    const failed = page.waitForEvent('requestfailed', (r) => r.method() === 'PUT');
    await card(page, 'a').locator('.pridot').click();
    await page.clock.runFor(300);
    await failed;
    await until(async () => (await toastState(page)).msg === SAVE_FAILED, 3000, 'save failure toast');
    assert.deepEqual(await toastState(page), { shown: true, msg: SAVE_FAILED, btn: null });
    assert.equal(await footer(page), '저장 실패');
    // The poll fails silently: the message stays, nothing else is announced.
    const before = await apiCalls(page);
    await page.clock.runFor(3000);
    await handled(page, 'GET', before);
    assert.equal((await toastState(page)).msg, SAVE_FAILED);
    assert.equal(await pri(page, 'a'), 'pri1', 'the page keeps working on its own copy');
  },
);

scenario(
  'a save refused with another status is shown, is not retried, and keeps the change from the poll',
  twoTasks,
  async ({ server, open }) => {
    const page = await open();
    const api = trackApi(page);
    await page.route('**/api/tasks', (route) =>
      route.request().method() === 'PUT'
        ? route.fulfill({
            status: 400,
            contentType: 'text/plain; charset=utf-8',
            body: '{"error":"bad request"}\n',
          })
        : route.continue(),
    );
    await card(page, 'a').locator('.pridot').click();
    assert.equal((await saveOnce(page)).status(), 400);
    await until(async () => (await toastState(page)).shown, 3000, 'failure toast');
    assert.equal((await toastState(page)).msg, '저장 실패 — bad request');
    // Another client moves the board on; two polls bring its revision.
    assert.equal(
      (await server.putDoc(4, [task({ id: 'a', title: 'alpha 2' }), task({ id: 'b', title: 'beta' })]))
        .status,
      200,
    );
    const before = await apiCalls(page);
    await page.clock.runFor(6000); // two polls; a retry would have gone out long before
    await handled(page, 'GET', before, 2);
    assert.equal((await apiCalls(page)).sent.PUT, 1);
    assert.equal(api.puts().length, 1);
    assert.equal(await footer(page), '저장 실패');
    assert.equal(await pri(page, 'a'), 'pri1', 'the poll does not adopt over the unsaved change');
    assert.equal((await cards(page, 'todo'))[0][1], 'alpha');
    assert.equal(server.readData().rev, 5);
  },
);

scenario(
  'ready comes 700 ms after the first adoption, not after the start',
  twoTasks,
  async ({ server, keep }) => {
    const hold = holdFirst();
    const page = keep(await openWatched(scenario.browser(), server, { clock: START, route: hold.route }));
    await hold.seen;
    // The first load is still out; only a timer could set ready, inside the clock step.
    await page.clock.runFor(1000);
    assert.equal(await isReady(page), false);
    assert.equal(await footer(page), '', 'nothing is rendered before the first load');
    await hold.release();
    await loaded(page);
    await page.clock.runFor(650);
    assert.equal(await isReady(page), false, 'not yet 700 ms after the adoption');
    await page.clock.runFor(50);
    await until(() => isReady(page), 3000, 'ready class');
  },
);

test('a corrupt data file is announced at start-up, before the board loads', async () => {
  const server = await startServer({ initial: '{"rev": 3, "tasks": [' });
  const notice = /^데이터 파일이 손상되어 tasks\.json\.corrupt-\d{8}-\d{6} 로 옮겨두고 새로 시작합니다$/;
  const pages = [];
  try {
    const hold = holdFirst();
    const page = await openWatched(scenario.browser(), server, { clock: START, route: hold.route });
    pages.push(page);
    await hold.seen;
    await until(async () => (await toastState(page)).shown, 3000, 'notice toast');
    const shown = await toastState(page);
    assert.match(shown.msg, notice);
    assert.equal(shown.btn, null);
    assert.equal(await footer(page), '', 'the notice comes before the first load answers');
    await hold.release();
    await loaded(page);
    assert.deepEqual((await columns(page)).todo, { cnt: '0', ids: [], empty: ['할 일을 추가하세요'] });
    assert.match((await toastState(page)).msg, notice, 'the notice stays after the load');
    assert.deepEqual(await pageErrors(page), []);

    // When the first load fails as well, its message replaces the notice.
    const failing = await openWatched(scenario.browser(), server, {
      clock: START,
      route: failFirst(async (route) => {
        await server.stop();
        await route.continue();
      }),
    });
    pages.push(failing);
    await until(
      async () => (await toastState(failing)).msg === LOAD_FAILED,
      5000,
      'load failure replaces the notice',
    );
  } finally {
    for (const p of pages) await closePage(p);
    await server.cleanup();
  }
});

scenario(
  'the toast hides 8000 ms after the latest message and follows its button rules',
  twoTasks,
  async ({ open }) => {
    const page = await open();
    assert.equal((await toastState(page)).shown, false, 'hidden until something is said');
    await page.evaluate(() => {
      window.__acts = [];
      zelvo.toast('첫째', '하나', () => window.__acts.push(1));
      zelvo.toast('둘째', '되돌리기', () => window.__acts.push(2));
    });
    assert.deepEqual(await toastState(page), { shown: true, msg: '둘째', btn: '되돌리기' });
    await page.locator('#toastbtn').click();
    assert.deepEqual(
      await page.evaluate(() => window.__acts),
      [2],
      'the latest action replaces the earlier one',
    );
    // The notice stays while the pointer rests on it or the focus is in it: leave it alone.
    await page.mouse.move(5, 5);
    await page.evaluate(() => document.activeElement.blur());

    await page.clock.runFor(5000);
    await page.evaluate(() => zelvo.toast('셋째'));
    assert.deepEqual(
      await toastState(page),
      { shown: true, msg: '셋째', btn: null },
      'a message without a button drops it',
    );
    await page.clock.runFor(7999);
    assert.equal((await toastState(page)).shown, true, 'the new message restarted the timer');
    await page.clock.runFor(1);
    assert.equal((await toastState(page)).shown, false);
  },
);

test('documents with malformed task lists give an empty board', async () => {
  const server = await startServer({ initial: { rev: 1, tasks: [] } });
  let page;
  try {
    let rev = 1;
    for (const tasks of [null, { id: 'x', title: 'not a list' }, 7, 'text']) {
      const put = await server.putDoc(rev, tasks);
      assert.equal(put.status, 200);
      rev = put.body.rev;
      page = await openReady(scenario.browser(), server);
      const cols = await columns(page);
      assert.deepEqual(
        cols,
        {
          todo: { cnt: '0', ids: [], empty: ['할 일을 추가하세요'] },
          doing: { cnt: '0', ids: [], empty: ['카드를 끌어다 놓으세요'] },
          done: { cnt: '0', ids: [], empty: ['카드를 끌어다 놓으세요'] },
        },
        JSON.stringify(tasks),
      );
      assert.equal((await toastState(page)).shown, false, JSON.stringify(tasks));
      assert.equal(await footer(page), SAVED);
      assert.deepEqual(await pageErrors(page), [], JSON.stringify(tasks));
      await closePage(page);
      page = null;
    }
  } finally {
    await closePage(page);
    await server.cleanup();
  }
});

scenario(
  'malformed entries are repaired or dropped, and the next save carries the result',
  {
    rev: 2,
    tasks: [
      task({ id: 'v1', title: 'plain' }),
      { title: 'no id', status: 'todo' },
      { id: 'no-title', status: 'todo' },
      { id: 'empty-title', title: '', status: 'todo' },
      'a string',
      42,
      null,
      ['an', 'array'],
      { ...task({ id: 'ext', title: 'extra fields' }), custom: { keep: [1, 2] }, note: 'kept' },
      task({
        id: 'sub',
        title: 'subtasks',
        subtasks: [
          '  word  ',
          { id: 7, title: ' t ', done: 1, extra: 'z' },
          { id: 'blank', title: '   ' },
          null,
          5,
          { id: 's3', title: 'ok' },
        ],
      }),
      { id: 'min', title: 'minimal', status: 'todo' },
      { id: 'num', title: 42, status: 'doing', tags: 'not-a-list', subtasks: 'nope' },
      task({ id: 'arch', title: 'archived', status: 'archived', tags: ['ghost'] }),
    ],
  },
  async ({ server, open }) => {
    const page = await open();
    assert.deepEqual(
      (await cards(page, 'todo')).map(([id]) => id),
      ['v1', 'ext', 'sub', 'min'],
    );
    assert.deepEqual(await cards(page, 'doing'), [['num', '42']]);
    assert.deepEqual(await cards(page, 'done'), []);
    assert.deepEqual(await tagbar(page), ['#ghost'], 'a task outside the columns still lends its tags');
    assert.equal((await columns(page)).todo.cnt, '4');
    assert.deepEqual(await page.locator('.card[data-id="sub"] .subtask-title').allTextContents(), [
      'word',
      't',
      'ok',
    ]);

    await card(page, 'v1').locator('.pridot').click();
    assert.equal((await saveOnce(page)).status(), 200);
    const saved = server.readData().tasks;
    assert.deepEqual(
      saved.map((t) => t.id),
      ['v1', 'ext', 'sub', 'min', 'num', 'arch'],
    );
    const byId = Object.fromEntries(saved.map((t) => [t.id, t]));
    assert.equal(byId.v1.pri, 1);
    assert.deepEqual(byId.ext.custom, { keep: [1, 2] });
    assert.equal(byId.ext.note, 'kept');
    const subs = byId.sub.subtasks;
    assert.equal(subs.length, 3);
    assert.deepEqual(
      subs.map((s) => Object.keys(s)),
      [
        ['id', 'title', 'done'],
        ['id', 'title', 'done'],
        ['id', 'title', 'done'],
      ],
    );
    assert.equal(typeof subs[0].id, 'string');
    assert.ok(subs[0].id.length > 0);
    assert.deepEqual([subs[0].title, subs[0].done], ['word', false]);
    assert.deepEqual(subs[1], { id: '7', title: 't', done: true });
    assert.deepEqual(subs[2], { id: 's3', title: 'ok', done: false });
    assert.deepEqual(
      Object.keys(byId.min),
      ['id', 'title', 'status', 'tags', 'subtasks'],
      'missing lists are appended at the end, nothing else is added',
    );
    assert.deepEqual([byId.num.title, byId.num.tags, byId.num.subtasks], [42, [], []]);
    assert.deepEqual(
      byId.arch,
      task({ id: 'arch', title: 'archived', status: 'archived', tags: ['ghost'] }),
      'an unknown status is saved back unchanged',
    );
  },
);
