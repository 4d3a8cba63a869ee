// The idle exit, run under a clock sped up twentyfold by default: ten idle minutes take about
// thirty real seconds. Requires the faketime package.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { BIN, LIBFAKETIME, sleep, startServer as startAnyServer } from '../support/server.mjs';

// How much faster the server's clock runs. A stall of the server longer than 10,000 / SPEED ms
// real is a clock jump to it (which restarts the idle period), so a busy machine needs a modest
// speed-up; ZELVO_WATCHDOG_SPEED=100 runs the test five times faster on a quiet one.
const SPEED = Number(process.env.ZELVO_WATCHDOG_SPEED ?? 20);
const POLL_MS = 3000 / SPEED; // the page's 3 s poll, in real milliseconds

// Real milliseconds as seconds of the server's sped-up clock.
const fakeSeconds = (realMs) => (realMs * SPEED) / 1000;

// Starts the server under libfaketime; resolves once the URL line is out. `exited` resolves with
// the exit code, the signal and the moment of the end.
async function startServer(t) {
  // At x100 a 100 ms stall of the watchdog's thread reads as a clock jump that restarts the
  // idle period. A raised priority (as root; otherwise nice only warns) keeps a busy machine
  // from turning this into a jump test.
  assert.ok(LIBFAKETIME, 'libfaketime is not installed');
  const server = await startAnyServer({
    wrapper: ['nice', '-n', '-19'],
    env: { ...process.env, LD_PRELOAD: LIBFAKETIME, FAKETIME: `+0 x${SPEED}` },
  });
  t.after(() => server.cleanup());
  return {
    child: server.proc,
    url: server.url,
    started: server.started,
    exited: server.exited.then((end) => ({ ...end, at: server.endedAt })),
    kill: () => server.stop(),
    dataPath: server.dataPath,
  };
}

// A second start on the same data file, on the real clock: it hands over to the running server
// and ends. Resolves with its exit code and standard output.
function secondStart(dataPath) {
  return new Promise((resolve, reject) => {
    const child = spawn(BIN, ['-no-browser', '-port', '0', '-data', dataPath], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('error', reject);
    child.on('exit', (code) => resolve({ code, out }));
  });
}

// Requests `paths` one after another, every POLL_MS, until stop() is called.
function poll(url, paths) {
  let running = true;
  const statuses = [];
  let lastSent = 0;
  const done = (async () => {
    while (running) {
      for (const p of paths) {
        lastSent = performance.now();
        try {
          const res = await fetch(new URL(p, url));
          await res.arrayBuffer();
          statuses.push(res.status);
        } catch {
          statuses.push('refused');
        }
      }
      await sleep(POLL_MS);
    }
  })();
  return {
    statuses,
    lastSent: () => lastSent,
    stop: async () => {
      running = false;
      await done;
    },
  };
}

function stillRunning(child) {
  return child.exitCode === null && child.signalCode === null;
}

// From the last sign of life the process ends between about 608 and 610 s later; the margin
// covers start-up and scheduling delays (at x100 each real millisecond is a tenth of a fake
// second).
const EARLIEST = 600;
const LATEST = 640;
// A stall of the server of 100 ms real reads to it as a clock jump and rightly restarts the idle
// period, so a loaded machine can only make the exit late, never early. A late exit is therefore
// measured again, a few times; an early one fails at once.
const ATTEMPTS = 3;
const GIVE_UP = 3000; // fake seconds after which a server still running counts as late

async function idleExitSeconds(t, paths) {
  const { url, started, exited, kill } = await startServer(t);
  const poller = paths.length > 0 ? poll(url, paths) : null;
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), (GIVE_UP * 1000) / SPEED);
  });
  const result = await Promise.race([exited, timeout]);
  clearTimeout(timer);
  if (result === null) kill();
  await poller?.stop();
  if (poller) assert.ok(poller.statuses.includes(200), 'the requests reached the server');
  if (result === null) return Infinity;
  assert.equal(result.signal, null);
  assert.equal(result.code, 0);
  return fakeSeconds(result.at - started);
}

async function assertIdleExit(t, paths) {
  const seen = [];
  for (let i = 0; i < ATTEMPTS; i++) {
    const idle = await idleExitSeconds(t, paths);
    seen.push(idle);
    assert.ok(idle >= EARLIEST, `exited after only ${idle} fake seconds`);
    if (idle <= LATEST) return;
  }
  assert.fail(`exited after ${seen.join(', ')} fake seconds, expected about 610`);
}

// They run side by side: each spends most of its time waiting.
test('watchdog', { concurrency: true }, async (t) => {
  const noRequests = t.test('with no requests the server exits with status 0 after ten idle minutes', (t) =>
    assertIdleExit(t, []),
  );

  const pagesOnly = t.test('page and icon requests alone do not keep it alive', (t) =>
    assertIdleExit(t, [
      '/',
      '/favicon.svg',
      '/favicon.ico',
      '/manifest.webmanifest',
      '/apple-touch-icon.png',
    ]),
  );

  const apiPolling = t.test('polling the tasks API keeps it alive; it exits once that stops', async (t) => {
    const { url, child, exited } = await startServer(t);
    const poller = poll(url, ['/api/tasks']);
    // Twice the idle limit of polling.
    await sleep((1200 * 1000) / SPEED);
    assert.ok(stillRunning(child), 'still serving after 1200 fake seconds of polling');
    await poller.stop();
    assert.ok(poller.statuses.length > 100);
    assert.ok(
      poller.statuses.every((s) => s === 200),
      `statuses: ${[...new Set(poller.statuses)]}`,
    );

    const { code, signal, at } = await exited;
    assert.equal(signal, null);
    assert.equal(code, 0);
    const idle = fakeSeconds(at - poller.lastSent());
    assert.ok(idle >= EARLIEST, `exited only ${idle} fake seconds after the last poll`);
  });
  const handedOver = t.test(
    'a second start on the same data file is a sign of life for the server',
    async (t) => {
      const { url, child, exited, dataPath } = await startServer(t);
      await sleep((480 * 1000) / SPEED);
      // Its sign of life comes after this moment: the idle time is measured from here.
      const at = performance.now();
      const second = await secondStart(dataPath);
      assert.equal(second.code, 0);
      assert.ok(second.out.includes(url), `the second start printed ${JSON.stringify(second.out)}`);
      // Past the time it would have ended without the second start.
      await sleep((300 * 1000) / SPEED);
      assert.ok(stillRunning(child), 'still serving 780 fake seconds after its start');

      const { code, signal, at: ended } = await exited;
      assert.equal(signal, null);
      assert.equal(code, 0);
      const idle = fakeSeconds(ended - at);
      assert.ok(idle >= EARLIEST, `exited only ${idle} fake seconds after the second start`);
    },
  );
  await Promise.all([noRequests, pagesOnly, apiPolling, handedOver]);
});
