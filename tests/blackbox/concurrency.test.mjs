// Racing saves and killed processes: the revision check holds under concurrent PUTs, and the
// data file is always one whole document however the process ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { startServer, putRaw, getDoc, exchange, sleep, withDir } from './bb-helpers.mjs';
import { seededRandom } from '../support/random.mjs';

test('two PUTs on the same revision: exactly one wins, the other gets the winner', async (t) => {
  const server = await startServer();
  t.after(() => server.cleanup());
  let rev = 1;
  for (let round = 0; round < 200; round++) {
    const bodies = ['a', 'b'].map((side) => `{"rev":${rev},"tasks":[{"round":${round},"side":"${side}"}]}`);
    const replies = await Promise.all(bodies.map((b) => putRaw(server, b)));
    const statuses = replies.map((r) => r.status).sort();
    assert.deepEqual(statuses, [200, 409], `round ${round}: ${replies.map((r) => r.text)}`);
    const winner = replies.find((r) => r.status === 200);
    const loser = replies.find((r) => r.status === 409);
    assert.equal(loser.text, winner.text, `round ${round}: the 409 does not carry the winner's document`);
    assert.equal(JSON.parse(winner.text).rev, rev + 1);
    rev += 1;
  }
  assert.equal((await getDoc(server)).doc.rev, 201);
  assert.equal(JSON.parse(readFileSync(server.dataPath, 'utf8')).rev, 201);
});

test('GETs during a stream of PUTs see whole documents in order', async (t) => {
  const server = await startServer();
  t.after(() => server.cleanup());
  let done = false;
  const writer = (async () => {
    for (let rev = 1; rev <= 100; rev++) {
      const res = await putRaw(server, `{"rev":${rev},"tasks":["${String(rev).repeat(2000)}"]}`);
      assert.equal(res.status, 200);
    }
    done = true;
  })();
  let last = 0;
  while (!done) {
    const res = await exchange(server.port, 'GET', '/api/tasks');
    const doc = JSON.parse(res.text);
    assert.ok(doc.rev >= last, 'a GET went back in time');
    if (doc.rev > 1) assert.deepEqual(doc.tasks, [String(doc.rev - 1).repeat(2000)]);
    last = doc.rev;
  }
  await writer;
});

test('a process killed in the middle of saves leaves an acknowledged or the in-flight document', async (t) => {
  const random = seededRandom(t);
  const dir = withDir(t);
  const filler = 'x'.repeat(200000);
  const docFor = (rev) => ({ rev, tasks: [rev, filler] });
  let acked = null; // the last document a 200 acknowledged, across all runs
  for (let run = 0; run < 30; run++) {
    const server = await startServer({ dir });
    const start = (await getDoc(server)).doc.rev;
    if (acked)
      assert.equal(
        start,
        acked.rev,
        `run ${run} ${random.replay}: the restarted server lost an acknowledged save`,
      );
    let inFlight = null;
    let stopped = false;
    let firstAck;
    const acknowledged = new Promise((ok) => {
      firstAck = ok;
    });
    const stream = (async () => {
      let rev = start;
      while (!stopped) {
        inFlight = docFor(rev + 1);
        let res;
        try {
          res = await putRaw(server, JSON.stringify({ rev, tasks: inFlight.tasks }));
        } catch {
          return; // killed while this save was in flight
        }
        if (res.status !== 200)
          throw new Error(`run ${run} ${random.replay}: a save got ${res.status} ${res.text}`);
        acked = inFlight;
        firstAck();
        rev += 1;
      }
    })();
    // The kill comes at a random moment after the run's first save, so every run writes.
    await Promise.race([acknowledged, stream]);
    await sleep(random() * 80);
    await server.stop('SIGKILL');
    stopped = true;
    await stream;
    if (!existsSync(server.dataPath)) {
      assert.equal(acked, null, `run ${run} ${random.replay}: the data file vanished`);
      continue;
    }
    const onDisk = JSON.parse(readFileSync(server.dataPath, 'utf8'));
    const allowed = [acked, inFlight].filter(Boolean).map((d) => JSON.stringify(d));
    assert.ok(
      allowed.includes(JSON.stringify(onDisk)),
      `run ${run} ${random.replay}: the file holds rev ${onDisk.rev}, acknowledged ${acked?.rev}, in flight ${inFlight?.rev}`,
    );
    if (onDisk.rev !== acked?.rev) acked = onDisk; // the in-flight save made it to disk
  }
});
