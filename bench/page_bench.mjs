// Board page figures in headless Chromium against the real server: the time of one full render()
// and the time from a change on a card to the answer of the PUT that saves it, for boards of
// 200, 1,000 and 5,000 tasks. Prints figures only; it never fails on them.
//
//   node bench/page_bench.mjs            (server: env ZELVO_BIN, else build/zelvo)
//   BENCH_SIZES=200,1000 BENCH_RENDERS=30 BENCH_SAVES=15 node bench/page_bench.mjs
/* global render -- the page's own function, timed inside page.evaluate */
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir, cpus, loadavg } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..');
const { chromium } = await import(resolve(repo, 'tests/e2e/node_modules/playwright-core/index.mjs'));

const BIN = process.env.ZELVO_BIN || resolve(repo, 'build/zelvo');
const SIZES = (process.env.BENCH_SIZES || '200,1000,5000').split(',').map(Number);
const RENDERS = Number(process.env.BENCH_RENDERS || 30);
const SAVES = Number(process.env.BENCH_SAVES || 15);

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}
const fmt = (x) => x.toFixed(2);

// A board of n tasks spread over the columns like a used board: most to do and doing, a third
// done, a mix of priorities, due dates, tags and checklists.
function board(n) {
  const statuses = ['todo', 'doing', 'done'];
  const tags = ['업무', '개인', '공부', '집', '건강', 'urgent', 'later'];
  const today = new Date();
  const day = (k) => {
    const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() + k);
    return (
      d.getFullYear() +
      '-' +
      String(d.getMonth() + 1).padStart(2, '0') +
      '-' +
      String(d.getDate()).padStart(2, '0')
    );
  };
  const out = [];
  for (let i = 0; i < n; i++) {
    const status = statuses[i % 3];
    const subtasks = [];
    for (let k = 0; k < i % 4; k++)
      subtasks.push({ id: `s${i}-${k}`, title: `하위 작업 ${k + 1}`, done: k % 2 === 0 });
    out.push({
      id: `t${i}`,
      title: `할 일 ${i}: 보고서 초안 검토하고 의견 정리하기`,
      status,
      pri: i % 4,
      due: i % 5 === 0 ? '' : day((i % 21) - 7),
      tags: [tags[i % tags.length], ...(i % 3 === 0 ? [tags[(i + 3) % tags.length]] : [])],
      subtasks,
      createdAt: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString(),
      doneAt: status === 'done' ? new Date(Date.UTC(2026, 1, 1, 0, 0, i)).toISOString() : null,
    });
  }
  return out;
}

async function startServer(dataPath) {
  const proc = spawn(BIN, ['-no-browser', '-port', '0', '-data', dataPath], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const url = await new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error('server printed no URL')), 10000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /(http:\/\/127\.0\.0\.1:\d+\/)/.exec(out);
      if (m) {
        clearTimeout(timer);
        ok(m[1]);
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      fail(new Error('server exited with ' + code));
    });
  });
  return { proc, url };
}

async function stopServer(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const gone = new Promise((ok) => proc.once('exit', ok));
  proc.kill('SIGTERM');
  await gone;
}

// Times `runs` calls of render() inside the page: the script alone, and the script followed by
// the style and layout pass that the browser would run before the next frame.
async function renderTimes(page, runs) {
  return page.evaluate((runs) => {
    const script = [];
    const withLayout = [];
    for (let i = 0; i < runs + 3; i++) {
      const t0 = performance.now();
      render();
      const t1 = performance.now();
      void document.body.offsetHeight;
      const t2 = performance.now();
      if (i >= 3) {
        // the first runs warm up the JIT
        script.push(t1 - t0);
        withLayout.push(t2 - t0);
      }
    }
    return { script, withLayout };
  }, runs);
}

// One change through the page (a click on the first card's priority dot) until the footer reports
// the save as confirmed, which happens when the PUT's answer has been handled.
async function saveTimes(page, runs) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const ms = await page.evaluate(
      () =>
        new Promise((done) => {
          const stat = document.querySelector('#savestat');
          const dot = document.querySelector('#board .card .pridot');
          const t0 = performance.now();
          const obs = new MutationObserver(() => {
            if (stat.textContent === '자동 저장됨') {
              obs.disconnect();
              done(performance.now() - t0);
            }
          });
          obs.observe(stat, { childList: true, characterData: true, subtree: true });
          dot.click();
        }),
    );
    times.push(ms);
  }
  return times;
}

async function main() {
  if (!existsSync(BIN)) {
    console.log(`page bench: no server binary at ${BIN} (set ZELVO_BIN)`);
    return;
  }
  console.log(
    `machine: ${cpus().length} cores, ${cpus()[0]?.model || '?'}, load ${loadavg()
      .map((x) => x.toFixed(2))
      .join(' ')}`,
  );
  console.log(`server: ${BIN}`);
  console.log(
    `render: median of ${RENDERS} calls after 3 warm-up calls; save: median of ${SAVES} priority-dot clicks`,
  );
  console.log('(a save waits 300 ms by design before its PUT is sent; "after the delay" subtracts it)');
  console.log('');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
    ],
  });
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-page-bench-'));
  try {
    console.log(
      'tasks   cards  elements   render ms   render+layout ms   change→PUT answer ms   after the delay ms   PUT body KB',
    );
    for (const n of SIZES) {
      const dataPath = join(dir, `tasks-${n}.json`);
      const tasks = board(n);
      writeFileSync(dataPath, JSON.stringify({ rev: 1, tasks }));
      const { proc, url } = await startServer(dataPath);
      try {
        const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
        const page = await context.newPage();
        await page.goto(url);
        await page.waitForFunction((n) => typeof tasks !== 'undefined' && tasks.length === n, n, {
          timeout: 60000,
        });
        const cards = await page.evaluate(() => document.querySelectorAll('#board .card').length);
        if (n === SIZES[0]) {
          // The machine's pace, to read the other figures against: plain element creation.
          const ref = await page.evaluate(() => {
            const xs = [];
            for (let r = 0; r < 9; r++) {
              const t0 = performance.now();
              const f = document.createDocumentFragment();
              for (let i = 0; i < 10000; i++) f.appendChild(document.createElement('div'));
              xs.push(performance.now() - t0);
            }
            return xs;
          });
          console.log(
            `(reference: 10,000 empty divs created and appended to a fragment in ${fmt(median(ref))} ms)`,
          );
        }
        const nodes = await page.evaluate(() => document.querySelectorAll('#board .cards *').length);
        const r = await renderTimes(page, RENDERS);
        const s = await saveTimes(page, SAVES);
        const kb = Buffer.byteLength(JSON.stringify({ rev: 1, tasks })) / 1024;
        const line = [
          String(n).padStart(5),
          String(cards).padStart(7),
          String(nodes).padStart(9),
          fmt(median(r.script)).padStart(11),
          fmt(median(r.withLayout)).padStart(18),
          fmt(median(s)).padStart(22),
          fmt(median(s) - 300).padStart(20),
          kb.toFixed(0).padStart(13),
        ];
        console.log(line.join(' '));
        await context.close();
      } finally {
        await stopServer(proc);
      }
    }
  } catch (e) {
    console.log('page bench: ' + (e && e.message ? e.message : e));
  } finally {
    await browser.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
