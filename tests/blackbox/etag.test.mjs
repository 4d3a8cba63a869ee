// Conditional polls and minimal saves: the board's entity tag, 304 for a poller that holds the
// board already (and never for one whose board has changed, however it changed), the feed's own
// tag, and PUT with Prefer: return=minimal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, renameSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import {
  exchange,
  putRaw,
  serverFor,
  startServer,
  withDir,
  assertHeaders,
  JSON_HEADERS,
} from './bb-helpers.mjs';

const STRONG_TAG = /^"[!#-~]+"$/;

async function poll(server, ifNoneMatch, path = '/api/tasks') {
  const headers = ifNoneMatch === undefined ? [] : [['If-None-Match', ifNoneMatch]];
  return exchange(server.port, 'GET', path, { headers });
}

// A board's tag, after checking that a poll naming it is answered 304 with no body.
async function tagOf(server) {
  const res = await poll(server);
  assert.equal(res.status, 200, res.text);
  const tag = res.get('etag');
  assert.match(tag, STRONG_TAG);
  const again = await poll(server, tag);
  assert.equal(again.status, 304);
  return { tag, text: res.text };
}

// What a poll holding `tag` gets once the board has changed: the new board, never a 304.
async function assertChanged(server, tag, want) {
  const res = await poll(server, tag);
  assert.equal(res.status, 200, `a 304 for a board that changed (${tag})`);
  assert.notEqual(res.get('etag'), tag);
  if (want) assert.deepEqual(JSON.parse(res.text).tasks, want);
  return res;
}

test('a poll naming the board it holds gets 304 with no body; any other list gets the board', async (t) => {
  const server = await serverFor(t, { initial: { rev: 4, tasks: ['a'] } });
  const { tag, text } = await tagOf(server);
  const opaque = tag.slice(1, -1);
  const cases = [
    ['the tag itself', tag, 304],
    ['its weak form (GET compares weakly)', `W/${tag}`, 304],
    ['in a list with others', `"other", W/"x,y" ,${tag}`, 304],
    ['after a malformed member', `junk ${tag}x, ${tag}`, 304],
    ['any board at all', '*', 304],
    ['another tag', '"other"', 200],
    ['without its quotes', opaque, 200],
    ['a prefix of it', `"${opaque.slice(0, -1)}"`, 200],
    ['glued to more text', `${tag}x`, 200],
    ['empty', '', 200],
  ];
  for (const [what, header, status] of cases) {
    const res = await poll(server, header);
    assert.equal(res.status, status, what);
    if (status === 200) {
      assert.equal(res.text, text, what);
      continue;
    }
    assert.equal(res.body.length, 0, what);
    // No Content-Length: a 304's would claim to be the length of the board.
    assert.deepEqual(
      res.headers.map(([k]) => k.toLowerCase()).sort(),
      ['cache-control', 'date', 'etag'],
      what,
    );
    assert.equal(res.get('cache-control'), 'no-store');
    assert.equal(res.get('etag'), tag);
  }
  // Several If-None-Match lines are one list.
  const lines = await exchange(server.port, 'GET', '/api/tasks', {
    headers: [
      ['If-None-Match', '"other"'],
      ['If-None-Match', tag],
    ],
  });
  assert.equal(lines.status, 304);
});

test('no 304 for a board that changed: a save, an outside edit, a conflict copy merged', async (t) => {
  const server = await serverFor(t, { initial: { rev: 1, tasks: [{ id: 'a', title: 'A' }] } });
  let { tag } = await tagOf(server);

  const saved = await putRaw(server, JSON.stringify({ rev: 1, tasks: [{ id: 'a', title: 'A2' }] }));
  assert.equal(saved.status, 200);
  await assertChanged(server, tag, [{ id: 'a', title: 'A2' }]);
  ({ tag } = await tagOf(server));

  // Another program writes the file with a revision number the board has had already.
  writeFileSync(server.dataPath + '.new', JSON.stringify({ rev: 1, tasks: [{ id: 'a', title: 'outside' }] }));
  renameSync(server.dataPath + '.new', server.dataPath);
  await assertChanged(server, tag, [{ id: 'a', title: 'outside' }]);
  ({ tag } = await tagOf(server));

  // A sync tool's conflict copy, finished a while ago.
  const copy = join(server.dir, 'tasks.sync-conflict-20261216-101500-ABCDEFG.json');
  writeFileSync(
    copy,
    JSON.stringify({
      rev: 1,
      tasks: [
        { id: 'a', title: 'outside' },
        { id: 'n', title: 'N' },
      ],
    }),
  );
  const then = new Date(Date.now() - 60_000);
  utimesSync(copy, then, then);
  const merged = await assertChanged(server, tag, [
    { id: 'a', title: 'outside' },
    { id: 'n', title: 'N' },
  ]);
  assert.ok(merged.get('zelvo-merged'), 'the merge is named');
  // While the merge is the board, a 304 carries its name as a 200 would.
  const held = await poll(server, merged.get('etag'));
  assert.equal(held.status, 304);
  assert.equal(held.get('zelvo-merged'), merged.get('zelvo-merged'));
});

test('a tag from before a restart matches only the same data file, not an older one with its number', async (t) => {
  const dir = withDir(t);
  const dataPath = join(dir, 'tasks.json');
  writeFileSync(dataPath, '{"rev":7,"tasks":["seven"]}');
  const first = await startServer({ dir, dataPath });
  const { tag } = await tagOf(first);
  await first.stop();

  // The same file, untouched: the poller's board is still the board.
  const second = await startServer({ dir, dataPath });
  assert.equal((await poll(second, tag)).status, 304);
  await second.stop();

  // Replaced by another board under the same revision while no zelvo ran.
  writeFileSync(dataPath + '.new', '{"rev":7,"tasks":["older"]}');
  renameSync(dataPath + '.new', dataPath);
  const third = await startServer({ dir, dataPath });
  const res = await poll(third, tag);
  assert.equal(res.status, 200);
  assert.equal(res.text, '{"rev":7,"tasks":["older"]}\n');
});

test('PUT with Prefer: return=minimal gets {"rev":N}; a refused one always gets the whole board', async (t) => {
  const server = await serverFor(t, { initial: { rev: 3, tasks: ['x'] } });
  const preferences = [
    ['return=minimal', true],
    ['RETURN="minimal"; x=1', true],
    ['respond-async, wait=5, return=minimal', true],
    ['return=representation', false],
    ['return=minimalist', false],
  ];
  let rev = 3;
  for (const [prefer, minimal] of preferences) {
    const tasks = [`as ${prefer}`];
    const res = await putRaw(server, JSON.stringify({ rev, tasks }), { headers: [['Prefer', prefer]] });
    assert.equal(res.status, 200, prefer);
    rev += 1;
    const stored = `{"rev":${rev},"tasks":${JSON.stringify(tasks)}}\n`;
    if (minimal) {
      assert.equal(res.text, `{"rev":${rev}}\n`, prefer);
      assertHeaders(res, { ...JSON_HEADERS, 'Preference-Applied': 'return=minimal', Vary: 'Prefer' });
    } else {
      assert.equal(res.text, stored, prefer);
      assertHeaders(res, JSON_HEADERS);
    }
    assert.equal((await poll(server)).text, stored, prefer);
  }
  // The page merges its changes onto the board it was refused for, so the whole of it comes.
  const refused = await putRaw(server, JSON.stringify({ rev: 1, tasks: ['stale'] }), {
    headers: [['Prefer', 'return=minimal']],
  });
  assert.equal(refused.status, 409);
  assert.equal(refused.text, `{"rev":${rev},"tasks":["as return=minimalist"]}\n`);
  assertHeaders(refused, JSON_HEADERS);
});

test('the feed has a tag of its own and answers 304 until the board changes', async (t) => {
  const due = { id: 'a', title: 'A', status: 'todo', due: '2027-01-05' };
  const server = await serverFor(t, { initial: { rev: 2, tasks: [due] } });
  const feed = await poll(server, undefined, '/calendar.ics');
  assert.equal(feed.status, 200);
  const tag = feed.get('etag');
  assert.match(tag, /^W\/"[!#-~]+"$/);
  const board = await tagOf(server);
  assert.notEqual(tag.slice(2), board.tag, 'the feed and the board share a tag');
  assert.equal((await poll(server, board.tag, '/calendar.ics')).status, 200);
  assert.equal((await poll(server, tag)).status, 200);

  for (const method of ['GET', 'HEAD']) {
    const res = await exchange(server.port, method, '/calendar.ics', { headers: [['If-None-Match', tag]] });
    assert.equal(res.status, 304, method);
    assert.equal(res.body.length, 0);
    assert.equal(res.get('etag'), tag);
    assert.equal(res.get('content-length'), undefined);
  }
  const saved = await putRaw(server, JSON.stringify({ rev: 2, tasks: [{ ...due, title: 'B' }] }));
  assert.equal(saved.status, 200);
  const after = await poll(server, tag, '/calendar.ics');
  assert.equal(after.status, 200);
  assert.match(after.text, /SUMMARY:B\r\n/);
});
