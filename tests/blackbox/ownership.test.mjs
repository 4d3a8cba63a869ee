// One zelvo per data file: a second start on a file that a running zelvo owns, reached by any
// path, shows the owner's board and ends; an owner that is gone or stuck, and two files side by
// side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, symlinkSync, readFileSync, existsSync } from 'node:fs';
import { join, relative } from 'node:path';
import {
  BIN,
  runCli,
  spawnWatched,
  startServer,
  getDoc,
  putRaw,
  listDir,
  childEnv,
  sleep,
  withDir,
  fakeLauncher,
  waitForFile,
} from './bb-helpers.mjs';

async function owner(t, opts) {
  const server = await startServer(opts);
  t.after(() => server.cleanup());
  return server;
}

test("a second start on an owned file prints the owner's URL line, exits 0 and creates nothing", async (t) => {
  const dir = withDir(t);
  mkdirSync(join(dir, 'sub'));
  mkdirSync(join(dir, 'real'));
  symlinkSync(join(dir, 'real', 'tasks.json'), join(dir, 'link.json'));
  symlinkSync(join(dir, 'real'), join(dir, 'linkdir'));
  // The owner serves a file that does not exist yet, through the directory's real name.
  const server = await owner(t, { dir, dataPath: join(dir, 'real', 'tasks.json') });
  const ways = [
    ['the same path', { data: join(dir, 'real', 'tasks.json') }],
    ['a path with ..', { data: join(dir, 'sub', '..', 'real', 'tasks.json') }],
    ['a symlink to the file', { data: join(dir, 'link.json') }],
    ['a symlinked directory', { data: join(dir, 'linkdir', 'tasks.json') }],
    ['a relative path', { data: join('..', 'real', 'tasks.json'), cwd: join(dir, 'sub') }],
  ];
  for (const [what, { data, cwd }] of ways) {
    const r = await runCli(['-no-browser', '-port', '0', '-data', data], { cwd });
    assert.deepEqual(
      { code: r.code, stdout: r.stdout, stderr: r.stderr },
      { code: 0, stdout: server.stdout, stderr: '' },
      what,
    );
  }
  assert.deepEqual(listDir(join(dir, 'real')), [], 'a second start wrote to the directory');
  // The owner serves on, and is the one that saves.
  assert.equal(server.proc.exitCode, null);
  assert.equal((await putRaw(server, '{"rev":1,"tasks":["kept"]}')).status, 200);
  assert.equal(readFileSync(join(dir, 'real', 'tasks.json'), 'utf8'), '{"rev":2,"tasks":["kept"]}');
});

test('two starts at the same moment: one serves, the other shows its board', async (t) => {
  const dir = withDir(t);
  const dataPath = join(dir, 'tasks.json');
  for (let round = 0; round < 5; round++) {
    const starts = [0, 1].map(() => spawnWatched(BIN, ['-no-browser', '-data', dataPath]));
    t.after(() => starts.forEach((s) => s.proc.kill('SIGKILL')));
    const first = await Promise.race(starts.map((s, i) => s.exited.then((code) => ({ i, code }))));
    assert.equal(first.code, 0, `round ${round}: ${starts[first.i].stderr}`);
    const guest = starts[first.i];
    const host = starts[1 - first.i];
    // Proves that nothing happens: a host that was going to end as well would have by then.
    await sleep(200);
    assert.equal(host.proc.exitCode, null, `round ${round}: both ended`);
    assert.match(guest.stdout, /^zelvo: http:\/\/127\.0\.0\.1:\d+\/ · 데이터: /);
    assert.equal(host.stdout, guest.stdout, `round ${round}`);
    assert.equal(guest.stderr + host.stderr, '');
    host.proc.kill('SIGKILL');
    await host.exited;
  }
  assert.deepEqual(listDir(dir), []);
});

test("a second start opens the browser on the owner's board unless -no-browser", async (t) => {
  const dir = withDir(t);
  const { bin, record } = fakeLauncher(dir);
  const env = childEnv({ PATH: `${bin}:/usr/bin:/bin` });
  const server = await owner(t, { dir });

  const quiet = await runCli(['-no-browser', '-data', server.dataPath], { env });
  assert.equal(quiet.code, 0);
  // Proves that nothing happens: the launcher runs detached, so only time can tell that it was
  // not started; one that was would have written its record by then.
  await sleep(300);
  assert.equal(existsSync(record), false, 'the launcher was started despite -no-browser');

  const r = await runCli(['-data', server.dataPath], { env });
  assert.deepEqual(
    { code: r.code, stdout: r.stdout, stderr: r.stderr },
    { code: 0, stdout: server.stdout, stderr: '' },
  );
  assert.ok(await waitForFile(record, 5000), 'the launcher was not started');
  assert.equal(readFileSync(record, 'utf8'), `1\n${server.url}\n\n`);
});

test('after the owner is killed with SIGKILL the next start owns the file', async (t) => {
  const dir = withDir(t);
  const first = await startServer({ dir, initial: '{"rev":4,"tasks":["a"]}' });
  await first.stop('SIGKILL');
  const second = await owner(t, { dir });
  assert.equal(second.stderr, '');
  assert.equal(second.proc.exitCode, null, 'the new start did not stay to serve');
  assert.equal((await getDoc(second)).raw, '{"rev":4,"tasks":["a"]}\n');
  assert.equal((await putRaw(second, '{"rev":4,"tasks":["b"]}')).status, 200);
});

test('two data files are served side by side', async (t) => {
  const dir = withDir(t);
  const a = await owner(t, { dir, dataPath: join(dir, 'a.json') });
  const b = await owner(t, { dir, dataPath: join(dir, 'b.json') });
  assert.notEqual(a.port, b.port);
  assert.equal((await putRaw(a, '{"rev":1,"tasks":["a"]}')).status, 200);
  assert.equal((await putRaw(b, '{"rev":1,"tasks":["b"]}')).status, 200);
  assert.equal(readFileSync(join(dir, 'a.json'), 'utf8'), '{"rev":2,"tasks":["a"]}');
  assert.equal(readFileSync(join(dir, 'b.json'), 'utf8'), '{"rev":2,"tasks":["b"]}');
  assert.equal(a.proc.exitCode, null);
  assert.equal(b.proc.exitCode, null);
});

test('an owner that does not answer: the newcomer waits for it, then gives up or takes over', async (t) => {
  const dir = withDir(t);
  const stuck = await startServer({ dir });
  t.after(() => stuck.stop('SIGKILL'));
  stuck.proc.kill('SIGSTOP');

  // Stopped for good: the file stays the stopped owner's, and the newcomer says so.
  const r = await runCli(['-no-browser', '-data', stuck.dataPath], { timeout: 10000 });
  assert.equal(r.code, 1, r.stderr);
  assert.equal(r.stdout, '');
  assert.match(
    r.stderr,
    new RegExp(
      `^zelvo: the data file ${stuck.dataPath.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} is in use by another zelvo \\(.+\\)\\n$`,
    ),
  );

  // Ending while the newcomer waits: the newcomer becomes the owner.
  const taking = startServer({ dir });
  // The newcomer's wait for the owner shows nowhere: this gives it the time to begin it.
  await sleep(500);
  stuck.proc.kill('SIGKILL');
  const next = await taking;
  t.after(() => next.cleanup());
  assert.equal(next.stderr, '');
  assert.equal((await getDoc(next)).doc.rev, 1);
  assert.equal(next.proc.exitCode, null);
  assert.equal(relative(dir, next.dataPath), 'tasks.json');
});

// Boards as users have them: the owner's reply to the newcomer's check is far longer than a
// network read, up to a board of several MB.
function boardOf(count, notesBytes = 0) {
  const notes = '메모 '.repeat(Math.round(notesBytes / Buffer.byteLength('메모 ')));
  const tasks = Array.from({ length: count }, (_, i) => ({
    id: `task-${i}`,
    title: `할 일 ${i}: 보고서와 회의 준비`,
    status: ['todo', 'doing', 'done'][i % 3],
    pri: i % 4,
    due: `2026-12-${String((i % 28) + 1).padStart(2, '0')}`,
    tags: ['업무', '집'],
    notes,
    subtasks: [{ id: `s-${i}`, title: '첫 단계', done: false }],
  }));
  return { rev: 7, tasks };
}

test("a second start on an everyday board, and on one of several MB, shows the owner's board", async (t) => {
  const boards = [
    ['30 tasks', boardOf(30)],
    ['several MB', boardOf(400, 12_000)],
  ];
  for (const [what, board] of boards) {
    const dir = withDir(t);
    const server = await owner(t, { dir, initial: board });
    const bytes = Buffer.byteLength((await getDoc(server)).raw);
    assert.ok(bytes > (what === '30 tasks' ? 4096 : 4_000_000), `${what}: ${bytes} bytes`);
    const r = await runCli(['-no-browser', '-data', server.dataPath], { timeout: 10000 });
    assert.deepEqual(
      { code: r.code, stdout: r.stdout, stderr: r.stderr },
      { code: 0, stdout: server.stdout, stderr: '' },
      what,
    );
    assert.equal(server.proc.exitCode, null, `${what}: the owner ended`);
    assert.equal(server.stderr, '', `${what}: the owner complained`);
  }
});
