// Shared fixtures of the browser tests: Debian's chromium driven by playwright-core, on the real
// server that every Node test starts the same way (tests/support/server.mjs).
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { REPO, until } from '../support/server.mjs';

export { BIN, startServer, sleep, until } from '../support/server.mjs';
export const ARTIFACTS = process.env.ZELVO_ARTIFACTS || resolve(REPO, 'build/e2e-artifacts');

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Opens the board in a new context. With `clock` (a Date or time value) the page runs on
// Playwright's fake clock, paused at that moment before the page loads; advance it with
// page.clock.runFor(ms). Console errors and policy violations are collected in page.problems.
export async function openBoard(browser, server, { clock, colorScheme = 'light', viewport, path = '' } = {}) {
  const context = await browser.newContext({
    colorScheme,
    viewport: viewport || { width: 1280, height: 800 },
    acceptDownloads: true,
  });
  await context.addInitScript(recordApiCalls);
  const page = await context.newPage();
  page.problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') page.problems.push(m.text());
  });
  page.on('pageerror', (e) => page.problems.push(String(e)));
  if (clock !== undefined) {
    // The installed clock runs until the pause: start it a minute early, so that on a busy
    // machine the pause never lands in the past.
    const at = new Date(clock).getTime();
    await page.clock.install({ time: at - 60000 });
    await page.clock.pauseAt(at);
  }
  await page.goto(server.url + path);
  return page;
}

// An init script: the page's own log of its calls to the tasks API, in window.__api. `sent`
// counts the requests of each method when fetch is called, so a request made by a timer shows as
// soon as the clock step that ran the timer returns. `handled` counts the requests whose outcome
// has reached the page: the answer's body parsed (or found unparsable), a 304 (which has no body
// to parse) received, or the request failed. The page deals with that outcome in the same task,
// so once the count is seen from outside, its handling (adopting, drawing, the footer, the toast)
// is over. `parsed` counts the answers whose body the page parsed. The poll's GETs go through the
// poll worker: a message to it counts as sent, and its answer as handled (and as parsed when it
// carries a board), since the page deals with the answer in the task of that message.
export function recordApiCalls() {
  const calls = {
    sent: { GET: 0, PUT: 0 },
    handled: { GET: 0, PUT: 0 },
    parsed: { GET: 0, PUT: 0 },
    viaWorker: { GET: 0 },
  };
  const count = (what, method) => {
    what[method] = (what[method] ?? 0) + 1;
  };
  window.__api = calls;
  const methodOf = new WeakMap();
  const fetchOf = window.fetch;
  window.fetch = function (input, init) {
    const url = new URL(input instanceof Request ? input.url : String(input), location.href);
    const method = (init?.method ?? (input instanceof Request ? input.method : 'GET')).toUpperCase();
    const answer = fetchOf.call(this, input, init);
    if (url.pathname !== '/api/tasks') return answer;
    count(calls.sent, method);
    return answer.then(
      (res) => {
        methodOf.set(res, method);
        if (res.status === 304) count(calls.handled, method);
        return res;
      },
      (e) => {
        count(calls.handled, method);
        throw e;
      },
    );
  };
  const jsonOf = Response.prototype.json;
  Response.prototype.json = function () {
    const method = methodOf.get(this);
    const body = jsonOf.call(this);
    if (!method) return body;
    count(calls.parsed, method);
    return body.then(
      (v) => {
        count(calls.handled, method);
        return v;
      },
      (e) => {
        count(calls.handled, method);
        throw e;
      },
    );
  };
  const WorkerOf = window.Worker;
  window.Worker = function (url, options) {
    const worker = new WorkerOf(url, options);
    if (new URL(String(url), location.href).pathname !== '/poll-worker.js') return worker;
    const post = worker.postMessage.bind(worker);
    let open = 0;
    worker.postMessage = (message, ...rest) => {
      open++;
      count(calls.sent, 'GET');
      count(calls.viaWorker, 'GET');
      return post(message, ...rest);
    };
    worker.addEventListener('message', ({ data }) => {
      open--;
      if (!data.unchanged && data.failed === undefined) count(calls.parsed, 'GET');
      count(calls.handled, 'GET');
    });
    // A worker that fails hands what it was asked back to the page, which asks the server
    // itself: counted from then on as the page's own requests.
    worker.addEventListener('error', () => {
      for (; open > 0; open--) count(calls.handled, 'GET');
    });
    return worker;
  };
  window.Worker.prototype = WorkerOf.prototype;
}

// The page's tasks-API log (see recordApiCalls).
export function apiCalls(page) {
  return page.evaluate(() => window.__api);
}

// Waits until the page has handled `n` more outcomes of `method` requests than `before` (an
// earlier apiCalls) counted.
export async function handled(page, method, before, n = 1) {
  await until(
    async () => (await apiCalls(page)).handled[method] >= before.handled[method] + n,
    5000,
    `the page to handle ${n} more ${method} answer(s)`,
  );
}

export function artifactPath(name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  return join(ARTIFACTS, name);
}

// A task record as the page writes it.
export function task(fields) {
  return {
    id: fields.id,
    title: fields.title,
    status: fields.status || 'todo',
    pri: fields.pri || 0,
    due: fields.due || '',
    tags: fields.tags || [],
    subtasks: fields.subtasks || [],
    createdAt: fields.createdAt || '2026-01-01T00:00:00.000Z',
    doneAt: fields.doneAt ?? null,
    ...fields,
  };
}

// Waits until every animation that ends has ended (the pulse of the "doing" dot never does):
// boxes and pixels are taken at rest, not in an entrance or a press's shrink.
export async function animationsEnded(page, what = 'the animations to end') {
  await until(
    () =>
      page.evaluate(() =>
        document
          .getAnimations()
          .every((a) => a.playState === 'finished' || a.effect.getTiming().iterations === Infinity),
      ),
    5000,
    what,
  );
}
