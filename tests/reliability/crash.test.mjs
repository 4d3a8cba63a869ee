// Crash safety: the server is killed with SIGKILL at random moments while a client streams
// accepted PUTs of varying size, hundreds of times over the same data file. After every kill the
// file must be a whole document holding the last acknowledged revision or the one in flight, and
// the next process must load it without a corruption notice and go on from there. A second run
// does the same with big boards while the history is being written: no version that the history
// listed before a kill may be missing or different after it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import {
  startServer,
  sleep,
  keepAliveAgent,
  putTasks,
  request,
  fileForm,
  replyForm,
  splitDoc,
  taskList,
  withDir,
} from './rel-helpers.mjs';
import { seededRandom } from '../support/random.mjs';

const ROUNDS = Number(process.env.ZELVO_CRASH_ROUNDS || 200);
const HISTORY_ROUNDS = Number(process.env.ZELVO_CRASH_HISTORY_ROUNDS || 30);
// Sizes cycle with the revision so that some saves take long enough for a kill to land inside
// the write of the temporary file or just before the rename.
const SIZES = [300, 20_000, 200_000, 600_000];
const tasksFor = (rev) => taskList(`rev-${rev}`, SIZES[rev % SIZES.length]);

// Streams PUTs until the connection fails; `state` tells at every moment which revision was last
// acknowledged and which one is in flight.
async function streamPuts(port, state, tasksOf = tasksFor) {
  const agent = keepAliveAgent();
  try {
    for (;;) {
      const next = state.acked + 1;
      state.inFlight = next;
      const res = await putTasks(port, state.acked, tasksOf(next), { agent });
      assert.equal(res.status, 200, `PUT rev ${state.acked}: ${res.status} ${res.text.slice(0, 200)}`);
      assert.equal(res.text, replyForm(next, tasksOf(next)), `reply to PUT rev ${state.acked}`);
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
  const random = seededRandom(t);
  const dir = withDir(t, 'zelvo-crash-');
  const dataPath = join(dir, 'tasks.json');
  const state = { acked: 1, inFlight: null };
  let landedInFlight = 0;
  let killedBeforeFirstPut = 0;

  for (let round = 0; round < ROUNDS; round++) {
    const server = await startServer({ dataPath, dir });
    try {
      assert.equal(server.stderr, '', `round ${round} ${random.replay}: console warning at start-up`);
      const first = await request(server.port, 'GET', '/api/tasks');
      assert.equal(first.status, 200);
      assert.equal(
        splitDoc(first.text, 'GET reply').rev,
        state.acked,
        `round ${round} ${random.replay}: the restarted server does not go on from the revision on disk`,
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
      await sleep(random() * 30);
      server.proc.kill('SIGKILL');
      const ended = await server.exited;
      // A server that died before the kill would end the stream just the same: rule it out.
      assert.deepEqual(
        ended,
        { code: null, signal: 'SIGKILL' },
        `round ${round} ${random.replay}: the server ended by itself`,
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
        `round ${round} ${random.replay}: data file missing after revision ${state.acked} was acknowledged`,
      );
      state.inFlight = null;
      continue;
    }
    const onDisk = readFileSync(dataPath, 'utf8');
    const { rev } = splitDoc(onDisk, `round ${round} ${random.replay}: data file`);
    const allowed = [state.acked, state.inFlight].filter((r) => r !== null);
    assert.ok(
      allowed.includes(rev),
      `round ${round} ${random.replay}: data file holds revision ${rev}, acknowledged ${state.acked}, in flight ${state.inFlight}`,
    );
    assert.equal(
      onDisk,
      fileForm(rev, rev === 1 ? '[]' : tasksFor(rev)),
      `round ${round} ${random.replay}: data file content of revision ${rev}`,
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

// A board of about 1 MB whose tasks differ in content (so that compressing a version is real
// work), of which one changes with every revision, as a day's edits do.
const BOARD_TASKS = 2500;
const boardTask = (i, rev) =>
  `{"id":"t${i}","title":"${((i * 2654435761) % 4294967296).toString(36)} ${i % 97 === rev % 97 ? `edit ${rev}` : 'task'}",` +
  `"status":"${['todo', 'doing', 'done'][i % 3]}","pri":${i % 4},"tags":["t${i % 13}"],"subtasks":[],"createdAt":"2026-01-01T00:00:${String(i % 60).padStart(2, '0')}Z"}`;
const bigBoard = (rev) =>
  `[${Array.from({ length: BOARD_TASKS - (rev % 5) }, (_, i) => boardTask(i, rev)).join(',')}]`;

async function listedVersions(port) {
  const res = await request(port, 'GET', '/api/history');
  assert.equal(res.status, 200, res.text);
  return JSON.parse(res.text).versions.map((v) => v.rev);
}

test('SIGKILL while the history is written never loses a version it listed before', async (t) => {
  const random = seededRandom(t);
  const dir = withDir(t, 'zelvo-crash-history-');
  const dataPath = join(dir, 'tasks.json');
  const state = { acked: 1, inFlight: null };
  // Every revision the history listed, in a round before its kill.
  const listed = new Set();
  // Every revision acknowledged, and those the history lacks: a kill costs it at most the one it
  // was writing.
  const acked = new Set();
  let missing = 0;
  let checked = 0;

  for (let round = 0; round < HISTORY_ROUNDS; round++) {
    const server = await startServer({ dataPath, dir });
    try {
      assert.equal(server.stderr, '', `round ${round} ${random.replay}: console warning at start-up`);
      const now = await listedVersions(server.port);
      for (const rev of listed) {
        assert.ok(
          now.includes(rev),
          `round ${round} ${random.replay}: version ${rev} was listed before the kill and is gone`,
        );
        const res = await request(server.port, 'GET', `/api/history/${rev}`);
        assert.equal(res.status, 200, `round ${round} ${random.replay}: version ${rev}`);
        assert.equal(
          res.text,
          replyForm(rev, bigBoard(rev)),
          `round ${round} ${random.replay}: version ${rev} differs`,
        );
        checked++;
      }
      const lacking = [...acked].filter((rev) => !now.includes(rev));
      assert.ok(
        lacking.length <= missing + 1,
        `round ${round} ${random.replay}: the history lacks acknowledged versions ${lacking.join(', ')} after ${round} kills`,
      );
      missing = lacking.length;
      if (existsSync(dataPath)) {
        // The board found at start-up is the history's last version.
        const newest = await request(server.port, 'GET', `/api/history/${now[0]}`);
        assert.equal(
          newest.text,
          `${readFileSync(dataPath, 'utf8')}\n`,
          `round ${round} ${random.replay}: newest version`,
        );
      }

      let streaming = true;
      const stream = streamPuts(server.port, state, bigBoard).finally(() => {
        streaming = false;
      });
      const startedWith = state.acked;
      while (streaming && state.acked < startedWith + 2) await sleep(1);
      // What the history holds now must outlive the kill that follows.
      for (const rev of await listedVersions(server.port)) listed.add(rev);
      await sleep(random() * 40);
      server.proc.kill('SIGKILL');
      assert.deepEqual(
        await server.exited,
        { code: null, signal: 'SIGKILL' },
        `round ${round} ${random.replay}: the server ended by itself`,
      );
      await stream;
    } finally {
      await server.cleanup();
    }

    const onDisk = readFileSync(dataPath, 'utf8');
    const { rev } = splitDoc(onDisk, `round ${round} ${random.replay}: data file`);
    assert.ok(
      [state.acked, state.inFlight].includes(rev),
      `round ${round} ${random.replay}: data file holds revision ${rev}, acknowledged ${state.acked}, in flight ${state.inFlight}`,
    );
    assert.equal(
      onDisk,
      fileForm(rev, bigBoard(rev)),
      `round ${round} ${random.replay}: data file content of revision ${rev}`,
    );
    for (let r = 2; r <= rev; r++) acked.add(r);
    state.acked = rev;
    state.inFlight = null;
  }
  t.diagnostic(
    `${HISTORY_ROUNDS} kills, ${listed.size} versions listed, ${checked} reads after restarts, ` +
      `${missing} versions lost while being written`,
  );
});
