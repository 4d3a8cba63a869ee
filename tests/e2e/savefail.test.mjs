// Saves that do not get through: refusals and silence shown in the footer and a toast, retried
// after server errors but not after refusals of the request itself; a change still waiting for
// its delay when the page is closed; the leave-page question while changes are unconfirmed.
/* global zelvo -- the page's handle for the tests (see web/js/main.js), used inside page.evaluate */
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, until, task } from './harness.mjs';
import {
  SAVING,
  SAVED,
  sleep,
  apiCalls,
  handled,
  trackApi,
  openReady,
  saveOnce,
  footer,
  card,
  toastState,
  closePage,
  browserScenario,
} from './watch-helpers.mjs';

const FAILED = '저장 실패';
const NO_ANSWER = '저장 실패 — 서버가 종료됐을 수 있어요';

const scenario = browserScenario();
const twoTasks = { rev: 4, tasks: [task({ id: 'a', title: 'alpha' }), task({ id: 'b', title: 'beta' })] };
const isDirty = (page) => page.evaluate(() => zelvo.dirty);
const priOf = (page, id) => page.evaluate((i) => zelvo.findTask(i).pri, id);

// Answers the next `count` PUTs with `fail` (a route handler); everything else reaches the server.
async function failPuts(page, fail) {
  const ctl = { count: 0 };
  await page.route('**/api/tasks', (route) => {
    if (route.request().method() !== 'PUT' || ctl.count === 0) return route.continue();
    ctl.count--;
    return fail(route);
  });
  return ctl;
}

const failures = [
  {
    name: "500 with the server's reason",
    retried: true,
    msg: '저장 실패 — disk full',
    fail: (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"disk full"}' }),
  },
  {
    name: '503 with a body that is not JSON',
    retried: true,
    msg: '저장 실패 — 503',
    fail: (r) => r.fulfill({ status: 503, contentType: 'text/html', body: '<h1>busy</h1>' }),
  },
  { name: 'no answer', retried: true, msg: NO_ANSWER, fail: (r) => r.abort('connectionrefused') },
  {
    name: '200 with a body that is not JSON',
    retried: true,
    msg: NO_ANSWER,
    fail: (r) => r.fulfill({ status: 200, contentType: 'application/json', body: 'ok' }),
  },
  {
    name: "400 with the server's reason",
    retried: false,
    msg: '저장 실패 — bad request',
    fail: (r) => r.fulfill({ status: 400, contentType: 'application/json', body: '{"error":"bad request"}' }),
  },
  {
    name: '413 without a reason',
    retried: false,
    msg: '저장 실패 — 413',
    fail: (r) => r.fulfill({ status: 413, contentType: 'application/json', body: '{}' }),
  },
];

scenario(
  'a failed save is shown once, in the footer until a save gets through, and retried only after ' +
    'a server error or no answer',
  twoTasks,
  async ({ server, open }) => {
    for (const c of failures) {
      const page = await open();
      const api = trackApi(page);
      const before = await apiCalls(page);
      const ctl = await failPuts(page, c.fail);
      ctl.count = c.retried ? 2 : 1;
      const pri = ((await priOf(page, 'a')) + 1) % 4;
      await card(page, 'a').locator('.pridot').click();
      assert.equal(await footer(page), SAVING, c.name);
      await page.clock.runFor(300); // an aborted request has no response to wait for
      await until(async () => (await footer(page)) === FAILED, 3000, `${c.name}: failure in the footer`);
      assert.deepEqual(await toastState(page), { shown: true, msg: c.msg, btn: null }, c.name);
      assert.equal(await isDirty(page), true, c.name);
      await page.evaluate(() => zelvo.hideToast());

      if (c.retried) {
        // The first tick retries and fails again, silently; the second gets through.
        await page.clock.runFor(3000);
        await until(() => api.puts().length === 2 && ctl.count === 0, 3000, `${c.name}: first retry`);
        await handled(page, 'PUT', before, 2);
        assert.equal(await footer(page), FAILED, c.name);
        assert.equal((await toastState(page)).shown, false, `${c.name}: one notice per run of failures`);
        await page.clock.runFor(3000);
        await until(async () => (await footer(page)) === SAVED, 3000, `${c.name}: saved by the second retry`);
        assert.equal(api.puts().length, 3, c.name);
        assert.equal(await isDirty(page), false, c.name);
      } else {
        // A retry would be counted when a timer calls fetch, inside the clock step.
        await page.clock.runFor(9000);
        assert.equal(
          (await apiCalls(page)).sent.PUT,
          1,
          `${c.name}: a refused request is not sent again on its own`,
        );
        assert.equal(api.puts().length, 1, c.name);
        assert.equal(await footer(page), FAILED, c.name);
        // The next change sends the whole list again, and it gets through.
        await card(page, 'b').locator('.pridot').click();
        assert.equal((await saveOnce(page)).status(), 200, c.name);
        await until(async () => (await footer(page)) === SAVED, 3000, `${c.name}: saved by the next change`);
        assert.equal((await toastState(page)).shown, false, `${c.name}: nothing more announced`);
      }
      assert.equal(
        server.readData().tasks.find((t) => t.id === 'a').pri,
        pri,
        `${c.name}: the change reached the file`,
      );
    }
  },
);

scenario('a new run of failures after a successful save is announced again', twoTasks, async ({ open }) => {
  const page = await open();
  const ctl = await failPuts(page, (r) =>
    r.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"eio"}' }),
  );
  for (const round of [1, 2]) {
    ctl.count = 1;
    await card(page, 'a').locator('.pridot').click();
    assert.equal((await saveOnce(page)).status(), 500);
    await until(async () => (await toastState(page)).shown, 3000, `round ${round}: failure toast`);
    assert.equal((await toastState(page)).msg, '저장 실패 — eio');
    await page.evaluate(() => zelvo.hideToast());
    await page.clock.runFor(3000);
    await until(async () => (await footer(page)) === SAVED, 3000, `round ${round}: retried and saved`);
  }
});

test('a change made just before the page is closed reaches the server; until then, leaving asks first', async () => {
  const server = await startServer({ initial: twoTasks });
  let page;
  let clean;
  try {
    page = await openReady(scenario.browser(), server);
    const api = trackApi(page);
    const dialogs = [];
    page.on('dialog', (d) => {
      dialogs.push(d.type());
      d.dismiss();
    });

    // Clean: the tab closes without a question. Only the closing of a dirty page is tried on
    // this page; a clean one is tried on a second page.
    clean = await openReady(scenario.browser(), server);
    clean.on('dialog', (d) => {
      dialogs.push('clean: ' + d.type());
      d.dismiss();
    });
    await clean.locator('#add').click(); // a user gesture, which the question needs
    await clean.close({ runBeforeUnload: true });
    await until(() => clean.isClosed(), 3000, 'clean page closed');

    await card(page, 'a').locator('.pridot').click(); // its save delay never runs out on the paused clock
    await page.close({ runBeforeUnload: true });
    await until(() => dialogs.length > 0, 3000, 'leave-page question');
    assert.deepEqual(dialogs, ['beforeunload']);
    // Proves that nothing happens: a page that was going to close anyway would be gone by then.
    await sleep(200);
    assert.equal(page.isClosed(), false, 'staying on the page keeps it');
    assert.equal(api.puts().length, 0, 'the change is still waiting for its delay');

    await page.close();
    await until(() => server.readData().rev === 5, 5000, 'the pending change saved on close');
    assert.deepEqual(
      server.readData().tasks.map((t) => [t.id, t.pri]),
      [
        ['a', 1],
        ['b', 0],
      ],
    );
  } finally {
    await closePage(page);
    await closePage(clean);
    await server.cleanup();
  }
});

// Hides the page as far as its own script can tell: the state it reads and the event it gets.
const hide = (page) =>
  page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });

// A board whose save is well over the 64 KiB that a keepalive request may carry.
const bigBoard = {
  rev: 4,
  tasks: Array.from({ length: 400 }, (_, i) =>
    task({ id: 'k' + i, title: 'task ' + i + ' ' + 'x'.repeat(200) }),
  ),
};

for (const [name, initial, keepalive] of [
  ['small', twoTasks, true],
  ['over the keepalive limit', bigBoard, false],
]) {
  scenario(
    `a change waiting for its delay is sent as soon as the page is hidden (${name})`,
    initial,
    async ({ server, open }) => {
      const page = await open();
      // How the page's requests were made, as fetch was asked for them.
      await page.evaluate(() => {
        const real = window.fetch;
        window.__puts = [];
        window.fetch = (url, opts = {}) => {
          if (opts.method === 'PUT')
            window.__puts.push({ keepalive: !!opts.keepalive, bytes: new Blob([opts.body]).size });
          return real(url, opts);
        };
      });
      const id = initial.tasks[1].id;
      await card(page, id).locator('.pridot').click();
      await hide(page);
      await until(() => server.readData().rev === 5, 3000, 'saved without waiting for the delay');
      assert.equal(server.readData().tasks[1].pri, 1);
      await until(async () => (await footer(page)) === SAVED, 3000, 'footer back on saved');
      const [put] = await page.evaluate(() => window.__puts);
      assert.equal(put.keepalive, keepalive, `sent with keepalive: ${put.bytes} bytes`);
      assert.equal(put.bytes > 65536, !keepalive);
      // Hidden again with nothing waiting: nothing more is sent.
      await hide(page);
      // __puts is written when fetch is called: by the end of the clock step, or never.
      await page.clock.runFor(1000);
      assert.equal((await page.evaluate(() => window.__puts)).length, 1);
    },
  );
}
