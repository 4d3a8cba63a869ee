// Board page figures in headless Chromium against the real server. Prints figures only; it never
// fails on them.
//
// The redraw: one search keystroke (every card stays on the board), timed inside the page as the
// input event's synchronous handling, and again with the style and layout pass that the browser
// runs before the next frame, with the number of card elements it built anew; one task changed
// (a click on the first card's priority dot), timed the same way; and the first render of the
// board opened afresh (from the parsed document to the filled footer). Boards: 1,000 cards (the headline: 1,350 tasks, of which the done
// column shows its 100), and 200 and 5,000 tasks for how the cost grows. Each is measured in the
// same run against its anchors, the pages of earlier revisions served by the same server in tabs
// of their own, the keystrokes of the tabs interleaved so that all see the same load. Beside
// them, two floors: the same cards cloned whole and swapped in, and what creating that many
// nodes costs at the browser's own pace, which no way of building these cards can go under.
//
// The save: the time from a change on a card to the answer of the PUT that saves it.
//
//   node bench/page_bench.mjs            (server: env ZELVO_BIN, else build/zelvo)
//   BENCH_KEYS=60 BENCH_SAVES=15 BENCH_ANCHORS='<git revision> ...' node bench/page_bench.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, existsSync, readFileSync } from 'node:fs';
import { tmpdir, cpus, loadavg } from 'node:os';
import { join } from 'node:path';

import { BIN, launchChromium, fmt, median, repo, startServer, stopServer } from './browser-bench.mjs';

// Keystrokes per board and tab, in rounds of ten alternating between the tabs.
const KEYS = Number(process.env.BENCH_KEYS || 60);
const SAVES = Number(process.env.BENCH_SAVES || 15);
// Priority clicks per board and tab, in rounds of five; first renders (boards opened afresh) per page.
const CLICKS = Number(process.env.BENCH_CLICKS || 30);
const FIRSTS = Number(process.env.BENCH_FIRSTS || 15);
// The anchors: 8b89ba7, the board before it kept its cards (every render a full rebuild, the
// baseline of keeping them); d596737, the board before its controls were named for screen
// readers (the redraw the speed work set out to win back); and 75faae6, the named board before
// its cards were cloned from one skeleton per look.
const ANCHORS = (process.env.BENCH_ANCHORS || '8b89ba7 d596737 75faae6').split(/\s+/).filter(Boolean);
// Built pages to run as anchors as well, as "NAME=PATH ..." (bench/run passes the page of the
// baseline it built): a revision whose page is bundled at build time cannot be joined from git.
const ANCHOR_FILES = (process.env.BENCH_ANCHOR_FILES || '')
  .split(/\s+/)
  .filter(Boolean)
  .map((entry) => entry.split('='));
const BOARDS = [
  { label: '1,000 cards', tasks: 1350 },
  { label: '200 tasks', tasks: 200 },
  { label: '5,000 tasks', tasks: 5000 },
];

// A board of n tasks spread over the columns like a used board: most to do and doing, a third
// done, a mix of priorities, due dates, tags and checklists. Every title holds "할 일", which the
// keystrokes search for, so that every card stays on the board.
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

// The anchor's page template, joined from the revision's sources the way its build joined them
// (stylesheets in the order its CMakeLists.txt lists; the scripts joined in that order too, or,
// from the revisions that bundle web/js/main.js, bundled by esbuild as their build bundled
// them), or null when git cannot show them (no history in this tree).
function anchorTemplate(rev) {
  const show = (path) => execFileSync('git', ['-C', repo, 'show', `${rev}:${path}`], { encoding: 'utf8' });
  try {
    const cmake = show('CMakeLists.txt');
    const list = (name) => {
      const m = new RegExp(`set\\(${name}\\s+([^)]*)\\)`).exec(cmake);
      return m ? m[1].split(/\s+/).filter(Boolean) : [];
    };
    const join = (files) => files.map((f) => show(f) + '\n').join('');
    const styles = list('ZELVO_PAGE_STYLES');
    const scripts = list('ZELVO_PAGE_SCRIPTS');
    const script = scripts.length ? join(scripts) : bundled(rev);
    if (!styles.length || script === null) return null;
    return show('web/page.html')
      .replace('@PAGE_STYLE@\n', () => join(styles))
      .replace('@PAGE_SCRIPT@\n', () => script);
  } catch {
    return null;
  }
}

// The page script of a revision whose build bundles web/js/main.js, bundled the same way.
function bundled(rev) {
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-anchor-'));
  try {
    execFileSync('sh', ['-c', `git -C "$1" archive "$2" web/js | tar -x -C "$3"`, 'sh', repo, rev, dir]);
    const out = join(dir, 'page.js');
    execFileSync(process.env.ESBUILD || 'esbuild', [
      join(dir, 'web/js/main.js'),
      '--bundle',
      '--format=iife',
      '--global-name=zelvo',
      '--charset=utf8',
      '--log-level=warning',
      '--outfile=' + out,
    ]);
    return readFileSync(out, 'utf8');
  } catch {
    return null;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Opens the board; with `template`, the page is that template served under the server's own
// headers and values, as the anchor's server would have served it.
async function openBoard(browser, url, dataPath, template) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(firstRenderProbe);
  if (template) {
    await context.route(url, async (route) => {
      const res = await route.fetch();
      const headers = res.headers();
      const nonce = /'nonce-([^']+)'/.exec(headers['content-security-policy'] || '')[1];
      const version = /"(v[^"]*)"/.exec(/VERSION = ("[^"]*")/.exec(await res.text())[1])[1];
      const body = template
        .replace('__NONCE__', nonce)
        .replace('__DATAPATH__', JSON.stringify(dataPath))
        .replace('__CORRUPT__', '""')
        .replace('__VERSION__', JSON.stringify(version));
      await route.fulfill({ response: res, body, headers });
    });
  }
  const page = await context.newPage();
  await page.goto(url);
  // The first render has drawn the cards and filled the footer.
  await page.waitForFunction(() => document.querySelector('#savestat').textContent !== '', null, {
    timeout: 60000,
  });
  return page;
}

// `runs` search keystrokes, alternating between two texts that every card matches; with the
// number of card elements on the board after each that were not there before it (built anew).
async function keystrokes(page, runs) {
  return page.evaluate((runs) => {
    const input = document.querySelector('#search');
    const sync = [];
    const frame = [];
    const built = [];
    for (let i = 0; i < runs; i++) {
      const before = new Set(document.querySelectorAll('#board .card'));
      input.value = i % 2 ? '할 일' : '할';
      const t0 = performance.now();
      input.dispatchEvent(new Event('input', { bubbles: true }));
      const t1 = performance.now();
      void document.body.offsetHeight;
      sync.push(t1 - t0);
      frame.push(performance.now() - t0);
      let fresh = 0;
      for (const card of document.querySelectorAll('#board .card')) if (!before.has(card)) fresh++;
      built.push(fresh);
    }
    return { sync, frame, built };
  }, runs);
}

// `runs` clicks on the first card's priority dot (one task changed, saved 300 ms later), timed
// like a keystroke: the click's synchronous handling, and with the layout after it.
async function priorityClicks(page, runs) {
  return page.evaluate((runs) => {
    const sync = [];
    const frame = [];
    for (let i = 0; i < runs; i++) {
      const dot = document.querySelector('#board .card .pridot');
      const t0 = performance.now();
      dot.click();
      const t1 = performance.now();
      void document.body.offsetHeight;
      sync.push(t1 - t0);
      frame.push(performance.now() - t0);
    }
    return { sync, frame };
  }, runs);
}

// What knowing the unchanged cards costs per redraw of this build's board, for its cards'
// records: the identity check the board makes (a record is replaced on every change), against
// the deep compares it spares (each record's JSON text against the text it had, or each record
// against a copy, field by field). Medians of 15 rounds of 20 (the page's clock counts in tenths of
// a millisecond), in ms per redraw.
async function detectionCost(page) {
  return page.evaluate(() => {
    const recs = [...document.querySelectorAll('#board .card')].map((c) =>
      window.zelvo.findTask(c.dataset.id),
    );
    const texts = recs.map((r) => JSON.stringify(r));
    const copies = recs.map((r) => JSON.parse(JSON.stringify(r)));
    const drawn = new Map(recs.map((r) => [r, true]));
    const same = (a, b) => {
      if (a === b) return true;
      if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
      const ka = Object.keys(a);
      const kb = Object.keys(b);
      return ka.length === kb.length && ka.every((k, i) => k === kb[i] && same(a[k], b[k]));
    };
    let sink = 0;
    const time = (fn) => {
      const xs = [];
      for (let i = 0; i < 15; i++) {
        const t0 = performance.now();
        for (let k = 0; k < 20; k++) fn();
        xs.push((performance.now() - t0) / 20);
      }
      xs.sort((a, b) => a - b);
      return xs[7];
    };
    const out = {
      cards: recs.length,
      identity: time(() => recs.forEach((r) => (sink += drawn.has(r) ? 1 : 0))),
      text: time(() => recs.forEach((r, i) => (sink += JSON.stringify(r) === texts[i] ? 1 : 0))),
      deep: time(() => recs.forEach((r, i) => (sink += same(r, copies[i]) ? 1 : 0))),
    };
    return sink >= 0 ? out : null;
  });
}

// Waits (up to 10 s) until the tab's footer says its changes are saved, so that its save is not
// in flight while another tab is timed.
async function settled(page) {
  await page
    .waitForFunction(() => document.querySelector('#savestat').textContent === '자동 저장됨', null, {
      timeout: 10000,
    })
    .catch(() => {});
}

// An init script: the moment the page has the board's first document parsed (the answer's
// json() resolved), and the moment the first render has filled the footer, which every
// revision's render does last. Between the two: adopting the list and drawing every card.
function firstRenderProbe() {
  const json = Response.prototype.json;
  Response.prototype.json = function () {
    const path = new URL(this.url, location.href).pathname;
    return json.call(this).then((v) => {
      if (path === '/api/tasks' && window.__parsedAt === undefined) window.__parsedAt = performance.now();
      return v;
    });
  };
  document.addEventListener('DOMContentLoaded', () => {
    const stat = document.querySelector('#savestat');
    const obs = new MutationObserver(() => {
      if (stat.textContent === '' || window.__drawnAt !== undefined) return;
      window.__drawnAt = performance.now();
      obs.disconnect();
    });
    obs.observe(stat, { childList: true, characterData: true, subtree: true });
  });
}

// The first render of the board opened in a browser context of its own (a renderer with no other
// page's heap beside it), in ms.
async function firstRender(browser, url, dataPath, template) {
  const page = await openBoard(browser, url, dataPath, template);
  try {
    return await page.evaluate(() => window.__drawnAt - window.__parsedAt);
  } finally {
    await page.context().close();
  }
}

// The floor under any full redraw of this board: the finished cards of the page, cloned whole
// from parsed copies and swapped into their lists, with nothing set on them. What a redraw costs
// above it is the building of the cards; the floor itself is the browser creating, inserting and
// removing that many elements.
async function floorTimes(page, runs) {
  return page.evaluate((runs) => {
    const lists = [...document.querySelectorAll('#board .cards')];
    const parsed = lists.map((list) =>
      [...list.children].map((card) => {
        const t = document.createElement('template');
        t.innerHTML = card.outerHTML;
        return document.importNode(t.content.firstElementChild, true);
      }),
    );
    const own = lists.map((list) => [...list.children]);
    const xs = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      lists.forEach((list, k) => {
        const f = document.createDocumentFragment();
        for (const card of parsed[k]) f.appendChild(card.cloneNode(true));
        list.replaceChildren(f);
      });
      xs.push(performance.now() - t0);
    }
    // The page's own cards go back, for a page that keeps its cards from one render to the next.
    lists.forEach((list, k) => list.replaceChildren(...own[k]));
    return xs;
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
  const anchors = [
    ...ANCHORS.map((rev) => ({ rev, template: anchorTemplate(rev) })),
    ...ANCHOR_FILES.map(([rev, path]) => ({
      rev,
      template: existsSync(path) ? readFileSync(path, 'utf8') : null,
    })),
  ];
  console.log(
    `machine: ${cpus().length} cores, ${cpus()[0]?.model || '?'}, load ${loadavg()
      .map((x) => x.toFixed(2))
      .join(' ')}`,
  );
  console.log(`server: ${BIN}`);
  for (const a of anchors) {
    console.log(
      a.template
        ? `anchor: the page of revision ${a.rev}, in a tab of its own on the same server`
        : `anchor: revision ${a.rev} not available here (no git history); left out`,
    );
  }
  console.log(
    `redraw: median of ${KEYS} search keystrokes per tab (every card stays shown), the tabs` +
      ' taking turns ten keystrokes at a time; "+layout" adds the style and layout pass before the' +
      ' next frame; "built/key": card elements on the board after a keystroke that were not there' +
      ` before it. "click": median of ${CLICKS} clicks on the first card's priority dot (one task` +
      ` changed), in turns of five. "first": median of ${FIRSTS} boards opened afresh (a browser context each), from the parsed document` +
      ' to the first render done; "paired": the median of the first renders\' ratios within each round of opening every tab\'s board once. Floors: the same cards cloned whole and swapped in, with nothing' +
      ' set on them; and the nodes alone, created at the pace of empty divs below',
  );
  const browser = await launchChromium();
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-page-bench-'));
  const saves = [];
  try {
    const ref = await browser.newPage();
    const pace = await ref.evaluate(() => {
      const xs = [];
      for (let r = 0; r < 9; r++) {
        const t0 = performance.now();
        const f = document.createDocumentFragment();
        for (let i = 0; i < 10000; i++) f.appendChild(document.createElement('div'));
        xs.push(performance.now() - t0);
      }
      return xs;
    });
    await ref.close();
    const msPerNode = median(pace) / 10000;
    console.log(`(the machine's pace: 10,000 empty divs created into a fragment in ${fmt(median(pace))} ms)`);
    for (const b of BOARDS) {
      const dataPath = join(dir, `tasks-${b.tasks}.json`);
      const tasks = board(b.tasks);
      writeFileSync(dataPath, JSON.stringify({ rev: 1, tasks }));
      const { proc, url } = await startServer(dataPath);
      try {
        const tabs = [
          { name: 'this build', template: null, page: await openBoard(browser, url, dataPath, null) },
        ];
        for (const a of anchors) {
          if (a.template)
            tabs.push({
              name: a.rev,
              template: a.template,
              page: await openBoard(browser, url, dataPath, a.template),
            });
        }
        const page = tabs[0].page;
        for (const tab of tabs) {
          tab.size = await tab.page.evaluate(() => {
            const walk = document.createTreeWalker(document.querySelector('#board'), NodeFilter.SHOW_ALL);
            let nodes = 0;
            while (walk.nextNode()) if (walk.currentNode.parentNode.closest('.cards')) nodes++;
            return {
              cards: document.querySelectorAll('#board .card').length,
              elements: document.querySelectorAll('#board .cards *').length,
              nodes,
            };
          });
          tab.sync = [];
          tab.frame = [];
          tab.built = [];
          tab.click = [];
          tab.clickFrame = [];
          tab.first = [];
          // Warm-up: the first keystrokes and clicks compile the code of each page.
          await keystrokes(tab.page, 6);
          await priorityClicks(tab.page, 4);
          await settled(tab.page);
        }
        const floor = [];
        for (let done = 0; done < KEYS; done += 10) {
          for (const tab of tabs) {
            const k = await keystrokes(tab.page, 10);
            tab.sync.push(...k.sync);
            tab.frame.push(...k.frame);
            tab.built.push(...k.built);
          }
          floor.push(...(await floorTimes(page, 3)));
        }
        for (let done = 0; done < CLICKS; done += 5) {
          for (const tab of tabs) {
            const k = await priorityClicks(tab.page, 5);
            tab.click.push(...k.sync);
            tab.clickFrame.push(...k.frame);
            await settled(tab.page);
          }
        }
        for (let done = 0; done < FIRSTS; done++) {
          for (const tab of tabs) tab.first.push(await firstRender(browser, url, dataPath, tab.template));
        }
        const cost = await detectionCost(page);
        console.log('');
        console.log(`${b.label}: ${b.tasks} tasks, ${tabs[0].size.cards} cards`);
        const cells = [
          ['page', 34, (tab) => tab.name],
          ['elements', 9, (tab) => String(tab.size.elements)],
          ['nodes', 8, (tab) => String(tab.size.nodes)],
          ['key ms', 8, (tab) => fmt(median(tab.sync))],
          ['+layout', 8, (tab) => fmt(median(tab.frame))],
          ['built/key', 10, (tab) => String(median(tab.built))],
          ['click ms', 9, (tab) => fmt(median(tab.click))],
          ['+layout', 8, (tab) => fmt(median(tab.clickFrame))],
          ['first ms', 9, (tab) => fmt(median(tab.first))],
        ];
        const ratio = (tab, key) =>
          tab === tabs[0] ? '' : (median(tabs[0][key]) / median(tab[key])).toFixed(3);
        // The first renders of one round open the tabs' boards back to back, under the same load:
        // the ratio within each round, then their median, is steadier than the medians' ratio
        // when the machine's pace drifts during the run.
        const paired = (tab) =>
          tab === tabs[0] ? '' : median(tab.first.map((x, i) => tabs[0].first[i] / x)).toFixed(3);
        const ratios = [
          ['this/page: key', 15, (tab) => ratio(tab, 'sync')],
          ['click', 6, (tab) => ratio(tab, 'click')],
          ['first', 6, (tab) => ratio(tab, 'first')],
          ['paired', 7, paired],
        ];
        const line = (parts) => console.log(parts.join(' ').trimEnd());
        const pad = ([, width], text, i) => (i === 0 ? ('  ' + text).padEnd(width) : text.padStart(width));
        line([...cells, ...ratios].map((c, i) => pad(c, c[0], i)));
        for (const tab of tabs) line([...cells, ...ratios].map((c, i) => pad(c, c[2](tab), i)));
        line([
          pad(cells[0], 'floor: these cards cloned whole', 0),
          ''.padStart(18),
          fmt(median(floor)).padStart(8),
        ]);
        line([
          pad(cells[0], 'floor: these nodes created alone', 0),
          ''.padStart(18),
          fmt(tabs[0].size.nodes * msPerNode).padStart(8),
        ]);
        console.log(
          `  knowing the ${cost.cards} unchanged cards, per redraw: by identity ${cost.identity.toFixed(3)} ms;` +
            ` a compare of JSON texts would take ${cost.text.toFixed(3)} ms, a deep compare with a copy` +
            ` ${cost.deep.toFixed(3)} ms`,
        );
        for (const tab of tabs.slice(1)) await tab.page.context().close();
        await page.evaluate(() => {
          const input = document.querySelector('#search');
          input.value = '';
          input.dispatchEvent(new Event('input', { bubbles: true }));
        });
        saves.push([b, await saveTimes(page, SAVES), Buffer.byteLength(JSON.stringify({ rev: 1, tasks }))]);
        await page.context().close();
      } finally {
        await stopServer(proc);
      }
    }
    console.log('');
    console.log(
      `save: median of ${SAVES} priority-dot clicks until the footer confirms the PUT's answer` +
        ' (a save waits 300 ms by design; "after the delay" subtracts it)',
    );
    console.log('board          tasks   change→PUT answer ms   after the delay ms   PUT body KB');
    for (const [b, times, bytes] of saves) {
      console.log(
        [
          b.label.padEnd(12),
          String(b.tasks).padStart(7),
          fmt(median(times)).padStart(22),
          fmt(median(times) - 300).padStart(20),
          (bytes / 1024).toFixed(0).padStart(13),
        ].join(' '),
      );
    }
  } catch (e) {
    console.log('page bench: ' + (e && e.message ? e.message : e));
  } finally {
    await browser.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
