// `zelvo add`: one task from the command line, written as in the board's quick add. With no zelvo
// serving the file it saves the file itself (backup, history); with one, it saves through that
// one's tasks API and tries again on a newer board; empty titles and unreadable files change
// nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { parseInput } from '../../web/js/parse.js';
import { dueLabel } from '../../web/js/dates.js';
import { repeatLabel } from '../../web/js/repeat.js';
import {
  BIN,
  runCli,
  serverFor,
  startServer,
  getDoc,
  historyVersions,
  listDir,
  readText,
  withDir,
} from './bb-helpers.mjs';

const NO_TITLE = '제목이 필요해요 — 할 일 이름을 함께 적어 주세요\n';
const ID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const old = {
  id: 'a',
  title: '있던 일',
  status: 'doing',
  pri: 1,
  due: '',
  tags: [],
  subtasks: [],
  createdAt: '2026-01-01T00:00:00.000Z',
  doneAt: null,
  extra: { kept: [1.5, '\u00e9'] },
};
// Written by hand, with spacing and a number the way no serializer would write them: the other
// tasks must come through byte for byte (compacted, as the server stores every board).
const OLD_FILE =
  '{"rev": 4, "tasks": [{"id":"a","title":"있던 일","status":"doing","pri":1,"due":"","tags":[],"subtasks":[],"createdAt":"2026-01-01T00:00:00.000Z","doneAt":null,"extra":{"kept":[1.50,"\\u00e9"]}}]}';
const OLD_TASK_TEXT =
  '{"id":"a","title":"있던 일","status":"doing","pri":1,"due":"","tags":[],"subtasks":[],"createdAt":"2026-01-01T00:00:00.000Z","doneAt":null,"extra":{"kept":[1.50,"\\u00e9"]}}';

// A title or tag as the console shows it: quoted with escapes when it holds a character that
// does not print (of those the random lines below use: U+0085 and U+2028).
function onConsole(text) {
  if (!/[\u0085\u2028]/.test(text)) return text;
  return (
    '"' + text.replace(/[\u0085\u2028]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0')) + '"'
  );
}

// What the page's quick add makes of `line` at `now`, as the fields of the task and the command's
// line.
function pageTask(line, now) {
  const p = parseInput(line, now);
  const pieces = [onConsole(p.title)];
  if (p.tags.length) pieces.push(p.tags.map((t) => '#' + onConsole(t)).join(' '));
  if (p.pri) pieces.push('우선순위 ' + ['없음', '낮음', '중간', '높음'][p.pri]);
  if (p.due) pieces.push('마감 ' + dueLabel(p.due, now).text);
  if (p.repeat) pieces.push(repeatLabel(p.repeat));
  return { p, line: '추가됨: ' + pieces.join(' · ') };
}

// Runs `zelvo add` with `args` ending in `line`, and what the page would have made of the line on
// the day the command ran: taken before and after the run, so that a run across midnight is
// either day's.
async function addAsPage(args, line) {
  const early = pageTask(line, new Date());
  const before = Date.now();
  const r = await runCli(['add', ...args, line]);
  const after = Date.now();
  const late = pageTask(line, new Date());
  return { r, want: r.stdout === late.line + '\n' ? late : early, before, after };
}

function assertNewTask(t, p, before, after) {
  assert.match(t.id, ID);
  assert.deepEqual(
    { title: t.title, status: t.status, pri: t.pri, due: t.due, tags: t.tags, subtasks: t.subtasks },
    { title: p.title, status: 'todo', pri: p.pri, due: p.due, tags: p.tags, subtasks: [] },
  );
  assert.equal(t.doneAt, null);
  assert.equal(t.repeat, p.repeat);
  const created = Date.parse(t.createdAt);
  assert.equal(new Date(created).toISOString(), t.createdAt, 'createdAt as the page writes it');
  assert.ok(created >= before - 1 && created <= after + 1, t.createdAt);
}

test('with no zelvo running, add saves the file with a backup, and the version is in the history', async (t) => {
  const dir = withDir(t);
  const data = join(dir, 'tasks.json');
  writeFileSync(data, OLD_FILE);
  const { r, want, before, after } = await addAsPage(['-data', data], '보고서 쓰기 #업무 !2 @내일');
  assert.deepEqual({ code: r.code, stderr: r.stderr }, { code: 0, stderr: '' });
  assert.equal(r.stdout, want.line + '\n');
  assert.equal(r.stdout, '추가됨: 보고서 쓰기 · #업무 · 우선순위 중간 · 마감 내일 (D-1)\n');

  const text = readText(data);
  const doc = JSON.parse(text);
  assert.equal(doc.rev, 5);
  assert.equal(doc.tasks.length, 2);
  assertNewTask(doc.tasks[0], want.p, before, after);
  assert.ok(text.endsWith(',' + OLD_TASK_TEXT + ']}'), 'the other task byte for byte');
  assert.deepEqual(doc.tasks[1], old);
  assert.equal(readText(data + '.bak'), OLD_FILE, 'the backup is the file as it was');
  assert.deepEqual(listDir(dir), ['tasks.json', 'tasks.json.bak', 'tasks.json.history']);

  // A later start finds both versions in the history: the board that was there, and the add.
  const server = await serverFor(t, { dir, dataPath: data });
  const versions = await historyVersions(server);
  assert.deepEqual(
    versions.map((v) => [v.rev, v.tasks]),
    [
      [5, 2],
      [4, 1],
    ],
  );
  assert.equal((await getDoc(server)).raw, text + '\n');
});

test('a repeat token and a date make the rule the page makes; a missing file is an empty board', async (t) => {
  const dir = withDir(t);
  const data = join(dir, 'sub', 'tasks.json');
  const { r, want } = await addAsPage([`-data=${data}`], '물 주기 @매주월 #집');
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, want.line + '\n');
  assert.ok(r.stdout.endsWith(' · ↻ 매주 월\n'), r.stdout);
  const doc = JSON.parse(readText(data));
  assert.equal(doc.tasks.length, 1);
  assert.equal(doc.tasks[0].repeat, 'FREQ=WEEKLY;BYDAY=MO');
  assert.equal(doc.tasks[0].due, want.p.due);
});

// Random lines from the pieces the grammar cares about, each added by the binary and parsed by
// the page: the same task, or no task for both. ZELVO_ADD_SEED replays a run.
test('random quick-add lines make the task the page makes of them', async (t) => {
  const seed = Number(process.env.ZELVO_ADD_SEED ?? Math.floor(Math.random() * 2 ** 31));
  let state = seed;
  const random = () => {
    // mulberry32
    state = (state + 0x6d2b79f5) | 0;
    let x = Math.imul(state ^ (state >>> 15), 1 | state);
    x = (x + Math.imul(x ^ (x >>> 7), 61 | x)) ^ x;
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
  const pieces = [
    '보고서',
    'x',
    '🐢',
    '2',
    '-',
    '/',
    ' ',
    ' ',
    ' ',
    '  ',
    '\u3000',
    '\u00a0',
    '\t',
    '\u2028',
    '\u0085',
    '#',
    '#업무',
    '#a#b',
    '!',
    '!1',
    '!2',
    '!3',
    '!4',
    '@',
    '@내일',
    '@오늘',
    '@모레',
    '@금',
    '@fri',
    '@매주',
    '@매주월화',
    '@평일',
    '@격주',
    '@매월',
    '@매년',
    '@3일마다',
    '@2주마다',
    '@12개월마다',
    '@1/4',
    '@12-31',
    '@2027-2-29',
    '@2027-13-1',
    '@today',
    '@Today',
    '@@내일',
  ];
  const dir = withDir(t);
  const data = join(dir, 'tasks.json');
  const added = [];
  for (let i = 0; i < 60; i++) {
    let line = '';
    for (let n = 1 + Math.floor(random() * 8); n > 0; n--)
      line += pieces[Math.floor(random() * pieces.length)];
    const { r, want } = await addAsPage(['-data', data, '--'], line);
    const what = `${JSON.stringify(line)} (ZELVO_ADD_SEED=${seed})`;
    if (want.p.title === '') {
      assert.equal(r.code, 2, what);
      continue;
    }
    assert.deepEqual(
      { code: r.code, stdout: r.stdout, stderr: r.stderr },
      { code: 0, stdout: want.line + '\n', stderr: '' },
      what,
    );
    added.unshift({ what, p: want.p });
  }
  const doc = JSON.parse(readText(data));
  assert.equal(doc.tasks.length, added.length, `ZELVO_ADD_SEED=${seed}`);
  for (const [i, { what, p }] of added.entries()) {
    const got = doc.tasks[i];
    const fields = { title: got.title, tags: got.tags, pri: got.pri, due: got.due, repeat: got.repeat };
    assert.deepEqual(fields, { ...p, repeat: p.repeat }, what);
  }
});

test('with a zelvo serving the file, add saves through its API: the board and the history have it', async (t) => {
  const server = await serverFor(t, { initial: OLD_FILE });
  const versionsBefore = await historyVersions(server);
  const before = Date.now();
  const r = await runCli(['add', '-data', server.dataPath, '장보기 #집']);
  const after = Date.now();
  assert.deepEqual({ code: r.code, stderr: r.stderr }, { code: 0, stderr: '' });
  assert.equal(r.stdout, '추가됨: 장보기 · #집\n');
  const { doc, raw } = await getDoc(server);
  assert.equal(doc.rev, 5);
  assertNewTask(doc.tasks[0], parseInput('장보기 #집'), before, after);
  assert.ok(raw.endsWith(',' + OLD_TASK_TEXT + ']}\n'), 'the other task byte for byte');
  const versions = await historyVersions(server);
  assert.deepEqual(
    versions.map((v) => [v.rev, v.added]),
    [[5, 1], ...versionsBefore.map((v) => [v.rev, v.added])],
  );
  // The owner wrote the file; the command left nothing of its own beside it.
  assert.equal(readText(server.dataPath) + '\n', raw);
  assert.deepEqual(listDir(server.dir), ['tasks.json', 'tasks.json.bak', 'tasks.json.history']);
});

test('adds that race each other and a tab all land, each in a version of its own', async (t) => {
  const server = await serverFor(t, { initial: { rev: 1, tasks: [] } });
  const titles = ['하나', '둘', '셋', '넷'];
  // A tab's save lands among them too.
  const tab = server.putDoc(1, [{ ...old, id: 'tab', title: '탭' }]);
  const runs = await Promise.all(titles.map((title) => runCli(['add', '-data', server.dataPath, title])));
  assert.ok([200, 409].includes((await tab).status));
  for (const [i, r] of runs.entries()) {
    assert.deepEqual(
      { code: r.code, out: r.stdout, err: r.stderr },
      { code: 0, out: `추가됨: ${titles[i]}\n`, err: '' },
    );
  }
  const { doc } = await getDoc(server);
  const shown = doc.tasks.map((x) => x.title);
  for (const title of titles) assert.equal(shown.filter((s) => s === title).length, 1, title);
  assert.equal(new Set(doc.tasks.map((x) => x.id)).size, doc.tasks.length, 'distinct ids');
  // One version for each accepted save, each one task more than the one before it.
  const versions = await historyVersions(server);
  assert.equal(doc.rev, 1 + doc.tasks.length);
  assert.deepEqual(
    versions.filter((v) => v.rev > 1).map((v) => [v.rev, v.added, v.deleted]),
    doc.tasks.map((_, i) => [doc.rev - i, 1, 0]),
  );
});

// ---- a stand-in owner, to see the exchange itself ------------------------------------------------

// The abstract socket name a zelvo holds for a data file: FNV-1a (128 bits) of its resolved path.
function lockName(resolvedPath) {
  const mask = (1n << 128n) - 1n;
  let hash = 0x6c62272e07bb014262b821756295c58dn;
  const prime = (1n << 88n) + 0x13bn;
  for (const byte of Buffer.from(resolvedPath, 'utf8')) {
    hash = ((hash ^ BigInt(byte)) * prime) & mask;
  }
  return 'zelvo-data-' + hash.toString(16).padStart(32, '0');
}

// Holds the lock of `dataPath` as an owner does and answers the tasks API with `answer(req, body)`
// ({ status, body }); every request is recorded.
async function standInOwner(t, dataPath, answer) {
  const requests = [];
  const http = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, body });
      const a = answer(req, body, requests);
      res.writeHead(a.status, { 'Content-Type': 'application/json' });
      res.end(a.body);
    });
  });
  await new Promise((ok) => http.listen(0, '127.0.0.1', ok));
  const port = http.address().port;
  const line = `zelvo: http://127.0.0.1:${port}/ · 데이터: ${dataPath}\n`;
  // Node cannot bind an abstract socket name of the exact length a zelvo uses; Python can.
  const lock = spawn(
    'python3',
    ['-c', LOCK_HOLDER, lockName(realpathSync(dirname(dataPath)) + '/' + basename(dataPath)), line],
    {
      stdio: ['ignore', 'pipe', 'inherit'],
    },
  );
  await new Promise((ok, fail) => {
    lock.stdout.once('data', ok);
    lock.on('exit', (code) => fail(new Error('lock holder ended: ' + code)));
  });
  t.after(() => {
    lock.kill('SIGKILL');
    http.close();
    http.closeAllConnections();
  });
  return requests;
}

// Holds the abstract socket argv[1] and hands each caller the URL line argv[2], as an owner does.
const LOCK_HOLDER = `
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(b"\\0" + sys.argv[1].encode())
s.listen(16)
print("ready", flush=True)
while True:
    c, _ = s.accept()
    c.sendall(sys.argv[2].encode())
    c.close()
`;

const board = (rev, tasks) => JSON.stringify({ rev, tasks }) + '\n';

test('a 409 brings the newer board, on which the next PUT is made', async (t) => {
  const dir = withDir(t);
  const data = join(dir, 'tasks.json');
  const other = { ...old, id: 'other', title: '다른 탭' };
  const requests = await standInOwner(t, data, (req, body, seen) => {
    if (req.method === 'GET') return { status: 200, body: board(7, []) };
    const puts = seen.filter((r) => r.method === 'PUT').length;
    // The first save is refused: another tab saved revision 8 meanwhile.
    if (puts === 1) return { status: 409, body: board(8, [other]) };
    return { status: 200, body: board(9, JSON.parse(body).tasks) };
  });
  const r = await runCli(['add', '-data', data, '새 일']);
  assert.deepEqual(
    { code: r.code, out: r.stdout, err: r.stderr },
    { code: 0, out: '추가됨: 새 일\n', err: '' },
  );
  const api = requests.filter((q) => q.url === '/api/tasks');
  assert.deepEqual(
    api.map((q) => q.method),
    ['GET', 'GET', 'PUT', 'PUT'],
    'the claim asks once, the command reads once and saves twice',
  );
  const first = JSON.parse(api[2].body);
  const second = JSON.parse(api[3].body);
  assert.equal(first.rev, 7);
  assert.deepEqual(
    first.tasks.map((x) => x.title),
    ['새 일'],
  );
  assert.equal(second.rev, 8);
  assert.deepEqual(
    second.tasks.map((x) => x.title),
    ['새 일', '다른 탭'],
  );
  assert.equal(second.tasks[0].id, first.tasks[0].id, 'the same task, tried again');
  assert.deepEqual(listDir(dir), [], 'the owner keeps the file: nothing written here');
});

test('an owner that keeps refusing, or fails the save, is an error and exit 1', async (t) => {
  for (const [what, status, message] of [
    ['always a newer board', 409, /kept changing/],
    ['a failed save', 500, /refused the task \(500\)/],
  ]) {
    const dir = withDir(t);
    const data = join(dir, 'tasks.json');
    let rev = 1;
    const requests = await standInOwner(t, data, (req) =>
      req.method === 'GET' ? { status: 200, body: board(rev, []) } : { status, body: board(++rev, []) },
    );
    const r = await runCli(['add', '-data', data, 'x']);
    assert.equal(r.code, 1, what);
    assert.equal(r.stdout, '', what);
    assert.match(r.stderr, /^zelvo: /, what);
    assert.match(r.stderr, message, what);
    const puts = requests.filter((q) => q.method === 'PUT').length;
    assert.equal(puts, status === 409 ? 5 : 1, what);
  }
});

test('an empty title is a usage error: exit 2, the usage, nothing written', async (t) => {
  const dir = withDir(t);
  const data = join(dir, 'tasks.json');
  const usage = (await runCli(['add', '-h'])).stderr;
  assert.match(usage, new RegExp(`^Usage of ${BIN} add:\n  -data string\n`));
  for (const args of [[], ['#업무', '!1', '@내일'], ['  ', '\u3000'], ['@매일']]) {
    const r = await runCli(['add', '-data', data, ...args]);
    assert.deepEqual(
      { code: r.code, stdout: r.stdout, stderr: r.stderr },
      { code: 2, stdout: '', stderr: NO_TITLE + usage },
      JSON.stringify(args),
    );
  }
  const bad = await runCli(['add', '-port', '1', 'x']);
  assert.deepEqual(
    { code: bad.code, stderr: bad.stderr },
    { code: 2, stderr: 'flag provided but not defined: -port\n' + usage },
  );
  assert.deepEqual(listDir(dir), []);
});

test('a data file that is no board is left as it is: exit 1, nothing written beside it', async (t) => {
  for (const [what, bytes] of [
    ['not JSON', '{"rev":3,"tasks":[{"id":"a"'],
    ['no tasks', '{"rev":3}'],
    ['tasks that are no list', '{"rev":3,"tasks":{"a":1}}'],
    ['an empty file', ''],
  ]) {
    const dir = withDir(t);
    const data = join(dir, 'tasks.json');
    writeFileSync(data, bytes);
    const r = await runCli(['add', '-data', data, 'x']);
    assert.equal(r.code, 1, what);
    assert.equal(r.stdout, '', what);
    assert.match(r.stderr, new RegExp(`^zelvo: the data file ${data} .*nothing was added\n$`), what);
    assert.equal(readText(data), bytes, what);
    assert.deepEqual(listDir(dir), ['tasks.json'], what);
  }
  // A directory where the file should be.
  const dir = withDir(t);
  mkdirSync(join(dir, 'tasks.json'));
  const r = await runCli(['add', '-data', join(dir, 'tasks.json'), 'x']);
  assert.equal(r.code, 1);
  assert.match(r.stderr, /^zelvo: cannot read the data file .*; nothing was added\n$/);
  assert.deepEqual(listDir(join(dir, 'tasks.json')), []);
  assert.equal(existsSync(join(dir, 'tasks.json.history')), false);
});

test('a start that comes while add holds the file waits for it and then serves the new board', async (t) => {
  const dir = withDir(t);
  const data = join(dir, 'tasks.json');
  writeFileSync(data, OLD_FILE);
  const add = runCli(['add', '-data', data, '동시에']);
  const server = await startServer({ dir, dataPath: data });
  t.after(() => server.cleanup());
  assert.equal((await add).code, 0);
  // Either order is right; what is not is a board without the task.
  const { doc } = await getDoc(server);
  assert.deepEqual(
    doc.tasks.map((x) => x.title),
    ['동시에', '있던 일'],
  );
  assert.equal(readFileSync(data, 'utf8').includes('동시에'), true);
});
