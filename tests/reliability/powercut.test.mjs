// What a power cut leaves. The file-system calls of a save (with its backup and history record),
// of a start over an aged history (its torn tail cut off, the found board recorded, the whole
// thinned out) and of a start that merges a conflict copy are recorded with their bytes by the
// fault library; the trace is then replayed on a model of a journaling file system and cut before
// each flush and at the end. In each cut, every flushed change is kept; each write not yet flushed
// is kept, dropped or torn at a 4 KiB boundary; the directory changes since the directory's last
// flush are lost from some point on, in order. Each distinct state is built as a directory and a
// server without the library is started on it: the board is the old or the new document, whole
// (the new one once the save was answered 200 at that point of the trace); the history opens,
// keeps every version flushed before the cut, and each reads back byte for byte.
//
// Besides the states named above, each cut gets ZELVO_POWERCUT_EXTRA (20) random choices of kept,
// dropped and torn writes, from the seed ZELVO_POWERCUT_SEED (printed; random unless given).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { LIBFAKETIME } from '../support/server.mjs';
import { withDir, request, putTasks, fileForm } from './rel-helpers.mjs';
import { readTrace, snapshot, Model, isSync, crashStates, materialize, random } from './fsmodel.mjs';
import {
  haveFaultfs,
  setControl,
  startFaulty,
  startClean,
  historyOf,
  board,
  saveFixture,
  agedHistoryFixture,
  copyFixture,
  conflictCopyFixture,
} from './faultrun.mjs';

const SEED = Number(process.env.ZELVO_POWERCUT_SEED || Math.floor(Math.random() * 2 ** 31));
const EXTRA = Number(process.env.ZELVO_POWERCUT_EXTRA || 20);

const ids = (text) => new Set(JSON.parse(text).tasks.map((x) => x.id));
const holds = (text, wanted) => [...ids(wanted)].every((id) => ids(text).has(id));

// Records the calls of `act` on a copy of `template`: the directory as it was before (the base
// the trace is replayed on), and the trace. With `atStart` the window is open from the start.
async function record(root, template, name, act, atStart) {
  const dir = join(root, name);
  copyFixture(template, dir);
  const boardDir = join(dir, 'board');
  let before;
  let server;
  if (atStart) {
    before = snapshot(boardDir);
    setControl(join(dir, 'control'), 1);
    server = await startFaulty(dir);
  } else {
    setControl(join(dir, 'control'), 0);
    server = await startFaulty(dir);
    await historyOf(server.port);
    before = snapshot(boardDir);
    setControl(join(dir, 'control'), 1);
  }
  assert.ok(!server.failed, `${name}: ${server.failed?.message}`);
  try {
    await act(server);
    await request(server.port, 'GET', '/api/history');
  } finally {
    setControl(join(dir, 'control'), 0);
    await server.stop();
  }
  return { before, trace: readTrace(join(dir, 'trace')).filter((e) => e.window === 1) };
}

// Every crash state of a trace, checked. `expect(cut)` gives what must hold for a state of the cut:
// { board(text), history: Map rev -> text }.
async function checkTrace(t, root, name, recorded, expect, rand, tally) {
  const { before, trace } = recorded;
  const cuts = [];
  trace.forEach((e, i) => {
    if (isSync(e)) cuts.push(i);
  });
  cuts.push(trace.length);
  for (const cut of cuts) {
    const model = new Model(before);
    for (const e of trace.slice(0, cut)) model.apply(e);
    const what = expect(model, trace.slice(0, cut));
    const states = crashStates(model, rand, EXTRA);
    for (const [k, state] of states.entries()) {
      tally.states++;
      const dir = join(root, `state-${tally.states}`);
      materialize(state.files, join(dir, 'board'));
      const label = `${name}, cut before call ${cut < trace.length ? trace[cut].seq : 'end'} (${
        cut < trace.length ? `${trace[cut].call} ${trace[cut].path.replace(/^.*\//, '')}` : 'all done'
      }), state ${k}: ${[...state.files.keys()].join(' ')}`;
      const problems = await checkState(dir, what);
      if (problems.length) tally.failures.push(`${label}: ${problems.join('; ')}`);
      rmSync(dir, { recursive: true, force: true });
    }
  }
}

async function checkState(dir, what) {
  const problems = [];
  let server;
  try {
    server = await startClean(dir);
  } catch (e) {
    return [`no start: ${e.message}`];
  }
  try {
    if (/손상|damaged/.test(server.stderr)) problems.push(`the start says: ${server.stderr.trim()}`);
    const res = await request(server.port, 'GET', '/api/tasks');
    if (!what.board(res.text)) problems.push(`the board is ${res.text.slice(0, 70)}…`);
    const bak = join(dir, 'board', 'tasks.json.bak');
    if (existsSync(bak)) {
      try {
        JSON.parse(readFileSync(bak, 'utf8'));
      } catch {
        problems.push('the backup is not whole');
      }
    }
    const history = await historyOf(server.port);
    if (!history) problems.push('the history does not list');
    else {
      for (const [rev, text] of what.history) {
        if (!history.has(rev)) problems.push(`history version ${rev} is gone`);
        else if (history.get(rev) !== text) problems.push(`history version ${rev} differs`);
      }
    }
  } finally {
    await server.stop();
  }
  return problems;
}

test(
  'every state a power cut may leave during a save or a start',
  { skip: !haveFaultfs() && 'the fault library is not built' },
  async (t) => {
    console.log(`seed ${SEED} (ZELVO_POWERCUT_SEED), ${EXTRA} random states per cut (ZELVO_POWERCUT_EXTRA)`);
    t.diagnostic(`seed ${SEED}`);
    const rand = random(SEED);
    const root = withDir(t, 'zelvo-powercut-');
    const tally = { states: 0, failures: [] };
    const perTrace = [];

    const saveTemplate = join(root, 'save-template');
    const fx = await saveFixture(saveTemplate);
    const newTasks = board('new');
    const newDoc = `${fileForm(fx.rev + 1, newTasks)}\n`;
    const saved = await record(
      root,
      saveTemplate,
      'save',
      async (server) => {
        const res = await putTasks(server.port, fx.rev, newTasks);
        assert.equal(res.status, 200, res.text);
      },
      false,
    );
    const historyPath = (e) => e.path.endsWith('/tasks.json.history');
    // A version is flushed once a flush of the history follows its write.
    const flushedRecord = (done) => {
      const lastWrite = done.findLastIndex((e) => historyPath(e) && e.call === 'pwrite');
      return lastWrite >= 0 && done.slice(lastWrite).some((e) => historyPath(e) && isSync(e) && e.ret === 0);
    };
    let n = tally.states;
    await checkTrace(
      t,
      root,
      'save',
      saved,
      (model, done) => {
        const answered = model.replyAt.length > 0 && model.replyAt[0].status === 200;
        const history = new Map(fx.history);
        if (flushedRecord(done)) history.set(fx.rev + 1, newDoc);
        return {
          board: (text) => text === newDoc || (!answered && text === `${fx.old}\n`),
          history,
        };
      },
      rand,
      tally,
    );
    perTrace.push(`save: ${tally.states - n} states, ${saved.trace.length} calls`);

    if (LIBFAKETIME) {
      const template = join(root, 'aged-template');
      await agedHistoryFixture(template);
      const refDir = join(root, 'aged-reference');
      copyFixture(template, refDir);
      const ref = await startClean(refDir);
      const refBoard = (await request(ref.port, 'GET', '/api/tasks')).text;
      const refHistory = await historyOf(ref.port);
      await ref.stop();
      const aged = await record(root, template, 'aged', async () => {}, true);
      n = tally.states;
      await checkTrace(
        t,
        root,
        'start over an aged history',
        aged,
        () => ({ board: (text) => text === refBoard, history: refHistory }),
        rand,
        tally,
      );
      perTrace.push(`start over an aged history: ${tally.states - n} states, ${aged.trace.length} calls`);
    } else {
      t.diagnostic('libfaketime is not installed: no aged history');
    }

    {
      const template = join(root, 'conflict-template');
      const copyText = conflictCopyFixture(saveTemplate, template);
      const merged = await record(root, template, 'conflict', async () => {}, true);
      n = tally.states;
      await checkTrace(
        t,
        root,
        'start with a conflict copy',
        merged,
        // Whatever the cut, the copy is either merged or still there to be merged by this start.
        () => ({ board: (text) => holds(text, copyText) && holds(text, fx.old), history: fx.history }),
        rand,
        tally,
      );
      perTrace.push(`start with a conflict copy: ${tally.states - n} states, ${merged.trace.length} calls`);
    }

    const summary = [...perTrace, `${tally.states} crash states checked, ${tally.failures.length} failed`];
    for (const line of [...summary, ...tally.failures]) {
      console.log(line);
      t.diagnostic(line);
    }
    assert.deepEqual(tally.failures, [], `crash states that lose or damage data (seed ${SEED})`);
  },
);
