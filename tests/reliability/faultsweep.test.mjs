// Every file-system call of a save, failed in turn. The fault library (faultfs) counts the calls
// that change a file or a directory within a window the test opens around one save (or one start),
// and fails the Nth with EIO, ENOSPC, EDQUOT, EINTR or a short write, once; then every call from
// the Nth on (a disk that fills up). After each case:
// - no false success: a 200 means the new document is in the data file and certainly on the
//   device (the trace replayed with nothing unflushed kept still has it);
// - nothing lost: a start without the library on the directory as the fault left it shows the old
//   or the new board, whole; the backup is whole; every version the history listed before is
//   still listed and reads back byte for byte (a history that failed says so once on the console);
// - it keeps working: once the fault is gone the same process saves again, durably, and records it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync, readdirSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import { LIBFAKETIME, BIN } from '../support/server.mjs';
import { startNotifyBus } from '../support/notify-bus.mjs';
import { withDir, request, putTasks, fileForm } from './rel-helpers.mjs';
import { readTrace, snapshot, Model, isWriteLike } from './fsmodel.mjs';
import {
  haveFaultfs,
  faultEnv,
  setControl,
  startFaulty,
  startClean,
  historyOf,
  board,
  saveFixture,
  agedHistoryFixture,
  copyFixture,
  conflictCopyFixture,
  CONFLICT_COPY,
} from './faultrun.mjs';

const ERRORS = ['EIO', 'ENOSPC', 'EDQUOT', 'EINTR', 'SHORT'];
const HISTORY_FAILED = '기록을 남기지 못했습니다';

const count = (text, what) => text.split(what).length - 1;
const short = (path) => path.replace(/^.*\/board\//, '').replace(/^.*\//, '');

// One call of the counting run, as the table names it.
const callName = (e) => `${e.call} ${short(e.path)}${e.path2 ? ' ' + short(e.path2) : ''}`;

// The checks that hold after every case; each failure is a line in `problems`, tagged with the
// property it breaks.
class Verdict {
  constructor() {
    this.problems = [];
    this.stopped = false;
  }
  fail(kind, text) {
    this.problems.push({ kind, text });
  }
  has(kind) {
    return this.problems.some((p) => p.kind === kind);
  }
}

// Checks a history listing against the versions that must be in it.
function checkHistory(v, listing, must, when) {
  if (!listing) {
    v.fail('loss', `${when}: the history does not list`);
    return;
  }
  for (const [rev, text] of must) {
    if (!listing.has(rev)) v.fail('loss', `${when}: history version ${rev} is gone`);
    else if (listing.get(rev) !== text) v.fail('loss', `${when}: history version ${rev} differs`);
  }
}

// The directory as it is now, started without the library: what a kill would leave.
async function afterKill(dir, caseDir, v, allowed, what) {
  const copy = join(caseDir, `after-${what}`);
  mkdirSync(copy);
  copyFixture(join(dir, 'board'), join(copy, 'board'));
  const server = await startClean(copy);
  try {
    if (/손상|damaged/.test(server.stderr)) v.fail('loss', `${what}: start says ${server.stderr.trim()}`);
    const res = await request(server.port, 'GET', '/api/tasks');
    if (typeof allowed === 'function' ? !allowed(res.text) : !allowed.includes(res.text)) {
      v.fail(
        'loss',
        `${what}: the board after a kill is neither allowed document (${res.text.slice(0, 60)}…)`,
      );
    }
    return { server, text: res.text, history: await historyOf(server.port) };
  } finally {
    await server.stop();
  }
}

// The save sweep: one save of a whole board over an existing one, the process's first (so that it
// makes the backup) and recorded in the history.
async function saveCase(fx, template, caseDir, fault) {
  const v = new Verdict();
  const dir = join(caseDir, 'run');
  copyFixture(template, dir);
  const dataPath = join(dir, 'board', 'tasks.json');
  setControl(join(dir, 'control'), 0);
  const server = await startFaulty(dir);
  if (server.failed) {
    v.fail('stopped', `no start: ${server.failed.message}`);
    v.stopped = true;
    return { v, trace: [] };
  }
  try {
    await historyOf(server.port); // the start's own history work is done
    const before = snapshot(join(dir, 'board'));
    const newTasks = board('new');
    const newDoc = fileForm(fx.rev + 1, newTasks);
    setControl(join(dir, 'control'), fault.window, fault.n, fault.error, fault.mode);
    let saved;
    try {
      saved = await putTasks(server.port, fx.rev, newTasks);
      await request(server.port, 'GET', '/api/history');
    } catch (e) {
      v.fail('stopped', `the save's connection failed: ${e.message}`);
    }
    setControl(join(dir, 'control'), 0);
    const trace = readTrace(join(dir, 'trace')).filter((e) => e.window === fault.window);
    if (!server.running()) {
      v.stopped = true;
      v.fail('stopped', `the server ended: ${server.stderr.trim()}`);
      return { v, trace };
    }
    if (!saved) return { v, trace };
    const ok = saved.status === 200;
    if (ok && saved.text !== `${newDoc}\n`) v.fail('false', `200 with ${saved.text.slice(0, 60)}`);
    if (!ok && saved.status !== 500) v.fail('false', `answered ${saved.status}`);
    const model = new Model(before);
    for (const e of trace) model.apply(e);
    const onDisk = existsSync(dataPath) ? readFileSync(dataPath, 'utf8') : null;
    if (ok) {
      if (onDisk !== newDoc) v.fail('false', '200, but the data file does not hold the new document');
      const durable = model.durable().get('tasks.json');
      if (!durable || durable.bytes.toString('utf8') !== newDoc) {
        v.fail(
          'false',
          '200, but the new document is not certainly on the device (a flush missing or failed)',
        );
      }
    } else {
      const now = await request(server.port, 'GET', '/api/tasks');
      if (now.text !== `${fx.old}\n`) v.fail('false', 'a failed save changed the board in memory');
    }
    if (onDisk !== fx.old && onDisk !== newDoc) v.fail('loss', 'the data file is neither document whole');
    const bak = join(dir, 'board', 'tasks.json.bak');
    const backup = existsSync(bak) ? readFileSync(bak, 'utf8') : null;
    if (backup !== fx.old && backup !== fx.olderBackup) v.fail('loss', 'the backup is not whole');

    // The history: what it listed before, and the new version unless it said once that it failed.
    const listed = await historyOf(server.port);
    checkHistory(v, listed, fx.history, 'after the fault');
    const told = count(server.stderr, HISTORY_FAILED);
    if (told > 1) v.fail('loss', `the history's failure told ${told} times`);
    if (ok && listed && !listed.has(fx.rev + 1) && told !== 1) {
      v.fail('loss', 'the saved version is not in the history, and the console does not say so');
    }
    const kept = new Map(fx.history);
    if (listed?.has(fx.rev + 1)) kept.set(fx.rev + 1, `${newDoc}\n`);

    await afterKill(dir, caseDir, v, ok ? [`${newDoc}\n`] : [`${fx.old}\n`, `${newDoc}\n`], 'the fault');

    // It keeps working, in the same process.
    const current = await request(server.port, 'GET', '/api/tasks');
    const rev = JSON.parse(current.text).rev;
    const nextTasks = board('after');
    const next = await putTasks(server.port, rev, nextTasks);
    const nextDoc = fileForm(rev + 1, nextTasks);
    if (next.status !== 200) v.fail('stuck', `the save after the fault: ${next.status} ${next.text}`);
    else if (readFileSync(dataPath, 'utf8') !== nextDoc)
      v.fail('stuck', 'the save after the fault is not in the file');
    const later = await historyOf(server.port);
    if (!later?.has(rev + 1)) v.fail('stuck', 'the history does not record the save after the fault');
    checkHistory(v, later, kept, 'after the next save');
    await server.stop();
    const restarted = await afterKill(dir, caseDir, v, [`${nextDoc}\n`], 'the next save');
    checkHistory(v, restarted.history, kept, 'after a restart');
    return { v, trace };
  } finally {
    await server.stop();
  }
}

// A start under faults: over a corrupt data file, over an aged history with a torn tail, with a
// conflict copy waiting. `expect` is what a start without faults gives on the same files.
async function startCase(template, caseDir, fault, expect) {
  const v = new Verdict();
  const dir = join(caseDir, 'run');
  copyFixture(template, dir);
  setControl(join(dir, 'control'), fault.window, fault.n, fault.error, fault.mode);
  const server = await startFaulty(dir);
  if (server.failed) {
    setControl(join(dir, 'control'), 0);
    const trace = readTrace(join(dir, 'trace')).filter((e) => e.window === fault.window);
    v.stopped = true;
    // Refusing to start is allowed where the start cannot go on safely, if it loses nothing.
    const left = readdirSync(join(dir, 'board'))
      .map((n) => readFileSync(join(dir, 'board', n), 'utf8'))
      .join('\0');
    if (expect.mustKeep && !left.includes(expect.mustKeep))
      v.fail('loss', 'the start failed and lost the file');
    if (!/zelvo: /.test(server.failed.message))
      v.fail('stopped', `ended without saying why: ${server.failed.message}`);
    return { v, trace };
  }
  try {
    await historyOf(server.port);
    setControl(join(dir, 'control'), 0);
    const trace = readTrace(join(dir, 'trace')).filter((e) => e.window === fault.window);
    if (expect.mustKeep) {
      const kept = readdirSync(join(dir, 'board')).some(
        (n) => readFileSync(join(dir, 'board', n), 'utf8') === expect.mustKeep,
      );
      if (!kept) v.fail('loss', 'the corrupt file is gone');
    }
    const now = await request(server.port, 'GET', '/api/tasks');
    if (!expect.board(now.text, dir)) v.fail('loss', `the board is ${now.text.slice(0, 60)}…`);
    if (count(server.stderr, HISTORY_FAILED) > 1) v.fail('loss', 'the history failure told more than once');
    // Keeps working, in the same process; the history then holds all it must.
    const rev = JSON.parse(now.text).rev;
    const nextTasks = board('after-start');
    const next = await putTasks(server.port, rev, nextTasks);
    const nextDoc = fileForm(rev + 1, nextTasks);
    if (next.status !== 200) v.fail('stuck', `the save after the fault: ${next.status} ${next.text}`);
    const later = await historyOf(server.port);
    if (!later?.has(rev + 1)) v.fail('stuck', 'the history does not record the save after the fault');
    checkHistory(v, later, expect.history, 'after the next save');
    await server.stop();
    const allowed = expect.afterNext ? (text) => expect.afterNext(text, nextDoc, dir) : [`${nextDoc}\n`];
    const restarted = await afterKill(dir, caseDir, v, allowed, 'the next save');
    checkHistory(v, restarted.history, expect.history, 'after a restart');
    return { v, trace };
  } finally {
    await server.stop();
  }
}

// The calls of one case without faults: the list the sweep goes through.
async function countCalls(run) {
  const { trace } = await run({ window: 1, n: 0, error: 'EIO', mode: 'once' });
  return trace.filter((e) => e.ord > 0);
}

// Runs every case of a scenario; returns its rows for the table and its failures.
async function sweep(t, name, run, errors, fromError = 'ENOSPC') {
  const calls = await countCalls(run);
  const rows = [];
  let window = 2;
  for (const call of calls) {
    const row = { name: `${name} #${call.ord} ${callName(call)}`, cells: {} };
    const kinds = [
      ...errors.filter((e) => e !== 'SHORT' || isWriteLike(call)).map((e) => [e, e, 'once']),
      [`from ${fromError}`, fromError, 'from'],
    ];
    for (const [label, error, mode] of kinds) {
      const fault = { window: window++, n: call.ord, error, mode };
      const { v, trace } = await run(fault);
      const hit = trace.find((e) => e.inject !== 0);
      row.cells[label] = { v, hit };
    }
    rows.push(row);
  }
  return { calls, rows };
}

function cellText(c) {
  if (!c) return '';
  const { v } = c;
  if (v.has('false')) return 'FALSE';
  if (v.has('loss')) return 'LOSS';
  if (v.has('stuck')) return 'STUCK';
  if (v.problems.length) return 'FAIL';
  return v.stopped ? 'stop' : 'ok';
}

function printTable(t, rows) {
  const labels = [...ERRORS, 'from ENOSPC'];
  const width = Math.max(...rows.map((r) => r.name.length));
  const lines = [`${'call'.padEnd(width)} | ${labels.map((l) => l.padEnd(11)).join(' | ')}`];
  const totals = { cases: 0, passed: 0, false: 0, loss: 0, stopped: 0 };
  for (const r of rows) {
    lines.push(`${r.name.padEnd(width)} | ${labels.map((l) => cellText(r.cells[l]).padEnd(11)).join(' | ')}`);
    for (const c of Object.values(r.cells)) {
      totals.cases++;
      if (c.v.problems.length === 0) totals.passed++;
      if (c.v.has('false')) totals.false++;
      if (c.v.has('loss')) totals.loss++;
      if (c.v.stopped) totals.stopped++;
    }
  }
  lines.push(
    `cases ${totals.cases}, passed ${totals.passed}, false successes ${totals.false}, losses ${totals.loss}, ` +
      `server stopped ${totals.stopped}`,
  );
  for (const line of lines) t.diagnostic(line);
  console.log(lines.join('\n'));
  return totals;
}

test(
  'every file-system call of a save and of a start, failed in turn',
  { skip: !haveFaultfs() && 'the fault library is not built' },
  async (t) => {
    const root = withDir(t, 'zelvo-faultsweep-');
    let caseNo = 0;
    const caseDir = () => {
      const d = join(root, `case-${caseNo++}`);
      mkdirSync(d);
      return d;
    };
    const cleanup = (d) => rmSync(d, { recursive: true, force: true });
    const wrap = (body) => async (fault) => {
      const d = caseDir();
      try {
        return await body(d, fault);
      } finally {
        cleanup(d);
      }
    };

    // The save over an existing board.
    const saveTemplate = join(root, 'save-template');
    const fx = await saveFixture(saveTemplate);
    const allRows = [];
    const save = await sweep(
      t,
      'save',
      wrap((d, f) => saveCase(fx, saveTemplate, d, f)),
      ERRORS,
    );
    allRows.push(...save.rows);
    const c = save.calls.length;
    t.diagnostic(`C = ${c} calls for one save: ${save.calls.map(callName).join(', ')}`);
    console.log(
      `C = ${c} calls for one save:\n  ${save.calls.map((e) => `#${e.ord} ${callName(e)}`).join('\n  ')}`,
    );

    // Starts: the board and history that a start without faults shows are what a start under
    // faults must keep.
    const reference = async (template) => {
      const d = caseDir();
      copyFixture(template, join(d, 'run'));
      const s = await startClean(join(d, 'run'));
      const out = {
        text: (await request(s.port, 'GET', '/api/tasks')).text,
        history: await historyOf(s.port),
      };
      await s.stop();
      cleanup(d);
      return out;
    };
    const startErrors = ERRORS;

    // A corrupt data file: it is moved aside.
    {
      const template = join(root, 'corrupt-template');
      copyFixture(saveTemplate, template);
      const corrupt = '{"rev":4,"tasks":[{"id":"x","title":"cut sh';
      writeFileSync(join(template, 'board', 'tasks.json'), corrupt);
      const ref = await reference(template);
      const expect = { board: (text) => text === ref.text, history: fx.history, mustKeep: corrupt };
      const r = await sweep(
        t,
        'start, corrupt file',
        wrap((d, f) => startCase(template, d, f, expect)),
        startErrors,
      );
      allRows.push(...r.rows);
    }
    // An aged history with a torn tail: cut off, the found board recorded, thinned out.
    if (LIBFAKETIME) {
      const template = join(root, 'aged-template');
      await agedHistoryFixture(template);
      const ref = await reference(template);
      const found = Math.max(...ref.history.keys());
      const history = new Map([...ref.history].filter(([rev]) => rev !== found));
      const expect = { board: (text) => text === ref.text, history };
      const r = await sweep(
        t,
        'start, aged history',
        wrap((d, f) => startCase(template, d, f, expect)),
        startErrors,
      );
      allRows.push(...r.rows);
    } else {
      t.diagnostic('libfaketime is not installed: the aged history is not swept');
    }
    // A conflict copy waiting: merged at the start.
    {
      const template = join(root, 'conflict-template');
      conflictCopyFixture(saveTemplate, template);
      const ref = await reference(template);
      // The merge keeps every task of both sides (none was deleted on either). Without the history
      // (its open failed) the copy has no ancestor, so the merged board may differ from the
      // reference in order and number, not in what it holds. A copy that could not be removed is
      // merged again by the next start.
      const ids = (text) => new Set(JSON.parse(text).tasks.map((x) => x.id));
      const holds = (text, wanted) => [...ids(wanted)].every((id) => ids(text).has(id));
      const copyLeft = (dir) => existsSync(join(dir, 'board', CONFLICT_COPY));
      const expect = {
        board: (text, dir) =>
          (copyLeft(dir) && text === `${fx.old}\n`) || (holds(text, ref.text) && holds(ref.text, text)),
        afterNext: (text, nextDoc, dir) => text === `${nextDoc}\n` || (copyLeft(dir) && holds(text, nextDoc)),
        history: fx.history,
      };
      const r = await sweep(
        t,
        'start, conflict copy',
        wrap((d, f) => startCase(template, d, f, expect)),
        startErrors,
      );
      allRows.push(...r.rows);
    }

    const totals = printTable(t, allRows);
    const failures = [];
    for (const r of allRows) {
      for (const [label, cell] of Object.entries(r.cells)) {
        for (const p of cell.v.problems) {
          failures.push(
            `${r.name} × ${label}: ${p.kind}: ${p.text}${cell.hit ? ` (failed call: ${callName(cell.hit)})` : ''}`,
          );
        }
      }
    }
    const failedCases = totals.cases - totals.passed;
    console.log(`${totals.passed} passed, ${failedCases} failed`);
    t.diagnostic(`${totals.passed} passed, ${failedCases} failed`);
    assert.deepEqual(failures, [], 'cases that break a property');
    // A row whose fault never landed would prove nothing.
    assert.ok(c > 0, 'the save made no counted call');
  },
);

// `zelvo remind` under faults: its state file (the day and the count last shown) is replaced
// whole, or the run says it was not kept. Each case raises the count of overdue tasks by one, so
// that the run shows a reminder and writes the state.
test(
  "every file-system call of the reminder's state file, failed in turn",
  { skip: !haveFaultfs() && 'the fault library is not built' },
  async (t) => {
    const root = withDir(t, 'zelvo-faultsweep-remind-');
    const bus = await startNotifyBus(t, root);
    const data = join(root, 'board', 'tasks.json');
    mkdirSync(join(root, 'board'));
    const stateHome = join(root, 'state');
    const stateDir = join(stateHome, 'zelvo');
    const overdue = (n) =>
      JSON.stringify({
        rev: 1,
        tasks: Array.from({ length: n }, (_, i) => ({
          id: `o${i}`,
          title: `overdue ${i}`,
          status: 'todo',
          pri: 0,
          due: '2020-01-01',
          tags: [],
          subtasks: [],
        })),
      });
    const remind = (env) =>
      new Promise((ok) => {
        const proc = spawn(BIN, ['remind', '-data', data], {
          env: { ...env, DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_STATE_HOME: stateHome },
          stdio: ['ignore', 'pipe', 'pipe'],
        });
        let stderr = '';
        proc.stderr.on('data', (d) => (stderr += d));
        proc.on('close', (code) => ok({ code, stderr }));
      });
    const stateText = () => {
      const names = existsSync(stateDir) ? readdirSync(stateDir).filter((n) => !n.endsWith('.tmp')) : [];
      return names.length === 1 ? readFileSync(join(stateDir, names[0]), 'utf8') : null;
    };
    const caseEnv = (dir) => faultEnv(dir, { HOME: '/nonexistent-zelvo-home' });

    let count = 1;
    writeFileSync(data, overdue(count));
    const first = await remind(faultEnv(root));
    assert.equal(first.code, 0, first.stderr);
    const today = stateText().slice(0, 10);
    assert.match(today, /^\d{4}-\d{2}-\d{2}$/);

    // One run, the fault as given; then one without it.
    let window = 1;
    const run = async (fault) => {
      const v = new Verdict();
      const dir = join(root, `case-${window}`);
      mkdirSync(dir);
      const before = snapshot(stateDir);
      const old = `${today} ${count}\n`;
      count++;
      const now = `${today} ${count}\n`;
      writeFileSync(data, overdue(count));
      setControl(join(dir, 'control'), window, fault.n, fault.error, fault.mode);
      fault.window = window++;
      const shown = bus.calls().length;
      const r = await remind(caseEnv(dir));
      const trace = readTrace(join(dir, 'trace')).filter((e) => e.window === fault.window);
      if (r.code !== 0) v.fail('stopped', `ended with ${r.code}: ${r.stderr.trim()}`);
      if (bus.calls().length !== shown + 1) v.fail('false', 'no reminder shown');
      const text = stateText();
      if (text !== old && text !== now) v.fail('loss', `the state file holds ${JSON.stringify(text)}`);
      const told = /no reminder state kept/.test(r.stderr);
      if (!told) {
        const model = new Model(before);
        for (const e of trace) model.apply(e);
        const durable = [...model.durable().values()].map((f) => f.bytes.toString('utf8'));
        if (text !== now) v.fail('false', 'the state was not written, and the run does not say so');
        else if (!durable.includes(now))
          v.fail('false', 'the state is not certainly on the device, and the run does not say so');
      }
      // Works again without the fault.
      const fine = `${today} ${count + 1}\n`;
      count++;
      writeFileSync(data, overdue(count));
      const again = await remind(faultEnv(root));
      if (again.code !== 0 || stateText() !== fine)
        v.fail('stuck', `the next run: ${again.code} ${again.stderr.trim()}`);
      rmSync(dir, { recursive: true, force: true });
      return { v, trace };
    };
    const { rows } = await sweep(t, 'remind', run, ERRORS);
    const totals = printTable(t, rows);
    const failures = [];
    for (const r of rows) {
      for (const [label, cell] of Object.entries(r.cells)) {
        for (const p of cell.v.problems) {
          failures.push(
            `${r.name} × ${label}: ${p.kind}: ${p.text}${cell.hit ? ` (failed call: ${callName(cell.hit)})` : ''}`,
          );
        }
      }
    }
    console.log(`${totals.passed} passed, ${totals.cases - totals.passed} failed`);
    t.diagnostic(`${totals.passed} passed, ${totals.cases - totals.passed} failed`);
    assert.deepEqual(failures, [], 'cases that break a property');
  },
);
