// `zelvo remind` for real: a private D-Bus session bus (dbus-daemon with a configuration of its
// own, so no notification service on this machine can be activated) and a small notification
// server on it in python3-dbus that records every Notify call. The date is set with libfaketime in
// the Asia/Seoul zone, so the local date is not the UTC date.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BIN, childEnv, exchange, withDir, fakeLauncher, waitForFile, serverFor } from './bb-helpers.mjs';
import { LIBFAKETIME } from '../support/server.mjs';
import { startBus, startNotifications } from '../support/notify-bus.mjs';

const TODAY = '2026-03-10';
// Half past midnight in Seoul is still the 9th in UTC: the local date must count.
const NOW = `${TODAY} 00:30:00`;

// One board directory with its bus, server and state directory.
async function setup(t, { mode = 'close', extra = [], bus = true, server = true } = {}) {
  const dir = withDir(t, 'zelvo-remind-');
  const board = join(dir, 'board');
  mkdirSync(board);
  const ctx = { dir, board, data: join(board, 'tasks.json'), state: join(dir, 'state') };
  ctx.address = bus ? await startBus(t, dir) : `unix:path=${join(dir, 'no-bus')}`;
  ctx.server = bus && server ? await startNotifications(t, dir, ctx.address, mode, extra) : null;
  return ctx;
}

function runRemind(ctx, { now = NOW, args = ['-data', ctx.data], env = {} } = {}) {
  assert.ok(LIBFAKETIME, 'libfaketime is not installed');
  return new Promise((ok) => {
    const proc = spawn(BIN, ['remind', ...args], {
      env: childEnv({
        DBUS_SESSION_BUS_ADDRESS: ctx.address,
        XDG_STATE_HOME: ctx.state,
        TZ: 'Asia/Seoul',
        LD_PRELOAD: LIBFAKETIME,
        FAKETIME: `@${now}`,
        FAKETIME_DONT_FAKE_MONOTONIC: '1',
        ...env,
      }),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    proc.stdout.on('data', (d) => (stdout += d));
    proc.stderr.on('data', (d) => (stderr += d));
    // No test may wait the ten minutes: the server closes every notification.
    const timer = setTimeout(() => proc.kill('SIGKILL'), 20000);
    proc.on('close', (code, signal) => {
      clearTimeout(timer);
      ok({ code, signal, stdout, stderr });
    });
  });
}

// A run that ended by itself with status 0; its output in the message otherwise.
function ranOk(run) {
  assert.equal(run.code, 0, `zelvo remind: ${JSON.stringify(run)}`);
  return run;
}

function task(id, title, due, extra = {}) {
  return { id, title, status: 'todo', pri: 0, due, tags: [], subtasks: [], ...extra };
}

function writeBoard(ctx, tasks) {
  const text = JSON.stringify({ rev: 3, tasks });
  writeFileSync(ctx.data, text);
  return text;
}

function stateFiles(ctx) {
  const dir = join(ctx.state, 'zelvo');
  return existsSync(dir) ? readdirSync(dir).map((name) => [name, readFileSync(join(dir, name), 'utf8')]) : [];
}

const BOARD = [
  task('t1', '오늘 보고서', TODAY),
  task('f1', '다음 주 일', '2026-03-17'),
  task('o1', '어제 못 한 일', '2026-03-09', { status: 'doing' }),
  task('d1', '끝난 지난 일', '2026-03-01', { status: 'done', doneAt: '2026-03-02T00:00:00.000Z' }),
  task('o2', '연말 정산', '2025-12-31'),
  task('t2', '줄바꿈\n있는 <제목> & 기호', TODAY),
  'not a task',
  task('b1', '잘못된 날짜', '2026-13-45'),
  task('n1', '마감 없음', ''),
  task('o3', '지난달 일', '2026-02-28'),
  task('t3', '오늘 셋째', TODAY),
];

test('one notification with the counts, the most overdue titles first, and the desktop hints', async (t) => {
  const ctx = await setup(t);
  const text = writeBoard(ctx, BOARD);
  const before = statSync(ctx.data).mtimeMs;
  const run = await runRemind(ctx);
  assert.deepEqual(run, { code: 0, signal: null, stdout: '', stderr: '' });
  const calls = ctx.server.calls();
  assert.equal(calls.length, 1);
  const { id, ...call } = calls[0];
  assert.ok(id > 0);
  assert.deepEqual(call, {
    app_name: 'zelvo',
    replaces_id: 0,
    app_icon: 'zelvo',
    summary: 'zelvo: 오늘 마감 3개 · 지난 마감 3개',
    body: [
      '연말 정산 (69일 지남)',
      '지난달 일 (10일 지남)',
      '어제 못 한 일 (1일 지남)',
      '오늘 보고서',
      '줄바꿈 있는 <제목> & 기호',
      '외 1개',
    ].join('\n'),
    actions: ['default', '보드 열기'],
    hints: { 'desktop-entry': 'zelvo' },
    expire_timeout: -1,
  });
  // The data file is only read.
  assert.equal(readFileSync(ctx.data, 'utf8'), text);
  assert.equal(statSync(ctx.data).mtimeMs, before);
  assert.deepEqual(readdirSync(ctx.board), ['tasks.json']);
  const state = stateFiles(ctx);
  assert.equal(state.length, 1);
  assert.match(state[0][0], /^remind-[0-9a-f]{16}$/);
  assert.equal(state[0][1], `${TODAY} 6\n`);
});

test('at most once a day per data file, unless more tasks have come due', async (t) => {
  const ctx = await setup(t);
  writeBoard(ctx, BOARD.slice(0, 3));
  ranOk(await runRemind(ctx));
  assert.equal(ctx.server.calls().length, 1);

  // The same day, the same tasks: nothing.
  assert.deepEqual(await runRemind(ctx, { now: `${TODAY} 18:00:00` }), {
    code: 0,
    signal: null,
    stdout: '',
    stderr: '',
  });
  assert.equal(ctx.server.calls().length, 1);

  // One more due the same day: again, with the new counts.
  writeBoard(ctx, [...BOARD.slice(0, 3), task('o9', '새로 지난 일', '2026-03-08')]);
  ranOk(await runRemind(ctx, { now: `${TODAY} 19:00:00` }));
  assert.equal(ctx.server.calls().length, 2);
  assert.equal(ctx.server.calls()[1].summary, 'zelvo: 오늘 마감 1개 · 지난 마감 2개');

  // One done, then another added: back to the count already shown, so nothing.
  writeBoard(ctx, BOARD.slice(0, 3));
  ranOk(await runRemind(ctx, { now: `${TODAY} 20:00:00` }));
  writeBoard(ctx, [...BOARD.slice(0, 3), task('o8', '다른 지난 일', '2026-03-07')]);
  ranOk(await runRemind(ctx, { now: `${TODAY} 20:30:00` }));
  assert.equal(ctx.server.calls().length, 3, 'a rise after a fall is news');

  // The next day: again.
  ranOk(await runRemind(ctx, { now: '2026-03-11 09:00:00' }));
  const calls = ctx.server.calls();
  assert.equal(calls.length, 4);
  assert.equal(calls[3].summary, 'zelvo: 지난 마감 3개');

  // Another data file has its own day.
  const other = join(ctx.board, 'other.json');
  writeFileSync(other, JSON.stringify({ rev: 1, tasks: [task('x', '다른 보드', TODAY)] }));
  ranOk(await runRemind(ctx, { args: ['-data', other], now: `${TODAY} 21:00:00` }));
  assert.equal(ctx.server.calls().length, 5);
  assert.equal(stateFiles(ctx).length, 2);
});

test('a server that renders markup gets the titles escaped; only overdue reads as such', async (t) => {
  const ctx = await setup(t, { extra: ['--markup'] });
  writeBoard(ctx, [task('a', '<b>굵게</b> & 그리고', '2026-03-01'), task('b', '둘째', '2026-03-09')]);
  ranOk(await runRemind(ctx));
  const [call] = ctx.server.calls();
  assert.equal(call.summary, 'zelvo: 지난 마감 2개');
  assert.equal(call.body, '&lt;b&gt;굵게&lt;/b&gt; &amp; 그리고 (9일 지남)\n둘째 (1일 지남)');
});

test('nothing due, or no data file at all: no notification and no state', async (t) => {
  const ctx = await setup(t);
  writeBoard(ctx, [
    task('f', '나중에', '2026-03-11'),
    task('d', '끝남', '2026-03-01', { status: 'done' }),
    task('x', '날짜 없음', ''),
  ]);
  assert.deepEqual(await runRemind(ctx), { code: 0, signal: null, stdout: '', stderr: '' });
  rmSync(ctx.data);
  assert.deepEqual(await runRemind(ctx), { code: 0, signal: null, stdout: '', stderr: '' });
  assert.deepEqual(ctx.server.calls(), []);
  assert.deepEqual(stateFiles(ctx), []);
  assert.deepEqual(readdirSync(ctx.board), []);
});

test('a corrupt or unreadable data file: a message, exit 1, nothing sent or written', async (t) => {
  const ctx = await setup(t);
  writeBoard(ctx, BOARD.slice(0, 1));
  ranOk(await runRemind(ctx));
  const state = stateFiles(ctx);
  assert.equal(state.length, 1);

  for (const bad of ['{"rev":3,"tasks":[', 'garbage', '\u00ef\u00bb\u00bf{}']) {
    writeFileSync(ctx.data, bad);
    const run = await runRemind(ctx, { now: '2026-03-12 09:00:00' });
    assert.equal(run.code, 1, bad);
    assert.equal(run.stdout, '');
    assert.equal(
      run.stderr,
      `zelvo: the data file ${ctx.data} is not a board (not a JSON document); no reminder\n`,
    );
    assert.equal(readFileSync(ctx.data, 'utf8'), bad, 'the file is left as it is');
  }
  rmSync(ctx.data);
  mkdirSync(ctx.data);
  const run = await runRemind(ctx, { now: '2026-03-12 09:00:00' });
  assert.equal(run.code, 1);
  assert.match(run.stderr, /^zelvo: cannot read the data file .*tasks\.json: .+\n$/);

  assert.equal(ctx.server.calls().length, 1, 'only the first run notified');
  assert.deepEqual(stateFiles(ctx), state, 'the state is unchanged');
  assert.deepEqual(readdirSync(ctx.board), ['tasks.json']);
});

test('no session bus, or no notification server: one line, exit 0, and the next run tries again', async (t) => {
  const noBus = await setup(t, { bus: false });
  writeBoard(noBus, BOARD);
  const run = await runRemind(noBus);
  assert.equal(run.code, 0);
  assert.equal(run.stdout, '');
  assert.match(run.stderr, /^zelvo: no reminder shown: no session bus \(.+\)\n$/);
  const unnamed = await runRemind(noBus, {
    env: { DBUS_SESSION_BUS_ADDRESS: undefined, XDG_RUNTIME_DIR: undefined },
  });
  assert.deepEqual(unnamed, {
    code: 0,
    signal: null,
    stdout: '',
    stderr:
      'zelvo: no reminder shown: no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)\n',
  });
  assert.deepEqual(stateFiles(noBus), []);

  const noServer = await setup(t, { server: false });
  writeBoard(noServer, BOARD);
  const again = await runRemind(noServer);
  assert.equal(again.code, 0);
  assert.match(
    again.stderr,
    /^zelvo: no reminder shown: no notification server on the session bus \(.+\)\n$/,
  );
  assert.deepEqual(stateFiles(noServer), []);

  // Once a server is there, the same day's run shows the reminder.
  const server = await startNotifications(t, noServer.dir, noServer.address, 'close');
  ranOk(await runRemind(noServer));
  assert.equal(server.calls().length, 1);
});

// The pid of a zelvo serving `data`, from /proc.
function servingPid(data) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let cmdline;
    try {
      cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    if (cmdline[0] === BIN && cmdline[1] === '-data' && cmdline[2] === data) return Number(name);
  }
  return null;
}

test('the default action starts the board for the data file, detached', async (t) => {
  const ctx = await setup(t, { mode: 'invoke' });
  const { bin, record } = fakeLauncher(ctx.dir);
  const text = writeBoard(ctx, BOARD.slice(0, 1));
  const run = await runRemind(ctx, { env: { PATH: `${bin}:/usr/bin:/bin` } });
  assert.equal(run.code, 0);
  assert.equal(ctx.server.calls().length, 1);

  // The started board opens the browser on its own URL.
  assert.ok(await waitForFile(record, 10000), 'the board was not opened');
  const pid = servingPid(ctx.data);
  t.after(() => {
    if (pid) process.kill(pid, 'SIGKILL');
  });
  assert.ok(pid, 'no zelvo serves the data file');
  // The URL, then the activation token that came with the click.
  const m = /^1\nhttp:\/\/127\.0\.0\.1:(\d+)\/\ntoken-(\d+)\n$/.exec(readFileSync(record, 'utf8'));
  assert.ok(m, readFileSync(record, 'utf8'));
  assert.equal(Number(m[2]), ctx.server.calls()[0].id);
  const res = await exchange(Number(m[1]), 'GET', '/api/tasks');
  assert.equal(res.status, 200);
  assert.deepEqual(JSON.parse(res.text).tasks, JSON.parse(text).tasks);
});

test('the default action opens the board of the zelvo serving the file, or says why it cannot', async (t) => {
  const ctx = await setup(t, { mode: 'invoke' });
  const { bin, record } = fakeLauncher(ctx.dir);
  // An everyday board: the owner's reply to the check is longer than one read.
  const filler = Array.from({ length: 30 }, (_, i) =>
    task(`f${i}`, `나중의 일 ${i}: 회의 자료와 보고서 준비`, '2026-04-01', { tags: ['업무'] }),
  );
  writeBoard(ctx, [...BOARD.slice(0, 1), ...filler]);
  const owner = await serverFor(t, { dataPath: ctx.data, dir: ctx.board });
  const env = { PATH: `${bin}:/usr/bin:/bin` };

  const run = await runRemind(ctx, { env });
  assert.deepEqual({ code: run.code, stderr: run.stderr }, { code: 0, stderr: '' });
  assert.ok(await waitForFile(record, 10000), 'the board was not opened');
  assert.equal(readFileSync(record, 'utf8'), `1\n${owner.url}\ntoken-${ctx.server.calls()[0].id}\n`);
  assert.equal(owner.proc.exitCode, null);

  // An owner that does not answer: the click is not lost in silence.
  owner.proc.kill('SIGSTOP');
  t.after(() => owner.proc.kill('SIGCONT'));
  rmSync(record);
  const stuck = await runRemind(ctx, { env: { ...env, XDG_STATE_HOME: join(ctx.dir, 'state2') } });
  assert.equal(ctx.server.calls().length, 2);
  assert.equal(stuck.code, 1);
  assert.match(
    stuck.stderr,
    /^zelvo: the board was not opened: the data file .+ is in use by another zelvo \(.+\)\n$/,
  );
});

test('remind takes -data only, and -h prints its usage', async (t) => {
  const ctx = await setup(t, { bus: false });
  const help = await runRemind(ctx, { args: ['-h'] });
  assert.equal(help.code, 0);
  assert.equal(
    help.stderr,
    `Usage of ${BIN} remind:\n  -data string\n    \t작업 데이터 JSON 파일 경로 (default "/nonexistent-zelvo-home/.config/zelvo/tasks.json")\n`,
  );
  for (const [args, line] of [
    [['-port', '1'], 'flag provided but not defined: -port'],
    [['-no-browser'], 'flag provided but not defined: -no-browser'],
    [['-data'], 'flag needs an argument: -data'],
  ]) {
    const run = await runRemind(ctx, { args });
    assert.equal(run.code, 2, args.join(' '));
    assert.equal(run.stderr, `${line}\n${help.stderr}`);
  }
});
