// Helpers for the browser tests of what the user does on the board (editing, keyboard, quick
// add, subtasks, drag and drop, undo, export, theme, accessibility): one browser per test file,
// one server and one browser context per test with the page on a paused fake clock, and the
// user's actions on it (card buttons, drags, the pending save flushed). The tests of the page's
// traffic and drawing use watch-helpers.mjs.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startServer,
  launchBrowser,
  sleep,
  until,
  task,
  recordApiCalls,
  apiCalls,
  animationsEnded,
} from './harness.mjs';

export { sleep, until, task, apiCalls };

// Local time, so "today" on the page is 2026-03-10 whatever the machine's time zone.
export const NOW = new Date('2026-03-10T09:00:00');
export const TODAY = '2026-03-10';

// The keys of a task record as the page writes them, in their order (a repeating task adds
// "repeat" after them).
export const RECORD_KEYS = ['id', 'title', 'status', 'pri', 'due', 'tags', 'subtasks', 'createdAt', 'doneAt'];

// One browser for the whole file.
export function useBrowser() {
  const ctx = { browser: null };
  before(async () => {
    ctx.browser = await launchBrowser();
  });
  after(async () => {
    if (ctx.browser) await ctx.browser.close();
  });
  return ctx;
}

function isPut(r) {
  return r.method() === 'PUT' && new URL(r.url()).pathname === '/api/tasks';
}

// Starts a server holding `tasks` at revision 1 and opens the board on it; both are torn down
// when the test `t` ends. Resolves once the first render has filled the footer.
// `init` is a function run in the page before its own script (e.g. to preset local storage).
export async function boot(t, ctx, tasks = [], { clock = NOW, init, ...opts } = {}) {
  const server = await startServer({ initial: { rev: 1, tasks } });
  t.after(() => server.cleanup());
  const page = await openPaused(ctx.browser, server, { clock, init, ...opts });
  t.after(() => page.context().close());
  // An exception escaping a page handler is a fault whatever the test looks at.
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  t.after(() => assert.deepEqual(page.errors, [], 'uncaught exceptions in the page'));
  page.puts = [];
  page.on('request', (r) => {
    if (isPut(r)) page.puts.push(r.postDataJSON());
  });
  await until(async () => (await page.locator('#savestat').textContent()) !== '', 5000, 'first render');
  // The cards rise into place on the first load, in real time whatever the page's clock says:
  // a point taken from a card still rising would miss it once it has settled.
  await animationsEnded(page, 'the entrance animations');
  return { server, page };
}

// Like harness openBoard, but the clock is installed a minute early and then paused at `clock`:
// installing at `clock` itself lets real time run past it before the pause, which the fake clock
// refuses ("Cannot fast-forward to the past") on a busy machine. `init`, when given, runs in the
// page before its own script.
async function openPaused(
  browser,
  server,
  { clock, init, colorScheme = 'light', viewport, hasTouch = false, isMobile = false },
) {
  const context = await browser.newContext({
    colorScheme,
    viewport: viewport || { width: 1280, height: 800 },
    acceptDownloads: true,
    hasTouch,
    isMobile,
  });
  await context.addInitScript(recordApiCalls);
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  page.problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') page.problems.push(m.text());
  });
  page.on('pageerror', (e) => page.problems.push(String(e)));
  const at = new Date(clock).getTime();
  await page.clock.install({ time: at - 60000 });
  await page.clock.pauseAt(at);
  await page.goto(server.url);
  return page;
}

// Fires the pending 300 ms save and waits for the server's answer; returns the body sent.
export async function flush(page) {
  const answer = page.waitForResponse((r) => isPut(r.request()), { timeout: 5000 });
  await page.clock.runFor(300);
  const r = await answer;
  assert.equal(r.status(), 200, 'save answered ' + r.status());
  await r.finished();
  return r.request().postDataJSON();
}

// Lets timers run for a while and asserts that the page sent no save meanwhile. The page's own
// log counts a save when it calls fetch, inside the timer that the clock step runs: no real time
// has to pass for one to show.
export async function assertNoSave(page, what = 'no save') {
  const before = (await apiCalls(page)).sent.PUT;
  await page.clock.runFor(1000);
  assert.equal((await apiCalls(page)).sent.PUT, before, what);
}

// Waits until every save the page has sent is in `page.puts` and has been answered.
export async function savesSettled(page) {
  await until(
    async () => {
      const { sent, handled } = await apiCalls(page);
      return handled.PUT === sent.PUT && page.puts.length === sent.PUT;
    },
    5000,
    'the saves sent to be answered',
  );
}

// Runs the page's pending animation frames (focusCard restores the focus on the next frame).
export async function frame(page) {
  await page.clock.runFor(40);
}

export function cardById(page, id) {
  return page.locator(`#board .card[data-id="${id}"]`);
}

// One of the card's action-row buttons by its visible label ("+ 하위 작업", "←", "→", "수정", "삭제");
// their accessible names also carry the task's title (see a11y.test.mjs).
export function cardButton(page, id, label) {
  const exact = new RegExp('^' + label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$');
  return cardById(page, id).locator(':scope > .acts > button').filter({ hasText: exact });
}

// The card whose title is exactly `title`.
export function cardByTitle(page, title) {
  return page.locator('#board .card').filter({
    has: page.locator(':scope > .title').getByText(title, { exact: true }),
  });
}

export async function titles(page, status) {
  return page.locator(`#board .col[data-status="${status}"] .cards .card > .title`).allTextContents();
}

export async function columnOf(page, id) {
  return cardById(page, id).evaluate((el) => el.closest('.col').dataset.status);
}

// data-id of the focused element, or null when no card has the focus.
export async function focusedCardId(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    return el && el.classList.contains('card') ? el.dataset.id : null;
  });
}

export async function saveStat(page) {
  return page.locator('#savestat').textContent();
}

// Task records of the data file, keyed by id.
export function dataById(server) {
  const doc = server.readData();
  return Object.fromEntries(doc.tasks.map((t) => [t.id, t]));
}

export function dataIds(server) {
  return server.readData().tasks.map((t) => t.id);
}

// Date inputs created by the due picker (the editor dialog's own date field excluded).
export async function pickerInputs(page) {
  return page.locator('input[type="date"]:not(#edit-due)').count();
}

// A drag with real pointer events: press inside the card's padding (so the press lands on the
// card element, not on one of its controls), move in steps through `points`, release at the last.
// `starts: false` is for a card that must not be picked up: the pointer travels all the same.
export async function dragAlong(page, card, points, { release = true, starts = true } = {}) {
  const box = await card.boundingBox();
  await page.mouse.move(box.x + 5, box.y + 5);
  await page.mouse.down();
  await page.mouse.move(box.x + 15, box.y + 15, { steps: 3 });
  // On a busy machine the browser may start its drag a few moves late; travelling before it has
  // started would release a plain click where the drop was meant to be.
  for (let nudge = 0; starts && !(await card.evaluate((el) => el.classList.contains('dragging'))); nudge++) {
    assert.ok(nudge < 40, 'the drag never started');
    await page.mouse.move(box.x + 15 + (nudge % 2), box.y + 15, { steps: 1 });
    await sleep(50);
  }
  for (const p of points) {
    await page.mouse.move(p.x, p.y, { steps: 12 });
    await page.mouse.move(p.x, p.y + 1, { steps: 2 });
  }
  if (release) await page.mouse.up();
}

export async function dragCardTo(page, card, x, y, opts = {}) {
  await dragAlong(page, card, [{ x, y }], opts);
}

// A touch drag through the devtools protocol: touchStart, a held pause, moves in steps, touchEnd.
export async function touchDrag(page, from, to, { hold = 300 } = {}) {
  const cdp = await page.context().newCDPSession(page);
  const point = (x, y) => [{ x: Math.round(x), y: Math.round(y) }];
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: point(from.x, from.y) });
  if (hold) await page.clock.runFor(hold);
  const steps = 12;
  for (let i = 1; i <= steps; i++) {
    const x = from.x + ((to.x - from.x) * i) / steps;
    const y = from.y + ((to.y - from.y) * i) / steps;
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: point(x, y) });
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
}

// A point just above the vertical centre of `el` (the drop then lands before it).
export async function pointAbove(el) {
  const b = await el.boundingBox();
  return { x: b.x + b.width / 2, y: b.y + 3 };
}

// A point inside the card list of a column, below its last card.
export async function pointAtEnd(page, status) {
  const b = await page.locator(`#board .col[data-status="${status}"] .cards`).boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height - 12 };
}

export function assertIsoNear(value, around, what) {
  assert.match(String(value), /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/, what);
  const d = Date.parse(value) - around.getTime();
  assert.ok(d >= 0 && d < 60000, `${what}: ${value} is not just after ${around.toISOString()}`);
}
