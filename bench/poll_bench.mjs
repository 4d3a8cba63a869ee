// Polls and saves that send what changed. Prints figures only; it never fails on them.
//
//   node bench/poll_bench.mjs page TASKS_FILE   the unchanged poll of that board: bytes on the
//       wire with and without If-None-Match, and the page's main-thread time for its own poll
//       answered 304 against the poll as the page made it before (fetch the board, parse it,
//       compare the revision), in headless Chromium (server: env ZELVO_BIN, else build/zelvo)
//   node bench/poll_bench.mjs saver PORT TASKS_FILE   saves that board back to back, each PUT
//       naming the revision the last one answered, until SIGTERM; then prints the saves made
import net from 'node:net';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [mode, ...args] = process.argv.slice(2);

// One request on a fresh connection; resolves to the whole reply as bytes.
function rawExchange(port, head, body = Buffer.alloc(0)) {
  return new Promise((ok, fail) => {
    const sock = net.connect({ host: '127.0.0.1', port });
    const parts = [];
    let size = 0;
    let want = Infinity;
    sock.on('data', (d) => {
      parts.push(d);
      size += d.length;
      if (want === Infinity) {
        const all = Buffer.concat(parts);
        const end = all.indexOf('\r\n\r\n');
        if (end >= 0) {
          const m = /content-length: (\d+)/i.exec(all.subarray(0, end).toString('latin1'));
          want = end + 4 + (m ? Number(m[1]) : 0);
        }
      }
      if (size >= want) {
        sock.destroy();
        ok(Buffer.concat(parts));
      }
    });
    sock.on('error', fail);
    sock.write(head);
    if (body.length) sock.write(body);
  });
}

function getHead(port, extra = '') {
  return `GET /api/tasks HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n${extra}\r\n`;
}

async function wireBytes(port) {
  const full = await rawExchange(port, getHead(port));
  const text = full.toString('latin1');
  const tag = /\r\netag: ([^\r]*)/i.exec(text)[1];
  const conditional = `If-None-Match: ${tag}\r\n`;
  const short = await rawExchange(port, getHead(port, conditional));
  return {
    tag,
    full: { sent: getHead(port).length, got: full.length, status: text.slice(9, 12) },
    short: {
      sent: getHead(port, conditional).length,
      got: short.length,
      status: short.toString('latin1').slice(9, 12),
    },
  };
}

// The renderer processes under `root` (this process, which launched the browser).
function rendererPids(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const cmd = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      children.set(Number(entry), { ppid, renderer: cmd.includes('--type=renderer') });
    } catch {
      // gone meanwhile
    }
  }
  const under = (pid) => {
    for (let p = pid; p > 1; p = children.get(p)?.ppid ?? 1) if (p === root) return true;
    return false;
  };
  return [...children].filter(([pid, c]) => c.renderer && under(pid)).map(([pid]) => pid);
}

function mainThreadNs(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]);
  } catch {
    return 0;
  }
}

async function page(tasksFile) {
  const { BIN, launchChromium, median, startServer, stopServer } = await import('./browser-bench.mjs');
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-poll-bench-'));
  const dataPath = join(dir, 'tasks.json');
  writeFileSync(dataPath, '{"rev":2,"tasks":' + readFileSync(tasksFile, 'utf8') + '}');
  const { proc, url } = await startServer(dataPath);
  const browser = await launchChromium();
  try {
    const port = Number(new URL(url).port);
    const wire = await wireBytes(port);
    console.log(`binary: ${BIN}`);
    console.log(
      `unchanged poll, bytes on the wire: without If-None-Match ${wire.full.sent} sent, ` +
        `${wire.full.got} received (${wire.full.status}); with it ${wire.short.sent} sent, ` +
        `${wire.short.got} received (${wire.short.status}); ` +
        `${(wire.full.got / wire.short.got).toFixed(0)}x fewer bytes received`,
    );

    const tab = await browser.newPage();
    // No timer of the page's own runs while measuring: its 3-second poll would land among them.
    await tab.clock.install();
    await tab.clock.pauseAt(Date.now() + 1000);
    await tab.goto(url);
    await tab.waitForFunction(() => document.querySelector('#savestat')?.textContent !== '');
    // A 1 MB board on screen keeps this headless Chromium's main thread busy with frames even
    // while nothing happens (about two thirds of its time here), which would drown a figure of a
    // tenth of a millisecond. Neither poll draws anything, so both are timed with the board out
    // of the layout.
    await tab.evaluate(() => {
      document.body.style.display = 'none';
    });
    // The main thread's CPU time (schedstat, in ns) of every renderer of this browser: the tab's
    // is the one that moves. CPU time, not wall time: on a busy machine a task's wall time holds
    // the time its thread waited for a core.
    const renderers = rendererPids(process.pid);
    const cpuNs = () => renderers.map((pid) => mainThreadNs(pid));
    const runs = Number(process.env.BENCH_POLLS || 1000);
    // CPU per call, over a block of calls, the evaluation itself included (its share is taken
    // out by timing an empty call the same way).
    // The calls are made in a loop inside one evaluation, so that the evaluation's own cost
    // (which differs for a call that waits for a later task, as a poll does) is spread over the
    // block; the loop awaiting nothing is the empty call.
    const perCall = async (fn) => {
      const before = cpuNs();
      await tab.evaluate(`(async () => {
        const call = ${fn.toString()};
        for (let i = 0; i < ${runs}; i++) await call();
      })()`);
      const after = cpuNs();
      return Math.max(...after.map((v, i) => v - before[i])) / runs / 1e6;
    };
    const own = () => window.zelvo.poll();
    const before = async () => {
      const res = await fetch('/api/tasks', { cache: 'no-store' });
      const doc = await res.json();
      return doc.rev !== -1;
    };
    // The floor: the browser's own cost of a request answered 304, with no page code around it.
    const bare = new Function(
      `return fetch('/api/tasks', { cache: 'no-store', headers: { 'If-None-Match': ${JSON.stringify(wire.tag)} } })` +
        `.then((r) => r.status);`,
    );
    // The page's first poll brings the board whole and holds its tag; every later one is a 304.
    await tab.evaluate(own);
    const results = [];
    for (let round = 0; round < 3; round++) {
      // The 304s first in each round: the garbage of whole boards parsed is collected later.
      const empty = await perCall(() => 0);
      const mine = await perCall(own);
      const floor = await perCall(bare);
      const old = await perCall(before);
      results.push({ empty, mine: mine - empty, floor: floor - empty, old: old - empty });
    }
    const pick = (k) => median(results.map((r) => r[k]));
    console.log(
      `page main-thread CPU per poll (${runs} polls a block, median of 3 blocks, less ` +
        `${pick('empty').toFixed(3)} ms of the evaluation itself): 304 poll ${pick('mine').toFixed(3)} ms ` +
        `(target 0.2; a bare fetch answered 304, no page code: ${pick('floor').toFixed(3)} ms); ` +
        `the poll before, parsing the whole board, ${pick('old').toFixed(3)} ms; ` +
        `ratio ${(pick('mine') / pick('old')).toFixed(4)}`,
    );
    console.log(`If-None-Match tag: ${wire.tag}`);
  } finally {
    await browser.close();
    await stopServer(proc);
    rmSync(dir, { recursive: true, force: true });
  }
}

// Reads one reply off a kept connection; resolves to its status and body.
function replyReader(sock) {
  let buf = Buffer.alloc(0);
  let waiting = null;
  sock.on('data', (d) => {
    buf = Buffer.concat([buf, d]);
    if (waiting) waiting();
  });
  return async function next() {
    for (;;) {
      const end = buf.indexOf('\r\n\r\n');
      if (end >= 0) {
        const head = buf.subarray(0, end).toString('latin1');
        const length = Number(/content-length: (\d+)/i.exec(head)?.[1] ?? 0);
        if (buf.length >= end + 4 + length) {
          const body = buf.subarray(end + 4, end + 4 + length).toString('utf8');
          buf = buf.subarray(end + 4 + length);
          return { status: Number(head.slice(9, 12)), body };
        }
      }
      await new Promise((ok) => (waiting = ok));
      waiting = null;
    }
  };
}

async function saver(port, tasksFile) {
  const tasks = readFileSync(tasksFile);
  const sock = net.connect({ host: '127.0.0.1', port: Number(port) });
  await new Promise((ok) => sock.once('connect', ok));
  sock.setNoDelay(true);
  const next = replyReader(sock);
  let rev = JSON.parse((await rawExchange(port, getHead(port))).toString('utf8').split('\r\n\r\n')[1]).rev;
  let saves = 0;
  let stop = false;
  process.on('SIGTERM', () => (stop = true));
  while (!stop) {
    const prefix = Buffer.from(`{"rev":${rev},"tasks":`);
    const length = prefix.length + tasks.length + 1;
    sock.cork();
    sock.write(
      `PUT /api/tasks HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\n` +
        `Prefer: return=minimal\r\nContent-Length: ${length}\r\n\r\n`,
    );
    sock.write(prefix);
    sock.write(tasks);
    sock.write('}');
    sock.uncork();
    const reply = await next();
    if (reply.status !== 200 && reply.status !== 409) {
      console.error(`saver: PUT answered ${reply.status}`);
      break;
    }
    rev = JSON.parse(reply.body).rev;
    saves++;
  }
  console.log(saves);
  sock.destroy();
}

if (mode === 'page') await page(args[0]);
else if (mode === 'saver') await saver(args[0], args[1]);
else {
  console.error('usage: poll_bench.mjs page TASKS_FILE | saver PORT TASKS_FILE');
  process.exit(2);
}
