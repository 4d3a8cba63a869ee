// The board at a fixed address. The server serves a listening socket handed over the way systemd
// hands over zelvo.socket (here by systemd-socket-activate, which listens, waits for the first
// connection and then executes the server in its own process); it ends when idle, under a clock
// sped up as in the watchdog test, and the next request starts it again on the same address. A
// plain start (the menu entry) asks systemctl (a fake one on PATH) whether the user's socket
// unit listens for its board, and opens that board instead of serving a second one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  BIN,
  URL_LINE,
  childEnv,
  exchange,
  freePort,
  runCli,
  sleep,
  startServer,
  withDir,
  fakeLauncher,
  LIBFAKETIME,
} from './bb-helpers.mjs';

const SPEED = Number(process.env.ZELVO_WATCHDOG_SPEED ?? 20);
// A directory of fake programs: "xdg-open" records its arguments; "systemctl" answers the two
// questions zelvo asks as a user manager would whose zelvo.socket is in `state` on `port`, with
// `home` as its HOME. With `hang` it never answers.
function fakeBin(dir, { port = 1, state = 'active', home = join(dir, 'home'), hang = false } = {}) {
  mkdirSync(dir, { recursive: true });
  const { bin, record } = fakeLauncher(dir);
  const systemctl = join(bin, 'systemctl');
  writeFileSync(
    systemctl,
    `#!/bin/sh
${hang ? 'exec sleep 60' : ''}
case "$*" in
  "--user show zelvo.socket --property=ActiveState --property=Listen")
    printf 'Listen=127.0.0.1:${port} (Stream)\\nActiveState=${state}\\n' ;;
  "--user show-environment")
    printf 'LANG=C.UTF-8\\nHOME=${home}\\nPATH=/usr/bin:/bin\\n' ;;
  *) echo "unexpected: $*" >&2; exit 1 ;;
esac
`,
  );
  chmodSync(systemctl, 0o755);
  return { path: `${bin}:/usr/bin:/bin`, launched: record };
}

// systemd-socket-activate listening on `listen` (127.0.0.1:port), with zelvo behind it. Resolves
// once the socket listens; zelvo itself starts at the first connection, in the same process.
// systemd-socket-activate hands the server only the environment it is told to: the sanitizer
// settings of a sanitized test run go along, and a report on the server's standard error fails
// the test.
const SANITIZER_ENV = ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'TSAN_OPTIONS', 'LSAN_OPTIONS'].filter(
  (k) => process.env[k] !== undefined,
);
const SANITIZER_REPORT =
  /runtime error:|ERROR: (Address|Leak|Thread|UndefinedBehavior)Sanitizer|WARNING: ThreadSanitizer/;

async function activate(t, { listen, dataPath, env = {}, args = [], nice = false }) {
  env = { ...Object.fromEntries(SANITIZER_ENV.map((k) => [k, process.env[k]])), ...env };
  const cmd = [
    'systemd-socket-activate',
    ...listen.flatMap((l) => ['-l', l]),
    ...Object.entries(env).flatMap(([k, v]) => ['-E', `${k}=${v}`]),
    BIN,
    '-data',
    dataPath,
    ...args,
  ];
  const proc = nice
    ? spawn('nice', ['-n', '-19', ...cmd], { stdio: ['ignore', 'pipe', 'pipe'] })
    : spawn(cmd[0], cmd.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] });
  const handle = { proc, stdout: '', stderr: '' };
  handle.exited = new Promise((ok) =>
    proc.on('close', (code, signal) => ok({ code, signal, at: performance.now() })),
  );
  t.after(() => {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
    assert.doesNotMatch(handle.stderr, SANITIZER_REPORT);
  });
  proc.stdout.setEncoding('utf8');
  proc.stderr.setEncoding('utf8');
  proc.stdout.on('data', (d) => {
    handle.stdout += d;
  });
  await new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error(`not listening: ${handle.stderr}`)), 10000);
    proc.stderr.on('data', (d) => {
      handle.stderr += d;
      if (handle.stderr.split('\n').filter((l) => l.startsWith('Listening on ')).length === listen.length) {
        clearTimeout(timer);
        ok();
      }
    });
    handle.exited.then(({ code }) => {
      clearTimeout(timer);
      fail(new Error(`ended (${code}): ${handle.stderr}`));
    });
  });
  return handle;
}

async function waitFor(predicate, ms, what) {
  const end = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

test('a handed-over socket is served like a bound port, by one process that opens no browser', async (t) => {
  const dir = withDir(t, 'zelvo-activation-');
  const fake = fakeBin(dir);
  const port = await freePort();
  const dataPath = join(dir, 'tasks.json');
  const board = await activate(t, { listen: [`127.0.0.1:${port}`], dataPath, env: { PATH: fake.path } });
  // Proves that nothing happens: a server started before the first request would have printed
  // its line by then.
  await sleep(200);
  assert.equal(board.stdout, '', 'the server started before the first request');

  const first = await exchange(port, 'GET', '/api/tasks');
  assert.equal(first.status, 200);
  assert.equal(first.text, '{"rev":1,"tasks":[]}\n');
  await waitFor(() => board.stdout.includes('\n'), 5000, 'the URL line');
  const line = URL_LINE.exec(board.stdout);
  assert.ok(line, `URL line: ${JSON.stringify(board.stdout)}`);
  assert.deepEqual([Number(line[1]), line[2]], [port, dataPath]);

  const saved = await exchange(port, 'PUT', '/api/tasks', { body: '{"rev":1,"tasks":[{"id":"a"}]}' });
  assert.equal(saved.status, 200, saved.text);
  assert.equal(JSON.parse(readFileSync(dataPath, 'utf8')).rev, 2);

  // The Host check, the redirects and the page work on the handed-over port as on a bound one.
  const cases = [
    { path: '/', host: `127.0.0.1:${port}`, status: 200 },
    { path: '/', host: `localhost:${port}`, status: 200 },
    { path: '/', host: `127.0.0.1:${port + 1}`, status: 403 },
    { path: '/api/tasks', host: '127.0.0.1', status: 403 },
    { path: '/x/../', host: `127.0.0.1:${port}`, status: 301 },
  ];
  for (const c of cases) {
    const res = await exchange(port, 'GET', c.path, { host: c.host });
    assert.equal(res.status, c.status, `${c.path} with Host ${c.host}`);
    if (c.status === 200)
      assert.ok(res.text.includes(JSON.stringify(dataPath)), 'the page names its data file');
  }
  assert.equal((await exchange(port, 'GET', '/x/../')).get('location'), '/');

  assert.equal(board.stdout.match(/^zelvo: /gm).length, 1, 'more than one server started');
  assert.equal(board.proc.exitCode, null, 'the server ended');
  // Proves that nothing happens: the launcher runs detached, so only time can tell that it was
  // not started.
  await sleep(500);
  assert.equal(existsSync(fake.launched), false, 'a browser was opened by a socket-activated server');
});

test('a hand-over that is not one listening socket on 127.0.0.1 is refused before the data file is touched', async (t) => {
  const cases = [
    {
      name: 'every address',
      listen: (p) => [`0.0.0.0:${p}`],
      error: 'listens on 0.0.0.0; the board listens on 127.0.0.1 only',
    },
    {
      name: 'two sockets',
      listen: (p, q) => [`127.0.0.1:${p}`, `127.0.0.1:${q}`],
      error: '2 sockets handed over',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const dir = withDir(t, 'zelvo-activation-');
      const dataPath = join(dir, 'sub', 'tasks.json');
      const port = await freePort();
      const board = await activate(t, { listen: c.listen(port, await freePort()), dataPath });
      await exchange(port, 'GET', '/api/tasks').catch(() => {});
      const { code } = await board.exited;
      assert.equal(code, 1);
      assert.ok(
        board.stderr.includes(`zelvo: socket activation: `) && board.stderr.includes(c.error),
        board.stderr,
      );
      assert.equal(board.stdout, '');
      assert.equal(existsSync(join(dir, 'sub')), false);
    });
  }
});

test('the idle exit ends the activated server, and the next request starts it again on the same address', async (t) => {
  assert.ok(LIBFAKETIME, 'libfaketime (the faketime package) is not installed');
  const dir = withDir(t, 'zelvo-activation-');
  const port = await freePort();
  const dataPath = join(dir, 'tasks.json');
  const sped = { LD_PRELOAD: LIBFAKETIME, FAKETIME: `+0 x${SPEED}` };

  const first = await activate(t, { listen: [`127.0.0.1:${port}`], dataPath, env: sped, nice: true });
  const saved = await exchange(port, 'PUT', '/api/tasks', { body: '{"rev":1,"tasks":["kept"]}' });
  assert.equal(saved.status, 200, saved.text);
  const lastRequest = performance.now();
  let timer;
  const ended = await Promise.race([
    first.exited,
    new Promise((ok) => {
      timer = setTimeout(ok, (3 * 610000) / SPEED, null);
    }),
  ]);
  clearTimeout(timer);
  assert.ok(ended, 'the idle server did not end');
  assert.equal(ended.code, 0, `idle exit status; stderr: ${first.stderr}`);
  const idleSeconds = ((ended.at - lastRequest) * SPEED) / 1000;
  assert.ok(idleSeconds > 600, `ended after ${idleSeconds} s of its clock, before ten idle minutes`);

  // What systemd does with zelvo.socket: listen again, and start the server at the next request.
  const second = await activate(t, { listen: [`127.0.0.1:${port}`], dataPath, env: sped, nice: true });
  const again = await exchange(port, 'GET', '/api/tasks');
  assert.equal(again.status, 200);
  assert.equal(again.text, '{"rev":2,"tasks":["kept"]}\n');
  assert.notEqual(second.proc.pid, first.proc.pid);
  await waitFor(() => second.stdout.includes('\n'), 5000, 'the URL line');
  assert.equal(Number(URL_LINE.exec(second.stdout)?.[1]), port);
});

test('the menu entry opens the board of the active socket unit; the visit starts it there', async (t) => {
  const dir = withDir(t, 'zelvo-activation-');
  const home = join(dir, 'home');
  const port = await freePort();
  const fake = fakeBin(dir, { port, home });
  const dataPath = join(home, '.config', 'zelvo', 'tasks.json');
  const board = await activate(t, { listen: [`127.0.0.1:${port}`], dataPath });

  const menu = await runCli([], { env: childEnv({ HOME: home, PATH: fake.path }) });
  assert.equal(menu.code, 0, menu.stderr);
  assert.equal(menu.stdout, `zelvo: http://127.0.0.1:${port}/ · 데이터: ${dataPath}\n`);
  await waitFor(() => existsSync(fake.launched), 5000, 'the browser');
  // The launcher's record: its argument count, its argument, the activation token.
  const url = readFileSync(fake.launched, 'utf8').split('\n')[1];
  assert.equal(url, `http://127.0.0.1:${port}/`);

  // The browser's visit is what starts the board, through the socket.
  assert.equal(board.stdout, '');
  const page = await exchange(port, 'GET', '/');
  assert.equal(page.status, 200);
  await waitFor(() => board.stdout.includes('\n'), 5000, 'the URL line');
  assert.equal(board.stdout, menu.stdout);
  assert.equal(existsSync(dataPath), false, 'the menu start touched the data file');
});

test("the desktop action opens the socket unit's board at #add", async (t) => {
  const dir = withDir(t, 'zelvo-activation-');
  const home = join(dir, 'home');
  const port = await freePort();
  const fake = fakeBin(dir, { port, home });
  const dataPath = join(home, '.config', 'zelvo', 'tasks.json');
  await activate(t, { listen: [`127.0.0.1:${port}`], dataPath });
  const action = await runCli(['-quick-add'], { env: childEnv({ HOME: home, PATH: fake.path }) });
  assert.equal(action.code, 0, action.stderr);
  assert.equal(action.stdout, `zelvo: http://127.0.0.1:${port}/ · 데이터: ${dataPath}\n`);
  await waitFor(() => existsSync(fake.launched), 5000, 'the browser');
  // The launcher's record: its argument count, its argument, the activation token.
  assert.equal(readFileSync(fake.launched, 'utf8').split('\n')[1], `http://127.0.0.1:${port}/#add`);
});

test('a plain start serves a board of its own unless the socket unit offers the very same board', async (t) => {
  const port = await freePort();
  const other = await freePort();
  const cases = [
    { name: 'the socket unit is active', opens: true },
    { name: '-no-browser', args: ['-no-browser'], opens: true, launches: false },
    { name: "-port naming the socket's port", args: ['-port', String(port)], opens: true },
    { name: 'another -port', args: ['-port', String(other)], serves: other },
    { name: 'another -data', args: ['-data', 'other.json'] },
    { name: 'the socket unit is inactive', fake: { state: 'inactive' } },
    { name: 'the socket unit has failed', fake: { state: 'failed' } },
    { name: "the user manager's HOME is another", fake: { home: '/elsewhere' } },
    { name: 'systemctl does not answer', fake: { hang: true } },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const dir = withDir(t, 'zelvo-activation-');
      const home = join(dir, 'home');
      const fake = fakeBin(dir, { port, home, ...c.fake });
      const env = childEnv({ HOME: home, PATH: fake.path });
      const args = [...(c.args ?? [])];
      if (c.opens) {
        const run = await runCli(args, { env, cwd: dir });
        assert.equal(run.code, 0, run.stderr);
        assert.equal(
          run.stdout,
          `zelvo: http://127.0.0.1:${port}/ · 데이터: ${join(home, '.config', 'zelvo', 'tasks.json')}\n`,
        );
        // Where no browser may open, this proves that nothing happens: the launcher runs
        // detached, so only time can tell that it was not started.
        await sleep(c.launches === false ? 500 : 0);
        await waitFor(() => c.launches === false || existsSync(fake.launched), 5000, 'the browser');
        assert.equal(existsSync(fake.launched), c.launches !== false);
        return;
      }
      const started = performance.now();
      const server = await startServer({ args: ['-no-browser', ...args], env, cwd: dir, dir });
      t.after(() => server.stop());
      assert.notEqual(server.port, port);
      if (c.serves) assert.equal(server.port, c.serves);
      assert.ok(performance.now() - started < 6000, 'the start waited too long for systemctl');
      assert.equal((await exchange(server.port, 'GET', '/api/tasks')).status, 200);
    });
  }
});
