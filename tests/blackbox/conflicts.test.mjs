// Conflict copies that sync tools leave beside the data file: merged into the board by task and
// field, saved and recorded in the history, then removed; the replies name the merge while it is
// the current revision. Copies that are no board stay where they are.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  mkdirSync,
  writeFileSync,
  readFileSync,
  existsSync,
  symlinkSync,
  utimesSync,
  rmSync,
  statSync,
} from 'node:fs';
import { join } from 'node:path';
import { exchange, putRaw, listDir, serverFor, withDir, stderrLines, until } from './bb-helpers.mjs';

// The server's console lines once there are at least `count`: a reply can reach the test before
// the line written ahead of it has come through the other pipe.
async function consoleLines(server, count) {
  await until(() => stderrLines(server).length >= count, 5000, `${count} console lines`);
  return stderrLines(server);
}

const SYNCTHING = 'tasks.sync-conflict-20261216-101500-ABCDEFG.json';
const DROPBOX = "tasks (laptop's conflicted copy 2026-12-16).json";
// The counts in the line leave out those that are zero, but keep one.
const MERGED_LINE =
  /^zelvo: 충돌 사본을 합쳤습니다 \(((?:추가|변경|삭제) \d+(?: · (?:추가|변경|삭제) \d+)*)\): (.+)$/;

const task = (id, title, extra = {}) => ({ id, title, status: 'todo', ...extra });

// Sets a file's modification time well into the past, as a sync tool that finished writing it
// a while ago leaves it.
function aged(path) {
  const then = new Date(Date.now() - 60_000);
  utimesSync(path, then, then);
}

async function get(server) {
  const res = await exchange(server.port, 'GET', '/api/tasks');
  assert.equal(res.status, 200, res.text);
  return { res, doc: JSON.parse(res.text) };
}

async function put(server, rev, tasks) {
  const res = await putRaw(server, JSON.stringify({ rev, tasks }));
  assert.equal(res.status, 200, res.text);
  return JSON.parse(res.text).rev;
}

async function history(server) {
  const res = await exchange(server.port, 'GET', '/api/history');
  assert.equal(res.status, 200, res.text);
  return JSON.parse(res.text).versions;
}

async function version(server, rev) {
  const res = await exchange(server.port, 'GET', `/api/history/${rev}`);
  assert.equal(res.status, 200, res.text);
  return JSON.parse(res.text);
}

function mergedHeader(res) {
  const value = res.get('zelvo-merged');
  if (value === undefined) return undefined;
  const m = /^rev=(\d+); before=(\d+); added=(\d+); changed=(\d+); deleted=(\d+)$/.exec(value);
  assert.ok(m, `Zelvo-Merged: ${value}`);
  return { rev: +m[1], before: +m[2], added: +m[3], changed: +m[4], deleted: +m[5] };
}

test('a Syncthing copy with the other device’s day is merged at the next poll, recorded and removed', async (t) => {
  const server = await serverFor(t, { initial: { rev: 1, tasks: [task('a', 'A')] } });
  // Saves that both devices saw (the copy's ancestor is the last of them), then one of ours.
  let rev = await put(server, 1, [task('a', 'A'), task('b', 'B')]);
  rev = await put(server, rev, [task('a', 'A'), task('b', 'B'), task('c', 'C')]);
  const shared = [task('a', 'A'), task('b', 'B'), task('c', 'C')];
  rev = await put(server, rev, [task('z', 'ours, new'), ...shared]);
  const before = rev;

  // The other device: a edited, n added after it, b deleted.
  const theirs = [task('a', 'A on the laptop'), task('n', 'N'), task('c', 'C')];
  const copyPath = join(server.dir, SYNCTHING);
  writeFileSync(copyPath, JSON.stringify({ rev: 3, tasks: theirs }));

  const { res, doc } = await get(server);
  assert.deepEqual(doc.tasks, [
    task('z', 'ours, new'),
    task('a', 'A on the laptop'),
    task('n', 'N'),
    task('c', 'C'),
  ]);
  assert.ok(doc.rev > before);
  assert.deepEqual(mergedHeader(res), { rev: doc.rev, before, added: 1, changed: 1, deleted: 1 });
  assert.equal(existsSync(copyPath), false, 'the copy was not removed');
  assert.equal(readFileSync(server.dataPath, 'utf8'), res.text.trimEnd());

  // The header stays for as long as the merge is the current revision, in PUT replies too.
  const again = await get(server);
  assert.deepEqual(mergedHeader(again.res), mergedHeader(res));
  const stale = await putRaw(server, JSON.stringify({ rev: before, tasks: [] }));
  assert.equal(stale.status, 409);
  assert.deepEqual(mergedHeader(stale), mergedHeader(res));

  // The history holds the copy and then the result, and the version to go back to.
  const versions = await history(server);
  assert.equal(versions[0].rev, doc.rev);
  assert.deepEqual((await version(server, versions[0].rev)).tasks, doc.tasks);
  assert.deepEqual((await version(server, versions[1].rev)).tasks, theirs);
  assert.deepEqual((await version(server, before)).tasks, [task('z', 'ours, new'), ...shared]);

  const lines = (await consoleLines(server, 1)).filter((l) => MERGED_LINE.test(l));
  assert.deepEqual(
    lines.map((l) => MERGED_LINE.exec(l).slice(1)),
    [['추가 1 · 변경 1 · 삭제 1', copyPath]],
    server.stderr,
  );

  // The next save ends it.
  const saved = await putRaw(server, JSON.stringify({ rev: doc.rev, tasks: doc.tasks.slice(1) }));
  assert.equal(saved.status, 200);
  assert.equal(mergedHeader(saved), undefined);
  assert.equal(mergedHeader((await get(server)).res), undefined);
});

test('a copy without the tasks that the other device deleted: they go, and every report counts them', async (t) => {
  const shared = [task('a', 'A'), task('b', 'B'), task('c', 'C'), task('d', 'D')];
  const server = await serverFor(t, { initial: { rev: 1, tasks: shared } });
  const before = (await get(server)).doc.rev;
  // The other device deleted b and d, and changed nothing else.
  const copyPath = join(server.dir, SYNCTHING);
  writeFileSync(copyPath, JSON.stringify({ rev: 1, tasks: [task('a', 'A'), task('c', 'C')] }));

  const { res, doc } = await get(server);
  assert.deepEqual(doc.tasks, [task('a', 'A'), task('c', 'C')]);
  assert.deepEqual(mergedHeader(res), { rev: doc.rev, before, added: 0, changed: 0, deleted: 2 });
  const lines = (await consoleLines(server, 1)).filter((l) => MERGED_LINE.test(l));
  assert.deepEqual(lines, [`zelvo: 충돌 사본을 합쳤습니다 (삭제 2): ${copyPath}`], server.stderr);
  assert.equal(existsSync(copyPath), false);
});

test('a Dropbox copy left while zelvo was not running is merged at start-up', async (t) => {
  const dir = withDir(t);
  const dataPath = join(dir, 'tasks.json');
  const first = await serverFor(t, { dir, initial: { rev: 1, tasks: [task('a', 'A')] } });
  const rev = await put(first, 1, [task('a', 'A'), task('b', 'B')]);
  // Versions are recorded after the reply: the listing waits for them, a kill would not.
  assert.equal((await history(first)).length, 2);
  await first.stop();

  // The other device changed b's field, ours a's.
  writeFileSync(dataPath, JSON.stringify({ rev, tasks: [task('a', 'A', { pri: 1 }), task('b', 'B')] }));
  const copyPath = join(dir, DROPBOX);
  writeFileSync(
    copyPath,
    JSON.stringify({ rev, tasks: [task('a', 'A'), task('b', 'B', { due: '2026-12-20' })] }),
  );

  const server = await serverFor(t, { dir });
  assert.ok(MERGED_LINE.test(stderrLines(server).find((l) => l.includes(DROPBOX)) ?? ''), server.stderr);
  const { res, doc } = await get(server);
  assert.deepEqual(doc.tasks, [task('a', 'A', { pri: 1 }), task('b', 'B', { due: '2026-12-20' })]);
  const note = mergedHeader(res);
  assert.deepEqual(
    { added: note.added, changed: note.changed, deleted: note.deleted },
    { added: 0, changed: 1, deleted: 0 },
  );
  assert.equal(note.rev, doc.rev);
  assert.deepEqual(
    (await version(server, note.before)).tasks,
    [task('a', 'A', { pri: 1 }), task('b', 'B')],
    'the version before the merge is in the history',
  );
  assert.equal(existsSync(copyPath), false);
});

test('a field changed on both sides keeps the data file’s value; the copy’s other changes come in', async (t) => {
  const shared = [task('a', 'A', { pri: 2 }), task('b', 'B'), task('e', 'E')];
  const server = await serverFor(t, { initial: { rev: 1, tasks: shared } });
  // Ours: a's title, and e (which keeps the copy closer to the shared version than to ours).
  const rev = await put(server, 1, [task('a', 'ours', { pri: 2 }), task('b', 'B'), task('e', 'E2')]);
  writeFileSync(
    join(server.dir, SYNCTHING),
    JSON.stringify({
      rev: 1,
      tasks: [task('a', 'theirs', { pri: 3 }), task('b', 'B2'), task('e', 'E')],
    }),
  );
  const { res, doc } = await get(server);
  assert.deepEqual(doc.tasks, [task('a', 'ours', { pri: 3 }), task('b', 'B2'), task('e', 'E2')]);
  assert.deepEqual(mergedHeader(res), { rev: doc.rev, before: rev, added: 0, changed: 2, deleted: 0 });
});

test('copies that are no board stay and are named once; a symlinked one is not followed', async (t) => {
  const server = await serverFor(t, { initial: { rev: 1, tasks: [task('a', 'A')] } });
  const cases = [
    ['tasks.sync-conflict-20261216-101500-NOTJSON.json', 'not json at all'],
    ['tasks (desktop conflicted copy).json', '{"rev":2,"tasks":"text"}'],
    ['tasks.sync-conflict-20261216-101500-NOIDS.json', '{"rev":2,"tasks":[{"title":"no id"}]}'],
  ];
  for (const [name, text] of cases) {
    writeFileSync(join(server.dir, name), text);
    aged(join(server.dir, name));
  }
  // A link named like a copy, to a board elsewhere: neither read nor removed.
  const elsewhere = join(withDir(t), 'board.json');
  writeFileSync(elsewhere, JSON.stringify({ rev: 1, tasks: [task('x', 'X')] }));
  symlinkSync(elsewhere, join(server.dir, 'tasks.sync-conflict-20261216-101500-LINK.json'));

  const { res, doc } = await get(server);
  assert.deepEqual(doc.tasks, [task('a', 'A')]);
  assert.equal(mergedHeader(res), undefined);
  // Saves change the directory, so each is another look at the copies.
  const rev = await put(server, doc.rev, [task('a', 'A2')]);
  await get(server);
  await put(server, rev, [task('a', 'A3')]);
  await get(server);

  for (const [name, text] of cases) {
    assert.equal(readFileSync(join(server.dir, name), 'utf8'), text);
    const named = stderrLines(server).filter((l) => l.endsWith(join(server.dir, name)));
    assert.equal(named.length, 1, `${name} named ${named.length} times:\n${server.stderr}`);
    assert.match(named[0], /^zelvo: 충돌 사본이 보드로 읽히지 않아 그대로 둡니다: /);
  }
  assert.ok(listDir(server.dir).includes('tasks.sync-conflict-20261216-101500-LINK.json'));
  assert.ok(!server.stderr.includes('LINK'), server.stderr);
  assert.deepEqual((await get(server)).doc.tasks, [task('a', 'A3')]);
});

test('a copy that is no board, then fixed in place as an editor saves it, is merged at the next look', async (t) => {
  const server = await serverFor(t, { initial: { rev: 1, tasks: [task('a', 'A')] } });
  const copyPath = join(server.dir, SYNCTHING);
  writeFileSync(copyPath, '{"rev":1,"tasks":[{"id":"a","title":"A"},{"id":"n","title"');
  aged(copyPath);
  assert.equal(mergedHeader((await get(server)).res), undefined);
  assert.deepEqual(await consoleLines(server, 1), [
    `zelvo: 충돌 사본이 보드로 읽히지 않아 그대로 둡니다: ${copyPath}`,
  ]);
  const inode = statSync(copyPath).ino;

  // Truncated and written again under its name: the directory stays as it was.
  writeFileSync(copyPath, JSON.stringify({ rev: 1, tasks: [task('a', 'A'), task('n', 'N')] }));
  assert.equal(statSync(copyPath).ino, inode);
  const { res, doc } = await get(server);
  assert.deepEqual(doc.tasks, [task('a', 'A'), task('n', 'N')]);
  assert.equal(mergedHeader(res).added, 1);
  assert.equal(existsSync(copyPath), false);
  assert.equal((await consoleLines(server, 2))[1], `zelvo: 충돌 사본을 합쳤습니다 (추가 1): ${copyPath}`);
});

test('a copy still being written is looked at again and merged once it reads as a board', async (t) => {
  const server = await serverFor(t, { initial: { rev: 1, tasks: [task('a', 'A')] } });
  const copyPath = join(server.dir, SYNCTHING);
  writeFileSync(copyPath, '{"rev":1,"tasks":[{"id":"a","ti');
  assert.equal(mergedHeader((await get(server)).res), undefined);
  assert.equal(server.stderr, '', 'a copy in the making was named');
  // Rewritten in place: the directory does not change, the copy is looked at anyway.
  writeFileSync(copyPath, JSON.stringify({ rev: 1, tasks: [task('a', 'A'), task('n', 'N')] }));
  const { res, doc } = await get(server);
  assert.deepEqual(doc.tasks, [task('a', 'A'), task('n', 'N')]);
  assert.equal(mergedHeader(res).added, 1);
  assert.equal(existsSync(copyPath), false);
});

test('a merge that cannot be saved leaves the copy and the board as they were', async (t) => {
  const server = await serverFor(t, { initial: { rev: 1, tasks: [task('a', 'A')] } });
  // A directory where the save's temporary file goes makes every save fail.
  mkdirSync(server.dataPath + '.tmp');
  writeFileSync(join(server.dataPath + '.tmp', 'keep'), '');
  const copyPath = join(server.dir, SYNCTHING);
  const copy = JSON.stringify({ rev: 1, tasks: [task('a', 'A'), task('n', 'N')] });
  writeFileSync(copyPath, copy);
  const before = readFileSync(server.dataPath, 'utf8');

  const first = await get(server);
  assert.deepEqual(first.doc, { rev: 1, tasks: [task('a', 'A')] });
  assert.equal(mergedHeader(first.res), undefined);
  assert.equal(readFileSync(copyPath, 'utf8'), copy);
  assert.equal(readFileSync(server.dataPath, 'utf8'), before);
  await get(server);
  const failures = stderrLines(server);
  assert.equal(failures.length, 1, server.stderr);
  assert.match(failures[0], /^zelvo: 충돌 사본을 합친 보드를 저장하지 못했습니다 \(.+\): /);

  rmSync(server.dataPath + '.tmp', { recursive: true });
  const { doc } = await get(server);
  assert.deepEqual(doc.tasks, [task('a', 'A'), task('n', 'N')]);
  assert.equal(existsSync(copyPath), false);
});
