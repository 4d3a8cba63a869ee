// The board's history from outside: saves and outside changes recorded and listed newest first,
// versions read back byte for byte, the board found at start-up recorded once, the trash, and
// the API's errors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, utimesSync } from 'node:fs';
import {
  tempDir,
  exchange,
  assertHeaders,
  getDoc,
  putRaw,
  historyVersions,
  serverFor,
  JSON_HEADERS,
  ERROR_HEADERS,
} from './bb-helpers.mjs';

const ISO = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/;

const task = (id, title) => ({ id, title, status: 'todo' });

async function save(server, rev, tasks) {
  const res = await putRaw(server, JSON.stringify({ rev, tasks }));
  assert.equal(res.status, 200, res.text);
  return res.text;
}

test('saves are recorded, listed newest first with their differences, and read back byte for byte', async (t) => {
  // Taken before the start: the board found at start-up is recorded as the server starts.
  const before = Date.now();
  const server = await serverFor(t, { initial: { rev: 3, tasks: [task('a', '보고서')] } });
  const bodies = { 3: (await getDoc(server)).raw };
  bodies[4] = await save(server, 3, [task('a', '보고서'), task('b', '<장보기 & 빵>')]);
  bodies[5] = await save(server, 4, [task('b', '<장보기 & 빵>'), task('c', 'x')]);
  bodies[6] = await save(server, 5, [task('b', '장보기'), task('c', 'x'), task('d', 'y')]);

  const res = await exchange(server.port, 'GET', '/api/history');
  assert.equal(res.status, 200);
  assertHeaders(res, JSON_HEADERS);
  const { versions } = JSON.parse(res.text);
  const shape = versions.map(({ rev, tasks, bytes, added, deleted, changed }) => ({
    rev,
    tasks,
    bytes,
    added,
    deleted,
    changed,
  }));
  const size = (rev) => Buffer.byteLength(bodies[rev]);
  assert.deepEqual(shape, [
    { rev: 6, tasks: 3, bytes: size(6), added: 1, deleted: 0, changed: 1 },
    { rev: 5, tasks: 2, bytes: size(5), added: 1, deleted: 1, changed: 0 },
    { rev: 4, tasks: 2, bytes: size(4), added: 1, deleted: 0, changed: 0 },
    { rev: 3, tasks: 1, bytes: size(3), added: 1, deleted: 0, changed: 0 },
  ]);
  for (const v of versions) {
    assert.match(v.time, ISO);
    const at = Date.parse(v.time);
    assert.ok(at >= Math.floor(before / 1000) * 1000 && at <= Date.now(), v.time);
  }

  for (const rev of [3, 4, 5, 6]) {
    const one = await exchange(server.port, 'GET', `/api/history/${rev}`);
    assert.equal(one.status, 200);
    assert.equal(one.text, bodies[rev], `rev ${rev}`);
    assertHeaders(one, JSON_HEADERS);
  }
});

test('the board found at start-up is recorded once; a restart without a change adds nothing', async (t) => {
  const dir = tempDir();
  const initial = '{ "rev": 8, "tasks": [ {"id":"x","title":"처음"} ] }';
  const first = await serverFor(t, { dir, initial });
  assert.deepEqual(
    (await historyVersions(first)).map((v) => v.rev),
    [8],
  );
  const found = await exchange(first.port, 'GET', '/api/history/8');
  assert.equal(found.text, '{"rev":8,"tasks":[{"id":"x","title":"처음"}]}\n');
  await save(first, 8, [task('x', '둘째')]);
  await historyVersions(first);
  await first.stop();

  const second = await serverFor(t, { dir });
  assert.deepEqual(
    (await historyVersions(second)).map((v) => v.rev),
    [9, 8],
  );
  await second.stop();

  // Changed while zelvo was not running: the board found is a new version.
  writeFileSync(second.dataPath, '{"rev":9,"tasks":[{"id":"x","title":"셋째"}]}');
  const third = await serverFor(t, { dir });
  const versions = await historyVersions(third);
  assert.deepEqual(
    versions.map((v) => v.rev),
    [10, 9, 8],
    'a board found below the last number gets the next one',
  );
  assert.equal(versions[0].changed, 1);
  assert.equal(
    (await exchange(third.port, 'GET', '/api/history/10')).text,
    '{"rev":9,"tasks":[{"id":"x","title":"셋째"}]}\n',
  );
});

test('an outside change that is adopted is recorded', async (t) => {
  const server = await serverFor(t, { initial: { rev: 2, tasks: [task('a', 'ours')] } });
  writeFileSync(server.dataPath, JSON.stringify({ rev: 2, tasks: [task('a', 'theirs')] }));
  const adopted = await getDoc(server);
  assert.equal(adopted.doc.rev, 3);
  const versions = await historyVersions(server);
  assert.deepEqual(
    versions.map((v) => [v.rev, v.changed]),
    [
      [3, 1],
      [2, 0],
    ],
  );
  assert.equal((await exchange(server.port, 'GET', '/api/history/3')).text, adopted.raw);
  // A file touched without a change is no new version.
  const later = new Date(Date.now() + 5000);
  utimesSync(server.dataPath, later, later);
  await getDoc(server);
  assert.equal((await historyVersions(server)).length, 2);
});

test('the trash lists tasks deleted since, latest deletion first, with their place', async (t) => {
  const server = await serverFor(t, {
    initial: { rev: 1, tasks: [task('a', 'A'), task('b', 'B <&>'), task('c', 'C')] },
  });
  await save(server, 1, [task('a', 'A'), task('c', 'C')]); // b goes
  await save(server, 2, [task('c', 'C'), task('d', 'D')]); // a goes
  await save(server, 3, [task('c', 'C'), task('d', 'D'), task('a', 'A again')]); // a is back
  await save(server, 4, [task('d', 'D'), task('a', 'A again')]); // c goes

  const res = await exchange(server.port, 'GET', '/api/history/deleted');
  assert.equal(res.status, 200);
  assertHeaders(res, JSON_HEADERS);
  const { tasks } = JSON.parse(res.text);
  const versions = await historyVersions(server);
  const timeOf = (rev) => versions.find((v) => v.rev === rev).time;
  assert.deepEqual(tasks, [
    { task: task('c', 'C'), deletedAt: timeOf(5), rev: 4, after: null },
    { task: task('b', 'B <&>'), deletedAt: timeOf(2), rev: 1, after: 'a' },
  ]);
  // The task's text is the board's own, escapes and all.
  assert.ok(res.text.includes('"B \\u003c\\u0026\\u003e"'), res.text);
});

test('unknown versions are 404, other methods 405, and a foreign Host is refused', async (t) => {
  const server = await serverFor(t, { initial: { rev: 4, tasks: [] } });
  await historyVersions(server);
  for (const path of [
    '/api/history/3',
    '/api/history/5',
    '/api/history/04',
    '/api/history/-4',
    '/api/history/4x',
    '/api/history/99999999999999999999',
    '/api/history/',
    '/api/history/deleted/1',
  ]) {
    const res = await exchange(server.port, 'GET', path);
    assert.equal(res.status, 404, path);
    assert.equal(res.text, '{"error":"not found"}\n', path);
    assertHeaders(res, ERROR_HEADERS);
  }
  for (const [method, path] of [
    ['PUT', '/api/history'],
    ['POST', '/api/history/4'],
    ['DELETE', '/api/history/deleted'],
    ['HEAD', '/api/history'],
  ]) {
    const res = await exchange(server.port, method, path);
    assert.equal(res.status, 405, `${method} ${path}`);
    assert.equal(res.get('allow'), 'GET', `${method} ${path}`);
  }
  for (const path of ['/api/history', '/api/history/4', '/api/history/deleted']) {
    const res = await exchange(server.port, 'GET', path, { host: 'evil.example' });
    assert.equal(res.status, 403, path);
  }
});
