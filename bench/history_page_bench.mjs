// The history dialog's figures in headless Chromium against the real server: how long its two
// views take to show, from the click to the first frame with their rows, on a 1,000-task board
// with a long history behind it (every save deletes, adds and changes a few tasks, so the trash
// fills as it would over months). Prints figures only; it never fails on them.
//
//   node bench/history_page_bench.mjs            (server: env ZELVO_BIN, else build/zelvo)
//   BENCH_TASKS=1000 BENCH_HISTORY_SAVES=400 BENCH_OPENS=9 node bench/history_page_bench.mjs
import { mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir, cpus, loadavg } from 'node:os';
import { join } from 'node:path';

import { BIN, launchChromium, fmt, median, startServer, stopServer } from './browser-bench.mjs';

const TASKS = Number(process.env.BENCH_TASKS || 1000);
const SAVES = Number(process.env.BENCH_HISTORY_SAVES || 400);
const OPENS = Number(process.env.BENCH_OPENS || 9);
// What the trash view is asked to take at most, from the click to its first frame.
const TARGET_MS = 200;

let serial = 0;
function newTask() {
  const i = serial++;
  return {
    id: `t${i}`,
    title: `할 일 ${i}: 보고서 초안 검토하고 의견 정리하기`,
    status: ['todo', 'doing', 'done'][i % 3],
    pri: i % 4,
    due: '',
    tags: ['업무', ...(i % 3 === 0 ? ['개인'] : [])],
    subtasks: i % 4 ? [{ id: `s${i}`, title: '하위 작업', done: i % 2 === 0 }] : [],
    createdAt: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString(),
    doneAt: null,
  };
}

// SAVES saves, each deleting three tasks, adding three and renaming one, as a user's day would.
async function buildHistory(url, tasks) {
  let rev = (await (await fetch(url + 'api/tasks')).json()).rev;
  for (let s = 0; s < SAVES; s++) {
    for (let k = 0; k < 3; k++) tasks.splice((s * 37 + k * 101) % tasks.length, 1);
    for (let k = 0; k < 3; k++) tasks.unshift(newTask());
    const t = tasks[(s * 53) % tasks.length];
    t.title = t.title.replace(/ \(\d+\)$/, '') + ` (${s})`;
    const res = await fetch(url + 'api/tasks', { method: 'PUT', body: JSON.stringify({ rev, tasks }) });
    if (!res.ok) throw new Error('save answered ' + res.status);
    rev = (await res.json()).rev;
  }
}

// From a click on `tab` until the first frame after its panel holds `rows`, in the page's clock.
function timeView(page, tab, panel, rows) {
  return page.evaluate(
    ({ tab, panel, rows }) =>
      new Promise((done) => {
        const box = document.querySelector(panel);
        const t0 = performance.now();
        const seen = () => {
          if (!box.querySelector(rows)) return false;
          requestAnimationFrame(() => done(performance.now() - t0));
          return true;
        };
        const obs = new MutationObserver(() => {
          if (seen()) obs.disconnect();
        });
        obs.observe(box, { childList: true, subtree: true });
        document.querySelector(tab).click();
      }),
    { tab, panel, rows },
  );
}

async function main() {
  if (!existsSync(BIN)) {
    console.log(`history page bench: no server binary at ${BIN} (set ZELVO_BIN)`);
    return;
  }
  console.log(
    `machine: ${cpus().length} cores, load ${loadavg()
      .map((x) => x.toFixed(2))
      .join(' ')}; server: ${BIN}`,
  );
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-history-bench-'));
  const browser = await launchChromium();
  const dataPath = join(dir, 'tasks.json');
  const tasks = Array.from({ length: TASKS }, newTask);
  writeFileSync(dataPath, JSON.stringify({ rev: 1, tasks }));
  const { proc, url } = await startServer(dataPath);
  try {
    const t0 = performance.now();
    await buildHistory(url, tasks);
    console.log(`${TASKS}-task board, ${SAVES} saves recorded in ${fmt((performance.now() - t0) / 1000)} s`);
    const versions = (await (await fetch(url + 'api/history')).json()).versions.length;
    const trashBody = await (await fetch(url + 'api/history/deleted')).text();
    const entries = JSON.parse(trashBody).tasks.length;
    // The requests alone, from Node: what the page waits for before it draws anything.
    const alone = async (path) => {
      const xs = [];
      for (let i = 0; i < OPENS; i++) {
        const s0 = performance.now();
        await (await fetch(url + path)).text();
        xs.push(performance.now() - s0);
      }
      return median(xs);
    };
    const listAlone = await alone('api/history');
    const trashAlone = await alone('api/history/deleted');

    const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
    await page.goto(url);
    await page.waitForFunction((n) => document.querySelectorAll('#board .card').length >= n, 100, {
      timeout: 60000,
    });
    const list = [];
    const trash = [];
    list.push(await timeView(page, '#history', '#history-versions', '.histver'));
    for (let i = 0; i < OPENS; i++) {
      trash.push(await timeView(page, '#tab-trash', '#history-trash', '.histrow'));
      list.push(await timeView(page, '#tab-versions', '#history-versions', '.histver'));
    }
    console.log(
      `versions listed: ${versions}; trash: ${entries} tasks, ${(trashBody.length / 1024).toFixed(0)} KB`,
    );
    console.log(`median of ${OPENS}, from the click to the first frame with rows (one request each):`);
    console.log(`  versions view   ${fmt(median(list)).padStart(8)} ms`);
    console.log(
      `  trash view      ${fmt(median(trash)).padStart(8)} ms   (target ${TARGET_MS} ms: ${fmt(median(trash) / TARGET_MS)} of it)`,
    );
    console.log(
      `the requests alone, from Node: GET /api/history ${fmt(listAlone)} ms, /api/history/deleted ${fmt(trashAlone)} ms`,
    );
  } catch (e) {
    console.log('history page bench: ' + (e && e.message ? e.message : e));
  } finally {
    await stopServer(proc);
    await browser.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
