// Shared fixtures of the browser tests: the real server binary on a free port with a temporary
// data file, and Debian's chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, mkdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const BIN = process.env.ZELVO_BIN || resolve(here, '../../build/zelvo');
export const ARTIFACTS = process.env.ZELVO_ARTIFACTS || resolve(here, '../../build/e2e-artifacts');

// Starts the server. `initial` (object or string) is written to the data file first.
export async function startServer({ initial, args = [], env = {} } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-e2e-'));
  const dataPath = join(dir, 'tasks.json');
  if (initial !== undefined) {
    writeFileSync(dataPath, typeof initial === 'string' ? initial : JSON.stringify(initial));
  }
  const proc = spawn(BIN, ['-no-browser', '-port', '0', '-data', dataPath, ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => {
    stderr += d;
  });
  const url = await new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error('server did not print its URL; stderr: ' + stderr)), 10000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /^zelvo: (http:\/\/127\.0\.0\.1:\d+\/) · 데이터: .*\n/m.exec(out);
      if (m) {
        clearTimeout(timer);
        ok(m[1]);
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`server exited ${code}: ${stderr}`));
    });
  });
  const server = {
    url,
    dataPath,
    dir,
    proc,
    get stderr() {
      return stderr;
    },
    // The data file as parsed JSON, or null when it does not exist yet.
    readData() {
      return existsSync(dataPath) ? JSON.parse(readFileSync(dataPath, 'utf8')) : null;
    },
    async getDoc() {
      return (await fetch(url + 'api/tasks')).json();
    },
    async putDoc(rev, tasks) {
      const r = await fetch(url + 'api/tasks', { method: 'PUT', body: JSON.stringify({ rev, tasks }) });
      return { status: r.status, body: await r.json() };
    },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        const gone = new Promise((ok) => proc.once('exit', ok));
        proc.kill('SIGKILL');
        await gone;
      }
    },
    async cleanup() {
      await server.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
  return server;
}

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

// Waits until `fn` returns a truthy value (polling), or throws after `ms`.
export async function until(fn, ms = 5000, what = 'condition') {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 25));
  }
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
