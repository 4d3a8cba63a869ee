// Helpers for the browser tests of the page's traffic and drawing (skeleton, sync, conflict,
// save failure, render): a board opened under watch, with every tasks-API request, policy
// violation and uncaught error recorded; the poll and the save stepped one at a time on the fake
// clock; and the board read back as plain data. The tests of what the user does on the board
// use action-helpers.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openBoard, startServer, sleep, until, apiCalls, handled } from './harness.mjs';

export { sleep, apiCalls, handled };

export const COLUMNS = ['todo', 'doing', 'done'];
export const SAVING = '저장 중…';
export const SAVED = '자동 저장됨';

// Records every request the page makes to the tasks API, with the parsed PUT bodies.
export function trackApi(page) {
  const log = [];
  page.on('request', (r) => {
    if (!new URL(r.url()).pathname.endsWith('/api/tasks')) return;
    const entry = { method: r.method() };
    if (r.method() === 'PUT') {
      entry.body = JSON.parse(r.postData());
      entry.type = r.headers()['content-type'];
      entry.keys = Object.keys(entry.body);
    }
    log.push(entry);
  });
  return {
    puts: () => log.filter((e) => e.method === 'PUT').map((e) => e.body),
    // How each PUT was sent: its content type and the body's keys in order.
    putForms: () => log.filter((e) => e.method === 'PUT').map((e) => [e.type, e.keys]),
    gets: () => log.filter((e) => e.method === 'GET').length,
  };
}

// openBoard with an init script that records, from the very start of the document,
// content-security-policy violations into window.__csp and uncaught exceptions and
// unhandled rejections into window.__errors.
// With `route`, that handler sees every request to the tasks API from the first load on.
// `context` adds options of the browser context (for example a time zone).
// With `noPollWorker`, the poll worker's script is answered 404, so the page polls by itself.
export async function openWatched(
  browser,
  server,
  { route, noPollWorker, context: extra = {}, ...opts } = {},
) {
  const withInit = {
    newContext: async (o) => {
      const context = await browser.newContext({ ...o, ...extra });
      if (route) await context.route('**/api/tasks', route);
      if (noPollWorker) await context.route('**/poll-worker.js', (r) => r.fulfill({ status: 404, body: '' }));
      // openBoard installs the clock at the very moment it then pauses at; the installed
      // clock runs meanwhile, so the pause can land in the past and fail (more than a second
      // can pass between the two calls on a busy machine). Installing it a minute earlier
      // keeps the pause ahead of it; no page timer exists yet to fire in that minute.
      const newPage = context.newPage.bind(context);
      context.newPage = async () => {
        const page = await newPage();
        const install = page.clock.install.bind(page.clock);
        page.clock.install = (o = {}) =>
          install(o.time === undefined ? o : { ...o, time: new Date(new Date(o.time).getTime() - 60000) });
        return page;
      };
      await context.addInitScript(() => {
        window.__csp = [];
        window.__errors = [];
        window.addEventListener('error', (e) => window.__errors.push(String(e.error || e.message)));
        window.addEventListener('unhandledrejection', (e) =>
          window.__errors.push('unhandled: ' + String(e.reason)),
        );
        document.addEventListener('securitypolicyviolation', (e) => {
          window.__csp.push(`${e.violatedDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`);
        });
      });
      return context;
    },
  };
  return openBoard(withInit, server, opts);
}

// The page has rendered once: renderFoot has filled the save status.
export async function loaded(page) {
  await until(async () => (await page.locator('#savestat').textContent()) !== '', 5000, 'first render');
}

// Opens the board, waits for the first render and lets the entrance animations end (the
// `ready` class comes 700 ms after the first load), so that clicks need not wait for them.
export async function openReady(browser, server, opts = {}) {
  const page = await openWatched(browser, server, { clock: new Date('2026-03-10T09:00:00'), ...opts });
  await loaded(page);
  await page.clock.runFor(700);
  await until(() => page.evaluate(() => document.body.classList.contains('ready')), 5000, 'ready');
  return page;
}

export const isApi = (method) => (r) =>
  new URL(r.url()).pathname.endsWith('/api/tasks') && r.request().method() === method;

// Advances the fake clock by one poll interval (any 3000 ms window holds exactly one tick)
// and waits until the page has read and handled the poll's answer: the document, or null for a
// 304 (the board unchanged since the page's last poll).
export async function pollOnce(page) {
  return (await pollAnswer(page)).doc;
}

// As pollOnce, with what went over the wire: the status, the If-None-Match sent and the ETag got.
export async function pollAnswer(page) {
  const before = await apiCalls(page);
  const answer = page.waitForResponse(isApi('GET'));
  await page.clock.runFor(3000);
  const resp = await answer;
  await handled(page, 'GET', before);
  const status = resp.status();
  return {
    status,
    doc: status === 304 ? null : await resp.json(),
    sent: (await resp.request().allHeaders())['if-none-match'],
    etag: (await resp.allHeaders()).etag,
  };
}

// Advances the clock past the save delay and waits until the page has read and handled the
// PUT's answer.
export async function saveOnce(page, ms = 300) {
  const before = await apiCalls(page);
  const answer = page.waitForResponse(isApi('PUT'));
  await page.clock.runFor(ms);
  const resp = await answer;
  await handled(page, 'PUT', before);
  return resp;
}

export function footer(page) {
  return page.locator('#savestat').textContent();
}

// Cards of one column as [id, title] pairs, in screen order.
export function cards(page, status) {
  return page.evaluate(
    (s) =>
      [...document.querySelectorAll(`section.col[data-status="${s}"] .cards > .card`)].map((c) => [
        c.dataset.id,
        c.querySelector('.title').textContent,
      ]),
    status,
  );
}

export function cardIds(page, status) {
  return cards(page, status).then((l) => l.map(([id]) => id));
}

// Per column: count text, card ids and the texts of the placeholder lines.
export function columns(page) {
  return page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll('#board > section.col')].map((col) => [
        col.dataset.status,
        {
          cnt: col.querySelector('.cnt').textContent,
          ids: [...col.querySelectorAll('.cards > .card')].map((c) => c.dataset.id),
          empty: [...col.querySelectorAll('.cards > .empty')].map((e) => e.textContent),
        },
      ]),
    ),
  );
}

export function card(page, id) {
  return page.locator(`.card[data-id="${id}"]`);
}

export function tagbar(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#tagbar .tagchip')].map(
      (c) => (c.classList.contains('on') ? '*' : '') + c.textContent,
    ),
  );
}

export async function toastState(page) {
  return {
    shown: await page.locator('#toast').isVisible(),
    msg: await page.locator('#toastmsg').textContent(),
    btn: (await page.locator('#toastbtn').isVisible()) ? await page.locator('#toastbtn').textContent() : null,
  };
}

// Uncaught exceptions and policy violations seen by the page since it started.
export function pageErrors(page) {
  return page.evaluate(() => [...window.__errors, ...window.__csp]);
}

// Console errors and uncaught exceptions, apart from the browser's own lines about failed
// requests (a 409 or a refused connection is logged that way on purpose by some tests).
export function pageFaults(page) {
  return page.problems.filter((p) => !/^Failed to load resource/.test(p));
}

export async function closePage(page) {
  if (page) await page.context().close();
}

// One browser for the whole test file, launched before its first test and closed after its last,
// and the scenario declarer on it; `scenario.browser()` hands the browser to a test that opens
// pages its own way.
export function browserScenario() {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  const scenario = scenarioOn(() => browser);
  scenario.browser = () => browser;
  return scenario;
}

// Declares a test on a fresh server whose data file starts as `initial`. Every page opened
// through `open` (or handed to `keep`) is closed afterwards and must have thrown nothing.
export function scenarioOn(getBrowser) {
  return (name, initial, fn) =>
    test(name, async () => {
      const server = await startServer({ initial });
      const pages = [];
      const keep = (p) => {
        pages.push(p);
        return p;
      };
      const open = async (opts) => keep(await openReady(getBrowser(), server, opts));
      try {
        await fn({ server, open, keep });
        for (const p of pages) assert.deepEqual(await pageErrors(p), [], 'uncaught errors in the page');
      } finally {
        for (const p of pages) await closePage(p);
        await server.cleanup();
      }
    });
}
