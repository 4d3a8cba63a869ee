// Load and races: 64 keep-alive connections poll GET while 4 writers race PUTs against each
// other for a bounded time. No reply may be an error other than the writers' 409s, no
// acknowledged revision may be lost, every poll must see a document that some save produced
// (never a torn or mixed one, never an older one than the last poll on the same connection),
// and the server's memory must not grow once warmed up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  startServer,
  sleep,
  keepAliveAgent,
  request,
  putTasks,
  splitDoc,
  rssKiB,
  taskList,
  replyForm,
  childEnv,
  SANITIZER,
  withDir,
} from './rel-helpers.mjs';

const POLLERS = 64;
const WRITERS = 4;
const SECONDS = Number(process.env.ZELVO_LOAD_SECONDS || 10);
const WARMUP_SECONDS = Number(process.env.ZELVO_LOAD_WARMUP_SECONDS || 3);
// RSS may differ by at most this much between the end of the warm-up and the end of the run.
const RSS_SLACK_KIB = 1024;

// Writers keep their lists within a few sizes, so that a steady state exists for the memory
// check; each list names the writer and its save so that the polls can be matched to saves.
// Bodies are compared by digest: thousands of revisions of up to 40 KB each add up.
const digest = (text) => createHash('sha1').update(text).digest('hex');

const writerTasks = (w, n) => taskList(`w${w}-${n}`, [1_500, 12_000, 40_000][n % 3]);

async function writer(port, w, log, until) {
  const agent = keepAliveAgent();
  let rev = 1;
  let n = 0;
  try {
    while (Date.now() < until()) {
      const tasks = writerTasks(w, n++);
      const res = await putTasks(port, rev, tasks, { agent });
      if (res.status === 200) {
        assert.equal(res.text, replyForm(rev + 1, tasks), `writer ${w}: reply to an accepted PUT`);
        log.accepted.push(rev + 1);
        log.bodies.set(rev + 1, digest(res.text));
        rev += 1;
      } else if (res.status === 409) {
        const seen = splitDoc(res.text, `writer ${w}: 409 body`);
        // Revisions only grow, and this writer's base was current once: the winner's is newer.
        assert.ok(seen.rev > rev, `writer ${w}: a 409 for base ${rev} carries revision ${seen.rev}`);
        log.conflicts++;
        log.conflictBodies.push([seen.rev, digest(res.text)]);
        rev = seen.rev;
      } else {
        assert.fail(`writer ${w}: PUT answered ${res.status} ${res.text.slice(0, 200)}`);
      }
    }
  } finally {
    agent.destroy();
  }
}

async function poller(port, p, log, until) {
  const agent = keepAliveAgent();
  let last = 0;
  try {
    while (Date.now() < until()) {
      const res = await request(port, 'GET', '/api/tasks', { agent });
      assert.equal(res.status, 200, `poller ${p}: GET answered ${res.status} ${res.text.slice(0, 200)}`);
      const { rev } = splitDoc(res.text, `poller ${p}: GET body`);
      assert.ok(rev >= last, `poller ${p}: revision went back from ${last} to ${rev}`);
      last = rev;
      log.polls++;
      // Keep one body per revision to compare with what the winning writer was told.
      if (!log.seen.has(rev)) log.seen.set(rev, digest(res.text));
    }
  } finally {
    agent.destroy();
  }
}

async function runLoad(port, seconds, log) {
  const end = Date.now() + seconds * 1000;
  const until = () => end;
  await Promise.all([
    ...Array.from({ length: WRITERS }, (_, w) => writer(port, w, log, until)),
    ...Array.from({ length: POLLERS }, (_, p) => poller(port, p, log, until)),
  ]);
}

function newLog() {
  return { accepted: [], bodies: new Map(), conflicts: 0, conflictBodies: [], polls: 0, seen: new Map() };
}

test('64 pollers and 4 racing writers: only 409s, no lost revision, stable memory', async (t) => {
  const dir = withDir(t, 'zelvo-load-');
  // One malloc arena: with glibc's per-thread arenas the RSS of an idle moment swings by 2-3 MiB
  // from one burst of connections to the next, depending only on which thread freed what, while
  // one arena holds it flat to within a few pages. The bound below is then about leaks.
  // Without the history: its index grows by each version's task ids by design (every save here
  // brings hundreds of new ones), bounded by its retention, which its own tests check; the bound
  // below is about what serving and saving keep.
  const server = await startServer({
    dir,
    env: childEnv({ GLIBC_TUNABLES: 'glibc.malloc.arena_max=1', ZELVO_NO_HISTORY: '1' }),
  });
  t.after(() => server.cleanup());

  // The warm-up uses the same mix, so that buffers, arenas and thread stacks reach their size.
  const warm = newLog();
  await runLoad(server.port, WARMUP_SECONDS, warm);
  const startDoc = splitDoc((await request(server.port, 'GET', '/api/tasks')).text);
  const rssStart = rssKiB(server.proc.pid);

  const log = newLog();
  // The writers start from revision 1 and catch up through 409s, which is part of the race.
  await runLoad(server.port, SECONDS, log);
  // Memory has no event to wait on: this lets the last replies' buffers go before measuring.
  await sleep(200);
  const rssEnd = rssKiB(server.proc.pid);

  const final = await request(server.port, 'GET', '/api/tasks');
  assert.equal(final.status, 200);
  const finalDoc = splitDoc(final.text);
  const allAccepted = [...warm.accepted, ...log.accepted].sort((a, b) => a - b);
  assert.equal(
    finalDoc.rev,
    1 + allAccepted.length,
    `final revision ${finalDoc.rev} after ${allAccepted.length} accepted PUTs`,
  );
  // Every revision from 2 on was given to exactly one writer.
  assert.deepEqual(
    allAccepted,
    Array.from({ length: allAccepted.length }, (_, i) => i + 2),
    'accepted revisions are not exactly 2..final',
  );
  assert.ok(log.accepted.length > 0 && log.polls > 0, 'the measured run made no progress');
  assert.ok(startDoc.rev >= 1 + warm.accepted.length);

  // A poll of revision r returned exactly the document the writer of r was told about, and so
  // did every 409 that carried r.
  const bodies = new Map([...warm.bodies, ...log.bodies]);
  for (const [rev, sum] of [...warm.seen, ...log.seen]) {
    if (rev === 1) continue;
    assert.equal(sum, bodies.get(rev), `GET of revision ${rev} differs from the accepted save`);
  }
  for (const [rev, sum] of [...warm.conflictBodies, ...log.conflictBodies]) {
    assert.equal(sum, bodies.get(rev), `409 body of revision ${rev} differs from the accepted save`);
  }
  assert.equal(digest(final.text), bodies.get(finalDoc.rev));

  t.diagnostic(
    `${SECONDS} s: ${log.accepted.length} accepted PUTs, ${log.conflicts} conflicts, ` +
      `${log.polls} polls; RSS ${rssStart} KiB -> ${rssEnd} KiB`,
  );
  if (SANITIZER) {
    t.diagnostic(`memory check skipped under the ${SANITIZER} sanitizer, whose shadow memory dominates RSS`);
  } else {
    assert.ok(
      Math.abs(rssEnd - rssStart) <= RSS_SLACK_KIB,
      `RSS moved from ${rssStart} KiB to ${rssEnd} KiB after warm-up`,
    );
  }
});
