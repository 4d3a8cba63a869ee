// Crash safety: the server is killed with SIGKILL at random moments while a client streams
// accepted PUTs of varying size, hundreds of times over the same data file. After every kill the
// file must be a whole document holding the last acknowledged revision or the one in flight, and
// the next process must load it without a corruption notice and go on from there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import {
  startServer,
  tempDir,
  sleep,
  keepAliveAgent,
  putTasks,
  request,
  fileForm,
  replyForm,
  splitDoc,
  taskList,
} from './rel-helpers.mjs';

const ROUNDS = Number(process.env.ZELVO_CRASH_ROUNDS || 200);
// Sizes cycle with the revision so that some saves take long enough for a kill to land inside
// the write of the temporary file or just before the rename.
const SIZES = [300, 20_000, 200_000, 600_000];
const tasksFor = (rev) => taskList(`rev-${rev}`, SIZES[rev % SIZES.length]);

// Streams PUTs until the connection fails; `state` tells at every moment which revision was last
// acknowledged and which one is in flight.
async function streamPuts(port, state) {
  const agent = keepAliveAgent();
  try {
    for (;;) {
      const next = state.acked + 1;
      state.inFlight = next;
      const res = await putTasks(port, state.acked, tasksFor(next), { agent });
      assert.equal(res.status, 200, `PUT rev ${state.acked}: ${res.status} ${res.text.slice(0, 200)}`);
      assert.equal(res.text, replyForm(next, tasksFor(next)), `reply to PUT rev ${state.acked}`);
      state.acked = next;
      state.inFlight = null;
    }
  } catch (e) {
    if (e instanceof assert.AssertionError) throw e;
    // The connection died with the server: the expected end of the stream.
  } finally {
    agent.destroy();
  }
}

test('SIGKILL during a stream of saves never loses an acknowledged revision or leaves a partial file', async (t) => {
  const dir = tempDir('zelvo-crash-');
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const dataPath = join(dir, 'tasks.json');
  const state = { acked: 1, inFlight: null };
  let landedInFlight = 0;
  let killedBeforeFirstPut = 0;

  for (let round = 0; round < ROUNDS; round++) {
    const server = await startServer({ dataPath, dir });
    try {
      assert.equal(server.stderr, '', `round ${round}: console warning at start-up`);
      const first = await request(server.port, 'GET', '/api/tasks');
      assert.equal(first.status, 200);
      assert.equal(
        splitDoc(first.text, 'GET reply').rev,
        state.acked,
        `round ${round}: the restarted server does not go on from the revision on disk`,
      );

      const startedWith = state.acked;
      let streaming = true;
      const stream = streamPuts(server.port, state).finally(() => {
        streaming = false;
      });
      // Let 0 to 2 saves through, then kill at a random moment of the next one (or, with a
      // short enough delay, before it arrives).
      const saves = round % 3;
      while (streaming && state.acked < startedWith + saves) await sleep(1);
      await sleep(Math.random() * 30);
      server.proc.kill('SIGKILL');
      const ended = await server.exited;
      // A server that died before the kill would end the stream just the same: rule it out.
      assert.deepEqual(
        ended,
        { code: null, signal: 'SIGKILL' },
        `round ${round}: the server ended by itself`,
      );
      await stream;
      if (state.acked === startedWith && state.inFlight === startedWith + 1) killedBeforeFirstPut++;
    } finally {
      await server.cleanup();
    }

    if (!existsSync(dataPath)) {
      assert.equal(
        state.acked,
        1,
        `round ${round}: data file missing after revision ${state.acked} was acknowledged`,
      );
      state.inFlight = null;
      continue;
    }
    const onDisk = readFileSync(dataPath, 'utf8');
    const { rev } = splitDoc(onDisk, `round ${round}: data file`);
    const allowed = [state.acked, state.inFlight].filter((r) => r !== null);
    assert.ok(
      allowed.includes(rev),
      `round ${round}: data file holds revision ${rev}, acknowledged ${state.acked}, in flight ${state.inFlight}`,
    );
    assert.equal(
      onDisk,
      fileForm(rev, rev === 1 ? '[]' : tasksFor(rev)),
      `round ${round}: data file content of revision ${rev}`,
    );
    if (rev !== state.acked) landedInFlight++;
    // The save in flight may have reached the disk without its reply reaching us: it counts.
    state.acked = rev;
    state.inFlight = null;
  }

  t.diagnostic(
    `${ROUNDS} kills, ${state.acked - 1} accepted saves, ${landedInFlight} in-flight saves found on disk, ` +
      `${killedBeforeFirstPut} kills before the round's first reply`,
  );
});
