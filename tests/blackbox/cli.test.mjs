// The command line from outside: version, help, option errors, the data path, start-up failures,
// the console lines and the browser launcher.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import {
  BIN,
  VERSION_LINE,
  runCli,
  startServer,
  childEnv,
  exchange,
  freePort,
  occupyPort,
  zombieChildren,
  sleep,
  getDoc,
  withDir,
  fakeLauncher,
  waitForFile,
  until,
} from './bb-helpers.mjs';

// Quotes a text the way the usage and error messages do (only the escapes these tests need).
function q(s) {
  return '"' + s.replace(/[\\"]/g, '\\$&').replace(/\t/g, '\\t').replace(/\n/g, '\\n') + '"';
}

function usage(prog, defaultPath) {
  return (
    `Usage of ${prog}:\n` +
    '  -data string\n' +
    `    \t작업 데이터 JSON 파일 경로 (default ${q(defaultPath)})\n` +
    '  -lan\n' +
    '    \t같은 네트워크의 기기에서 열기 (이번 실행만)\n' +
    '  -lan-addr string\n' +
    '    \t네트워크 주소 하나에서만 듣기 (비우면 모든 주소)\n' +
    '  -lan-port int\n' +
    '    \t네트워크 포트 (default 29471)\n' +
    '  -no-browser\n' +
    '    \t브라우저 자동 열기 끄기\n' +
    '  -port int\n' +
    '    \t포트 (0이면 자동)\n' +
    '  -quick-add\n' +
    '    \t빠른 추가 칸에 초점을 두고 보드 열기\n' +
    '  -version\n' +
    '    \t버전 출력\n' +
    'Commands:\n' +
    '  add [-data string] TEXT...\n' +
    '    \t빠른 추가처럼 쓴 할 일 하나를 실행 전 맨 위에 추가\n' +
    '  remind [-data string]\n' +
    '    \t오늘까지 마감인 작업을 데스크톱 알림으로 알리기\n'
  );
}

const HOME_DEFAULT = '/nonexistent-zelvo-home/.config/zelvo/tasks.json';

test('-version prints the version line alone and touches nothing', async (t) => {
  const dir = withDir(t);
  const busy = await occupyPort();
  t.after(() => busy.close());
  mkdirSync(join(dir, 'isdir'));
  const unborn = join(dir, 'new', 'sub', 'tasks.json');
  const cases = [
    ['-version'],
    ['--version'],
    ...['1', 't', 'T', 'TRUE', 'true', 'True'].map((v) => [`-version=${v}`]),
    // A separate word after a boolean option is the first positional argument, not its value.
    ['-version', 'false'],
    // Valid options beside it: a data path that would be fatal to read, a port already taken,
    // and a path whose directories do not exist.
    ['-no-browser', '-data', join(dir, 'isdir'), '-port', String(busy.port), '-version'],
    ['-version', '-data', unborn, '-port', '0'],
  ];
  for (const args of cases) {
    const r = await runCli(args);
    assert.deepEqual(
      { code: r.code, stdout: r.stdout, stderr: r.stderr },
      { code: 0, stdout: VERSION_LINE, stderr: '' },
      `args ${JSON.stringify(args)}`,
    );
  }
  assert.equal(existsSync(join(dir, 'new')), false, '-version created directories');
});

test('-version with a false value does not stop start-up', async (t) => {
  const dir = withDir(t);
  // -port -1 makes start-up fail after the data file is read, which shows that the version
  // option did not end the process first.
  for (const v of ['0', 'f', 'F', 'FALSE', 'false', 'False']) {
    const r = await runCli([`-version=${v}`, '-no-browser', '-data', join(dir, 'tasks.json'), '-port', '-1']);
    assert.equal(r.code, 1, `-version=${v}: ${r.stderr}`);
    assert.equal(r.stdout, '', `-version=${v}`);
    assert.match(r.stderr, /^zelvo: .+\n$/, `-version=${v}`);
  }
});

test('-version with an invalid option is an option error', async () => {
  for (const args of [
    ['-version', '-bogus'],
    ['-bogus', '-version'],
  ]) {
    const r = await runCli(args);
    assert.equal(r.code, 2, JSON.stringify(args));
    assert.equal(r.stdout, '', JSON.stringify(args));
    assert.equal(r.stderr, 'flag provided but not defined: -bogus\n' + usage(BIN, HOME_DEFAULT));
  }
});

test('help prints the usage text on stderr and exits 0', async () => {
  for (const flag of ['-h', '--h', '-help', '--help']) {
    const r = await runCli([flag]);
    assert.deepEqual(
      { code: r.code, stdout: r.stdout, stderr: r.stderr },
      { code: 0, stdout: '', stderr: usage(BIN, HOME_DEFAULT) },
      flag,
    );
  }
  // The first line names the program exactly as it was invoked.
  const r = await runCli(['-h'], { argv0: 'my zelvo' });
  assert.equal(r.stderr, usage('my zelvo', HOME_DEFAULT));
});

test('the default data path in the usage text follows the environment', async () => {
  const cases = [
    [{ HOME: '/tmp/h' }, '/tmp/h/.config/zelvo/tasks.json'],
    [{ HOME: '/tmp//h/./x/' }, '/tmp/h/x/.config/zelvo/tasks.json'],
    [{ HOME: '/tmp/a"b\\c' }, '/tmp/a"b\\c/.config/zelvo/tasks.json'],
    [{ HOME: '/tmp/h', XDG_CONFIG_HOME: '/x/y/' }, '/x/y/zelvo/tasks.json'],
    [{ HOME: '/tmp/h', XDG_CONFIG_HOME: '/x/../y' }, '/y/zelvo/tasks.json'],
    [{ HOME: '/tmp/h', XDG_CONFIG_HOME: '' }, '/tmp/h/.config/zelvo/tasks.json'],
    [{ HOME: '/tmp/h', XDG_CONFIG_HOME: 'rel/conf' }, 'zelvo-tasks.json'],
    [{ HOME: undefined, XDG_CONFIG_HOME: undefined }, 'zelvo-tasks.json'],
    [{ HOME: '', XDG_CONFIG_HOME: '' }, 'zelvo-tasks.json'],
  ];
  for (const [env, want] of cases) {
    const r = await runCli(['--help'], { env: childEnv(env) });
    assert.equal(r.code, 0, JSON.stringify(env));
    assert.equal(r.stderr, usage(BIN, want), JSON.stringify(env));
  }
});

test('option errors print their message and the usage text and exit 2', async () => {
  const cases = [
    [['-bogus'], 'flag provided but not defined: -bogus'],
    [['--bogus=1'], 'flag provided but not defined: -bogus'],
    [['-Data', 'x'], 'flag provided but not defined: -Data'],
    [['-no-browser', '-nope'], 'flag provided but not defined: -nope'],
    [['-data'], 'flag needs an argument: -data'],
    [['-no-browser', '--port'], 'flag needs an argument: -port'],
    [['-port', 'abc'], 'invalid value "abc" for flag -port: parse error'],
    [['-port=1.5'], 'invalid value "1.5" for flag -port: parse error'],
    [['-port', ''], 'invalid value "" for flag -port: parse error'],
    [['-port', '0x'], 'invalid value "0x" for flag -port: parse error'],
    [['-port', '_5'], 'invalid value "_5" for flag -port: parse error'],
    [['-port', '5_'], 'invalid value "5_" for flag -port: parse error'],
    [['-port', '09'], 'invalid value "09" for flag -port: parse error'],
    [['-port', 'a"b\\c\t'], `invalid value ${q('a"b\\c\t')} for flag -port: parse error`],
    [
      ['-port', '9223372036854775808'],
      'invalid value "9223372036854775808" for flag -port: value out of range',
    ],
    [
      ['-port=-9223372036854775809'],
      'invalid value "-9223372036854775809" for flag -port: value out of range',
    ],
    [['-lan-port', '29x'], 'invalid value "29x" for flag -lan-port: parse error'],
    [['-lan-addr'], 'flag needs an argument: -lan-addr'],
    [['-lan=on'], 'invalid boolean value "on" for -lan: parse error'],
    [['-no-browser=maybe'], 'invalid boolean value "maybe" for -no-browser: parse error'],
    [['-no-browser='], 'invalid boolean value "" for -no-browser: parse error'],
    [['--version=yes'], 'invalid boolean value "yes" for -version: parse error'],
    [['-version=TRUe'], 'invalid boolean value "TRUe" for -version: parse error'],
    [['---data=x'], 'bad flag syntax: ---data=x'],
    [['-=x'], 'bad flag syntax: -=x'],
    [['--=x'], 'bad flag syntax: --=x'],
  ];
  for (const [args, message] of cases) {
    const r = await runCli(args);
    assert.deepEqual(
      { code: r.code, stdout: r.stdout, stderr: r.stderr },
      { code: 2, stdout: '', stderr: message + '\n' + usage(BIN, HOME_DEFAULT) },
      JSON.stringify(args),
    );
  }
});

test('the URL line names the bound port and the absolute data path', async (t) => {
  const dir = withDir(t);
  const server = await startServer({ dir });
  t.after(() => server.cleanup());
  assert.equal(server.stdout, `zelvo: http://127.0.0.1:${server.port}/ · 데이터: ${server.dataPath}\n`);
  assert.equal(server.stderr, '');
  assert.ok(server.port > 0);
  const res = await exchange(server.port, 'GET', '/api/tasks');
  assert.equal(res.status, 200);
});

test('the four -data forms and a repeated -data are equivalent', async (t) => {
  const dir = withDir(t);
  const want = join(dir, 'board.json');
  const forms = [
    ['-data', want],
    ['-data=' + want],
    ['--data', want],
    ['--data=' + want],
    ['-data', join(dir, 'other.json'), '--data', want],
  ];
  for (const form of forms) {
    const server = await startServer({ dir, args: ['-no-browser', ...form] });
    try {
      assert.equal(server.shownPath, want, JSON.stringify(form));
      assert.equal(server.stderr, '');
    } finally {
      await server.stop();
    }
  }
});

test('-port accepts every integer literal form', async (t) => {
  const dir = withDir(t);
  const forms = [
    (p) => String(p),
    (p) => '+' + p,
    (p) => '0x' + p.toString(16),
    (p) => '0X' + p.toString(16).toUpperCase(),
    (p) => '0b' + p.toString(2),
    (p) => '0o' + p.toString(8),
    (p) => '0' + p.toString(8),
    (p) => String(p).replace(/^(\d)(\d)/, '$1_$2'),
  ];
  for (const form of forms) {
    const port = await freePort();
    const arg = form(port);
    const server = await startServer({
      dir,
      args: ['-no-browser', '-data', join(dir, 'tasks.json'), `-port=${arg}`],
    });
    try {
      assert.equal(server.port, port, `-port=${arg}`);
    } finally {
      await server.stop();
    }
  }
});

test('parsing stops at the first non-option argument, a lone dash or --', async (t) => {
  const dir = withDir(t);
  const data = join(dir, 'tasks.json');
  // Each -port -1 below would be fatal if it were read.
  for (const stop of ['stray', '-', '--']) {
    const server = await startServer({
      dir,
      args: ['-no-browser', '-data', data, stop, '-port', '-1', '-bogus'],
    });
    try {
      assert.ok(server.port > 0, stop);
      assert.equal(server.shownPath, data);
    } finally {
      await server.stop();
    }
  }
});

test('a relative -data is resolved against the working directory and cleaned', async (t) => {
  const dir = withDir(t);
  const server = await startServer({
    dir,
    cwd: dir,
    args: ['-no-browser', '-data', 'a/../b//c/./tasks.json/'],
  });
  // Stopped before the directory goes: the server records the save's history after its reply.
  try {
    const want = join(dir, 'b', 'c', 'tasks.json');
    assert.equal(server.shownPath, want);
    const res = await exchange(server.port, 'PUT', '/api/tasks', { body: '{"rev":1,"tasks":[]}' });
    assert.equal(res.status, 200);
    assert.equal(readFileSync(want, 'utf8'), '{"rev":2,"tasks":[]}');
  } finally {
    await server.stop();
  }
});

test('the default data path lies under HOME or in the working directory', async (t) => {
  const dir = withDir(t);
  const home = join(dir, 'home');
  const work = join(dir, 'work');
  mkdirSync(home);
  mkdirSync(work);
  const cases = [
    [{ HOME: home }, join(home, '.config', 'zelvo', 'tasks.json')],
    [{ HOME: home, XDG_CONFIG_HOME: join(dir, 'xdg') }, join(dir, 'xdg', 'zelvo', 'tasks.json')],
    [{ HOME: home, XDG_CONFIG_HOME: 'relative' }, join(work, 'zelvo-tasks.json')],
    [{ HOME: undefined, XDG_CONFIG_HOME: undefined }, join(work, 'zelvo-tasks.json')],
  ];
  for (const [env, want] of cases) {
    const server = await startServer({ dir, cwd: work, env: childEnv(env), args: ['-no-browser'] });
    try {
      assert.equal(server.shownPath, want, JSON.stringify(env));
      // The first save creates the missing directories.
      const res = await exchange(server.port, 'PUT', '/api/tasks', { body: '{"rev":1,"tasks":[1]}' });
      assert.equal(res.status, 200);
      assert.equal(readFileSync(want, 'utf8'), '{"rev":2,"tasks":[1]}');
      rmSync(want);
    } finally {
      await server.stop();
    }
  }
});

test('start-up failures end through the fatal line with status 1', async (t) => {
  const dir = withDir(t);
  const busy = await occupyPort();
  t.after(() => busy.close());
  mkdirSync(join(dir, 'isdir'));
  writeFileSync(join(dir, 'plain'), 'x');
  writeFileSync(join(dir, 'valid.json'), '{"rev":3,"tasks":[]}');
  const cases = [
    ['a directory as data file', ['-data', join(dir, 'isdir')]],
    ['a path through a file', ['-data', join(dir, 'plain', 'tasks.json')]],
    ['an empty -data value', ['-data=']],
    ['a port above 65535', ['-data', join(dir, 'valid.json'), '-port', '65536']],
    ['a negative port', ['-data', join(dir, 'valid.json'), '-port', '-1']],
    [
      'a port in use',
      ['-data', join(dir, 'valid.json'), '-port', String(busy.port)],
      `zelvo: listen tcp 127.0.0.1:${busy.port}: bind: Address already in use\n`,
    ],
  ];
  for (const [what, args, line] of cases) {
    const r = await runCli(['-no-browser', ...args], { cwd: dir });
    assert.equal(r.code, 1, `${what}: ${r.stderr}`);
    assert.equal(r.stdout, '', what);
    assert.match(r.stderr, /^zelvo: \S.*\n$/, what);
    if (line) assert.equal(r.stderr, line, what);
  }
  // A valid data file is read but never written by a failed start.
  assert.equal(readFileSync(join(dir, 'valid.json'), 'utf8'), '{"rev":3,"tasks":[]}');
});

test('a corrupt data file is moved aside before a bad port ends start-up', async (t) => {
  const dir = withDir(t);
  const data = join(dir, 'tasks.json');
  writeFileSync(data, '{"rev":1,"tasks":[');
  const r = await runCli(['-no-browser', '-data', data, '-port', '70000'], {
    env: childEnv({ TZ: 'Asia/Seoul' }),
  });
  assert.equal(r.code, 1);
  assert.equal(r.stdout, '');
  const lines = r.stderr.split('\n');
  assert.equal(lines.length, 3, r.stderr);
  assert.match(
    lines[0],
    /^zelvo: 데이터 파일이 손상되어 tasks\.json\.corrupt-\d{8}-\d{6} 로 옮겨두고 새로 시작합니다$/,
  );
  assert.match(lines[1], /^zelvo: \S/);
  assert.equal(existsSync(data), false);
  const moved = readdirSync(dir).filter((n) => n.startsWith('tasks.json.corrupt-'));
  assert.equal(moved.length, 1);
  assert.equal(readFileSync(join(dir, moved[0]), 'utf8'), '{"rev":1,"tasks":[');
});

// Local time as the quarantine name writes it, in a zone fixed at UTC+9.
function seoulStamp(ms) {
  const d = new Date(ms + 9 * 3600 * 1000);
  const p = (n) => String(n).padStart(2, '0');
  return (
    `${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}-` +
    `${p(d.getUTCHours())}${p(d.getUTCMinutes())}${p(d.getUTCSeconds())}`
  );
}

test('a corrupt data file gives one warning line named with the local time', async (t) => {
  const dir = withDir(t);
  const before = Date.now();
  const server = await startServer({ dir, initial: 'not json', env: childEnv({ TZ: 'Asia/Seoul' }) });
  t.after(() => server.stop());
  const after = Date.now();
  const stderr = await server.stderrLine();
  const m =
    /^zelvo: 데이터 파일이 손상되어 (tasks\.json\.corrupt-(\d{8}-\d{6})) 로 옮겨두고 새로 시작합니다\n$/.exec(
      stderr,
    );
  assert.ok(m, `warning line: ${JSON.stringify(stderr)}`);
  const stamps = new Set();
  for (let ms = before - 1000; ms <= after + 1000; ms += 500) stamps.add(seoulStamp(ms));
  assert.ok(stamps.has(m[2]), `stamp ${m[2]} is not the local time (UTC+9) of the start, ${[...stamps]}`);
  assert.equal(readFileSync(join(dir, m[1]), 'utf8'), 'not json');
  assert.equal(server.stdout, `zelvo: http://127.0.0.1:${server.port}/ · 데이터: ${server.dataPath}\n`);
  const { raw } = await getDoc(server);
  assert.equal(raw, '{"rev":1,"tasks":[]}\n');
});

test('without -no-browser the launcher is started with the URL and reaped', async (t) => {
  const dir = withDir(t);
  const { bin, record } = fakeLauncher(dir);
  const server = await startServer({
    dir,
    noBrowser: false,
    env: childEnv({ PATH: `${bin}:/usr/bin:/bin` }),
  });
  t.after(() => server.stop());
  assert.ok(await waitForFile(record, 5000), 'xdg-open was not started');
  assert.equal(readFileSync(record, 'utf8'), `1\n${server.url}\n\n`);
  // The launcher ends right after writing its record; the server must reap it soon after.
  await until(() => zombieChildren(server.proc.pid).length === 0, 5000, 'the finished launcher reaped');
  assert.equal(server.stderr, '');
  assert.equal((await exchange(server.port, 'GET', '/api/tasks')).status, 200);
});

test('-quick-add opens the board at #add, where the page focuses the quick add', async (t) => {
  const dir = withDir(t);
  const { bin, record } = fakeLauncher(dir);
  const server = await startServer({
    dir,
    noBrowser: false,
    extraArgs: ['-quick-add'],
    env: childEnv({ PATH: `${bin}:/usr/bin:/bin` }),
  });
  t.after(() => server.stop());
  assert.ok(await waitForFile(record, 5000), 'xdg-open was not started');
  assert.equal(readFileSync(record, 'utf8'), `1\n${server.url}#add\n\n`);
  // A second start with it opens the owner's board the same way, and prints the owner's line.
  rmSync(record);
  const again = await runCli(['-quick-add', '-data', server.dataPath], {
    env: childEnv({ PATH: `${bin}:/usr/bin:/bin` }),
  });
  assert.deepEqual({ code: again.code, stdout: again.stdout }, { code: 0, stdout: server.stdout });
  assert.ok(await waitForFile(record, 5000), 'xdg-open was not started by the second start');
  assert.equal(readFileSync(record, 'utf8'), `1\n${server.url}#add\n\n`);
});

test('-no-browser starts no launcher', async (t) => {
  const dir = withDir(t);
  const { bin, record } = fakeLauncher(dir);
  const server = await startServer({ dir, noBrowser: true, env: childEnv({ PATH: `${bin}:/usr/bin:/bin` }) });
  t.after(() => server.stop());
  // Proves that nothing happens: the launcher runs detached, so only time can tell that it was
  // not started.
  await sleep(1000);
  assert.equal(existsSync(record), false, 'xdg-open was started despite -no-browser');
  assert.match(server.stdout, /^zelvo: http:/);
});

test('a missing launcher is ignored silently', async (t) => {
  const dir = withDir(t);
  const empty = join(dir, 'empty');
  mkdirSync(empty);
  const server = await startServer({ dir, noBrowser: false, env: childEnv({ PATH: empty }) });
  t.after(() => server.stop());
  // Proves that nothing happens: a complaint about the missing launcher would be printed by then.
  await sleep(500);
  assert.equal(server.stderr, '');
  assert.equal(server.stdout, `zelvo: http://127.0.0.1:${server.port}/ · 데이터: ${server.dataPath}\n`);
  assert.equal((await exchange(server.port, 'GET', '/api/tasks')).status, 200);
  assert.equal(server.proc.exitCode, null);
});
