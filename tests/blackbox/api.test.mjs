// The tasks API from outside: exact replies, the decoding of PUT bodies, the written form of the
// task list, the data file and its sibling files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import {
  startServer,
  exchange,
  RawConn,
  rawRequest,
  assertHeaders,
  getDoc,
  putRaw,
  listDir,
  historyVersions,
  serverFor,
  JSON_HEADERS,
  ERROR_HEADERS,
  withDir,
} from './bb-helpers.mjs';

async function currentRev(server) {
  return (await getDoc(server)).doc.rev;
}

test('GET on a fresh board gives revision 1 and an empty list, and writes nothing', async (t) => {
  const server = await serverFor(t);
  const res = await exchange(server.port, 'GET', '/api/tasks');
  assert.equal(res.status, 200);
  assert.equal(res.text, '{"rev":1,"tasks":[]}\n');
  assertHeaders(res, JSON_HEADERS, { extra: ['etag'] });
  assert.deepEqual(listDir(server.dir), []);
});

test('an accepted PUT replies with the new document, stores it and GET repeats it', async (t) => {
  const server = await serverFor(t, { dataPath: undefined });
  const body = '{"rev":1,"tasks":[\n  {"id": "a", "title": "보고서 쓰기",\t"tags": [ "업무" ] },\r\n  2 ]}';
  const res = await putRaw(server, body);
  assert.equal(res.status, 200);
  const want = '{"rev":2,"tasks":[{"id":"a","title":"보고서 쓰기","tags":["업무"]},2]}\n';
  assert.equal(res.text, want);
  assertHeaders(res, JSON_HEADERS);
  assert.equal(readFileSync(server.dataPath, 'utf8'), want.slice(0, -1));
  const again = await exchange(server.port, 'GET', '/api/tasks');
  assert.equal(again.text, want);
  assertHeaders(again, JSON_HEADERS, { extra: ['etag'] });
});

test('the task list is written compact with HTML-safe escapes, and only those', async (t) => {
  const server = await serverFor(t);
  const cases = [
    [
      'markup characters',
      '[ "a <b> & c", {"<k>": "&amp;"} ]',
      '["a \\u003cb\\u003e \\u0026 c",{"\\u003ck\\u003e":"\\u0026amp;"}]',
    ],
    ['line and paragraph separators', '["x\u2028y\u2029z"]', '["x\\u2028y\\u2029z"]'],
    [
      'escapes already present are kept as written',
      '["\\u003C", "\\/", "\\u0041", "\\n\\t\\"\\\\", "\\uD83D\\uDE00"]',
      '["\\u003C","\\/","\\u0041","\\n\\t\\"\\\\","\\uD83D\\uDE00"]',
    ],
    ['non-ASCII stays raw', '[ "한글 ✓ 😀 é" ]', '["한글 ✓ 😀 é"]'],
    [
      'numbers are not rewritten',
      '[ 1.50, -0, 1E+5, 0.0e-0, 12345678901234567890123 ]',
      '[1.50,-0,1E+5,0.0e-0,12345678901234567890123]',
    ],
    [
      'whitespace inside strings is kept',
      ' { "k" : [ 1 , 2 ] , "s" : " x  y " } ',
      '{"k":[1,2],"s":" x  y "}',
    ],
    ['all four whitespace bytes between tokens', '[\r\n\t 1\r\n\t ,\r\n\t {\r\n\t }\r\n\t ]', '[1,{}]'],
    ['null', 'null', 'null'],
    ['a string', '"just text"', '"just text"'],
    ['true', 'true', 'true'],
    ['a number', '42', '42'],
    ['an empty object', '{ }', '{}'],
  ];
  for (const [what, tasks, written] of cases) {
    const rev = await currentRev(server);
    const res = await putRaw(server, `{"rev":${rev},"tasks":${tasks}}`);
    const want = `{"rev":${rev + 1},"tasks":${written}}\n`;
    assert.equal(res.status, 200, `${what}: ${res.text}`);
    assert.equal(res.text, want, what);
    assert.equal((await getDoc(server)).raw, want, `${what}: GET after PUT`);
    assert.equal(readFileSync(server.dataPath, 'utf8'), want.slice(0, -1), `${what}: data file`);
    // The escapes are equivalent JSON: the same value comes back.
    assert.deepEqual(JSON.parse(res.text).tasks, JSON.parse(tasks), what);
  }
});

test('PUT bodies are decoded by member name, last occurrence, and only the first value', async (t) => {
  const server = await serverFor(t);
  const cases = [
    ['names in other letter cases', (r) => `{"Rev":${r},"TASKS":[1]}`, 200, '[1]'],
    ['mixed-case names', (r) => `{"tAsKs":[2],"rEV":${r}}`, 200, '[2]'],
    ['the last rev wins', (r) => `{"rev":${r + 5},"tasks":[3],"rev":${r}}`, 200, '[3]'],
    ['the last rev wins across letter cases', (r) => `{"rev":${r},"REV":${r + 5},"tasks":[4]}`, 409],
    ['the last tasks wins', (r) => `{"rev":${r},"tasks":[5],"Tasks":[6]}`, 200, '[6]'],
    ['a null rev keeps the earlier one', (r) => `{"rev":${r},"rev":null,"tasks":[7]}`, 200, '[7]'],
    ['a null rev alone', () => '{"rev":null,"tasks":[8]}', 409],
    ['no rev', () => '{"tasks":[9]}', 409],
    ['a stale rev', (r) => `{"rev":${r - 1},"tasks":[9]}`, 409],
    ['a future rev', (r) => `{"rev":${r + 1},"tasks":[9]}`, 409],
    ['a negative rev', () => '{"rev":-3,"tasks":[9]}', 409],
    ['the smallest 64-bit rev', () => '{"rev":-9223372036854775808,"tasks":[9]}', 409],
    ['the largest 64-bit rev', () => '{"rev":9223372036854775807,"tasks":[9]}', 409],
    [
      'other members are skipped',
      (r) => `{"x":{"a":[1,{"b":null}]},"rev":${r},"y":"z","tasks":[10],"n":-1.5e3}`,
      200,
      '[10]',
    ],
    ['a null tasks is present', (r) => `{"rev":${r},"tasks":null}`, 200, 'null'],
    ['whitespace before the value', (r) => ` \r\n\t{"rev":${r},"tasks":[11]}`, 200, '[11]'],
    ['malformed text after the value', (r) => `{"rev":${r},"tasks":[12]} }{ "not json`, 200, '[12]'],
    ['a second value after the first', (r) => `{"rev":${r},"tasks":[13]}{"rev":1,"tasks":[0]}`, 200, '[13]'],
  ];
  for (const [what, body, status, tasks] of cases) {
    const before = await getDoc(server);
    const rev = before.doc.rev;
    const res = await putRaw(server, body(rev));
    assert.equal(res.status, status, `${what}: ${res.text}`);
    if (status === 200) {
      assert.equal(res.text, `{"rev":${rev + 1},"tasks":${tasks}}\n`, what);
    } else {
      // The refusal carries the current document unchanged.
      assert.equal(res.text, before.raw, what);
      assert.equal((await getDoc(server)).raw, before.raw, what);
    }
    assertHeaders(res, JSON_HEADERS);
  }
});

test('PUT bodies that do not decode get 400 bad request and change nothing', async (t) => {
  const server = await serverFor(t, { initial: '{"rev":4,"tasks":["keep"]}' });
  const r = 4;
  const cases = [
    ['an empty body', ''],
    ['only whitespace', ' \n '],
    ['null', 'null'],
    ['null with whitespace', ' null '],
    ['an array', `[{"rev":${r},"tasks":[]}]`],
    ['a string', '"x"'],
    ['a number', '5'],
    ['true', 'true'],
    ['no tasks', `{"rev":${r}}`],
    ['rev 2.0 style', `{"rev":${r}.0,"tasks":[]}`],
    ['rev in quotes', `{"rev":"${r}","tasks":[]}`],
    ['rev 1e0 style', `{"rev":${r}e0,"tasks":[]}`],
    ['rev with an upper-case exponent', `{"rev":${r}E0,"tasks":[]}`],
    ['rev true', '{"rev":true,"tasks":[]}'],
    ['rev an array', '{"rev":[4],"tasks":[]}'],
    ['rev an object', '{"rev":{},"tasks":[]}'],
    ['rev above the 64-bit range', '{"rev":9223372036854775808,"tasks":[]}'],
    ['rev below the 64-bit range', '{"rev":-9223372036854775809,"tasks":[]}'],
    ['a bad rev after a good one', `{"rev":${r},"tasks":[],"rev":"x"}`],
    ['a truncated object', `{"rev":${r},"tasks":[1,2`],
    ['malformed tasks', `{"rev":${r},"tasks":[1,]}`],
    ['a bare word in tasks', `{"rev":${r},"tasks":tru}`],
    ['a malformed skipped member', `{"rev":${r},"x":[1,,2],"tasks":[]}`],
    ['an unquoted name', `{rev:${r},"tasks":[]}`],
    ['a raw control character in a string', `{"rev":${r},"tasks":["a\tb"]}`],
    ['an invalid escape', `{"rev":${r},"tasks":["\\x41"]}`],
    ['a lone leading zero number', `{"rev":${r},"tasks":[01]}`],
  ];
  for (const [what, body] of cases) {
    const res = await putRaw(server, body);
    assert.equal(res.status, 400, `${what}: ${res.text}`);
    assert.equal(res.text, '{"error":"bad request"}\n', what);
    assertHeaders(res, ERROR_HEADERS);
  }
  assert.equal((await getDoc(server)).raw, '{"rev":4,"tasks":["keep"]}\n');
  assert.equal(readFileSync(server.dataPath, 'utf8'), '{"rev":4,"tasks":["keep"]}');
  assert.equal((await historyVersions(server)).length, 1, 'only the board found at start-up');
  assert.deepEqual(listDir(server.dir), ['tasks.json', 'tasks.json.history']);
});

test('nesting up to 10,000 levels decodes, deeper fails', async (t) => {
  const server = await serverFor(t);
  // The body's own object is the first level.
  const nested = (levels) => '['.repeat(levels) + ']'.repeat(levels);
  const ok = await putRaw(server, `{"rev":1,"tasks":${nested(9999)}}`);
  assert.equal(ok.status, 200, ok.text);
  assert.equal(ok.text, `{"rev":2,"tasks":${nested(9999)}}\n`);
  for (const levels of [10000, 100000]) {
    const res = await putRaw(server, `{"rev":2,"tasks":${nested(levels)}}`);
    assert.equal(res.status, 400, `${levels} levels`);
    assert.equal(res.text, '{"error":"bad request"}\n');
  }
  assert.equal((await getDoc(server)).doc.rev, 2);
});

test('other methods get 405, HEAD without a body', async (t) => {
  const server = await serverFor(t);
  const conn = await RawConn.open(server.port);
  t.after(() => conn.close());
  for (const method of ['POST', 'DELETE', 'PATCH', 'OPTIONS', 'get', 'Put', 'HEAD']) {
    await conn.send(
      rawRequest(method, '/api/tasks', {
        host: server.host,
        body: method === 'POST' ? '{"rev":1,"tasks":[1]}' : undefined,
      }),
    );
    const res = await conn.response({ head: method === 'HEAD' });
    assert.equal(res.status, 405, method);
    assert.equal(res.text, method === 'HEAD' ? '' : '{"error":"method"}\n', method);
    assertHeaders(res, ERROR_HEADERS, { length: 19 });
  }
  // A HEAD reply that leaked its body would show up in front of this reply.
  await conn.send(rawRequest('GET', '/api/tasks', { host: server.host }));
  const res = await conn.response();
  assert.equal(res.status, 200);
  assert.equal(res.text, '{"rev":1,"tasks":[]}\n');
});

test('the route matches /api/tasks exactly and ignores the query', async (t) => {
  const server = await serverFor(t, { initial: '{"rev":3,"tasks":[1]}' });
  for (const path of ['/api/tasks?x=1', '/api/tasks?rev=9&tasks=', '/api/t%61sks']) {
    const res = await exchange(server.port, 'GET', path);
    assert.equal(res.status, 200, path);
    assert.equal(res.text, '{"rev":3,"tasks":[1]}\n', path);
  }
  const put = await exchange(server.port, 'PUT', '/api/tasks?rev=1', { body: '{"rev":3,"tasks":[2]}' });
  assert.equal(put.status, 200);
  assert.equal(put.text, '{"rev":4,"tasks":[2]}\n');
  for (const path of ['/api/tasks/', '/api/tasks/x', '/api/TASKS', '/api/tasksx', '/api/tasks/?x=1']) {
    for (const method of ['GET', 'PUT']) {
      const res = await exchange(server.port, method, path, {
        body: method === 'PUT' ? '{"rev":4,"tasks":[3]}' : undefined,
      });
      assert.equal(res.status, 404, `${method} ${path}`);
      assert.equal(res.text, '404 page not found\n');
      assertHeaders(res, {
        'Content-Type': 'text/plain; charset=utf-8',
        'X-Content-Type-Options': 'nosniff',
      });
    }
  }
  assert.equal((await getDoc(server)).doc.rev, 4);
});

test('the request content type plays no part', async (t) => {
  const server = await serverFor(t);
  for (const [i, type] of ['text/html', 'application/x-www-form-urlencoded', 'image/png'].entries()) {
    const res = await putRaw(server, `{"rev":${i + 1},"tasks":[${i}]}`, {
      headers: [['Content-Type', type]],
    });
    assert.equal(res.status, 200, type);
  }
});

test('a chunked PUT body is decoded like a framed one', async (t) => {
  const server = await serverFor(t);
  const conn = await RawConn.open(server.port);
  t.after(() => conn.close());
  const parts = ['{"rev"', ':1,"tas', 'ks":["a', ' <b>"', ']}'];
  const chunked = parts.map((p) => `${Buffer.byteLength(p).toString(16)}\r\n${p}\r\n`).join('') + '0\r\n\r\n';
  const head = rawRequest('PUT', '/api/tasks', {
    host: server.host,
    headers: [['Transfer-Encoding', 'chunked']],
  });
  await conn.send(head);
  await conn.send(chunked);
  const res = await conn.response();
  assert.equal(res.status, 200, res.text);
  assert.equal(res.text, '{"rev":2,"tasks":["a \\u003cb\\u003e"]}\n');
  // The connection stays usable after the last chunk.
  await conn.send(rawRequest('GET', '/api/tasks', { host: server.host }));
  assert.equal((await conn.response()).text, '{"rev":2,"tasks":["a \\u003cb\\u003e"]}\n');
});

test('a refused PUT carries the current document and rewrites nothing', async (t) => {
  const server = await serverFor(t, { initial: '{\n "rev": 7,\n "tasks": [ "x" ]\n}\n' });
  const res = await putRaw(server, '{"rev":6,"tasks":["stale"]}');
  assert.equal(res.status, 409);
  assert.equal(res.text, '{"rev":7,"tasks":["x"]}\n');
  assertHeaders(res, JSON_HEADERS);
  // The file keeps its original, indented form until an accepted save.
  assert.equal(readFileSync(server.dataPath, 'utf8'), '{\n "rev": 7,\n "tasks": [ "x" ]\n}\n');
  assert.equal((await historyVersions(server)).length, 1, 'only the board found at start-up');
  assert.deepEqual(listDir(server.dir), ['tasks.json', 'tasks.json.history']);
  const ok = await putRaw(server, '{"rev":7,"tasks":["new"]}');
  assert.equal(ok.text, '{"rev":8,"tasks":["new"]}\n');
  const again = await putRaw(server, '{"rev":7,"tasks":["late"]}');
  assert.equal(again.status, 409);
  assert.equal(again.text, '{"rev":8,"tasks":["new"]}\n');
});

test('the first save of each process keeps a backup; no temporary file stays', async (t) => {
  const dir = withDir(t);
  const original = '{ "rev": 3, "tasks": ["one"] }';
  const first = await startServer({ dir, initial: original });
  try {
    assert.equal((await putRaw(first, '{"rev":3,"tasks":["two"]}')).status, 200);
    assert.equal(readFileSync(join(dir, 'tasks.json.bak'), 'utf8'), original);
    assert.equal((await putRaw(first, '{"rev":4,"tasks":["three"]}')).status, 200);
    assert.equal(
      readFileSync(join(dir, 'tasks.json.bak'), 'utf8'),
      original,
      'later saves touched the backup',
    );
    await historyVersions(first);
    assert.deepEqual(listDir(dir), ['tasks.json', 'tasks.json.bak', 'tasks.json.history']);
    assert.equal(readFileSync(join(dir, 'tasks.json'), 'utf8'), '{"rev":5,"tasks":["three"]}');
  } finally {
    await first.stop();
  }
  // A new process starts from the file on disk and replaces the older backup at its first save.
  const second = await startServer({ dir });
  try {
    assert.equal((await getDoc(second)).raw, '{"rev":5,"tasks":["three"]}\n');
    assert.equal((await putRaw(second, '{"rev":5,"tasks":["four"]}')).status, 200);
    assert.equal(readFileSync(join(dir, 'tasks.json.bak'), 'utf8'), '{"rev":5,"tasks":["three"]}');
    await historyVersions(second);
    assert.deepEqual(listDir(dir), ['tasks.json', 'tasks.json.bak', 'tasks.json.history']);
  } finally {
    await second.stop();
  }
});

test('the first save on a fresh board creates the directories and no backup', async (t) => {
  const dir = withDir(t);
  const dataPath = join(dir, 'a', 'b', 'tasks.json');
  const server = await startServer({ dir, dataPath });
  t.after(() => server.stop());
  assert.deepEqual(listDir(dir), []);
  const res = await putRaw(server, '{"rev":1,"tasks":[]}');
  assert.equal(res.text, '{"rev":2,"tasks":[]}\n');
  assert.equal(readFileSync(dataPath, 'utf8'), '{"rev":2,"tasks":[]}');
  await historyVersions(server);
  assert.deepEqual(listDir(join(dir, 'a', 'b')), ['tasks.json', 'tasks.json.history']);
});

test('a failed save gives 500, changes nothing, and a retry succeeds', async (t) => {
  const dir = withDir(t);
  const boardDir = join(dir, 'board');
  const dataPath = join(boardDir, 'tasks.json');
  const server = await startServer({ dir, dataPath, initial: '{"rev":2,"tasks":["orig"]}' });
  t.after(() => server.stop());

  // The directory step fails while a plain file stands where the directory belongs.
  renameSync(boardDir, join(dir, 'away'));
  writeFileSync(boardDir, 'in the way');
  const failed = await putRaw(server, '{"rev":2,"tasks":["x"]}');
  assert.equal(failed.status, 500);
  assertHeaders(failed, ERROR_HEADERS);
  assert.ok(failed.text.endsWith('}\n'));
  const err = JSON.parse(failed.text);
  assert.deepEqual(Object.keys(err), ['error']);
  assert.equal(typeof err.error, 'string');
  assert.ok(err.error.length > 0);
  assert.equal((await getDoc(server)).raw, '{"rev":2,"tasks":["orig"]}\n');

  // Back in place: the backup is made at this save, since the failed one never got to it.
  rmSync(boardDir);
  renameSync(join(dir, 'away'), boardDir);
  const retried = await putRaw(server, '{"rev":2,"tasks":["x"]}');
  assert.equal(retried.status, 200);
  assert.equal(retried.text, '{"rev":3,"tasks":["x"]}\n');
  assert.equal(readFileSync(dataPath + '.bak', 'utf8'), '{"rev":2,"tasks":["orig"]}');

  // Writing the temporary file fails while a directory has its name; the data file stays.
  mkdirSync(dataPath + '.tmp');
  const blocked = await putRaw(server, '{"rev":3,"tasks":["y"]}');
  assert.equal(blocked.status, 500);
  assert.equal(readFileSync(dataPath, 'utf8'), '{"rev":3,"tasks":["x"]}');
  assert.equal((await getDoc(server)).doc.rev, 3);
  rmSync(dataPath + '.tmp', { recursive: true });
  assert.equal((await putRaw(server, '{"rev":3,"tasks":["y"]}')).text, '{"rev":4,"tasks":["y"]}\n');
  assert.equal(readFileSync(dataPath + '.bak', 'utf8'), '{"rev":2,"tasks":["orig"]}');
});

test('data files are read leniently and rejected files are moved aside', async () => {
  const loads = [
    ['compact', '{"rev":5,"tasks":[1]}', '{"rev":5,"tasks":[1]}'],
    [
      'indented with surrounding whitespace',
      ' \r\n\t{ "rev" : 5 ,\n "tasks" : [ 1, "a b" ] }\n\n',
      '{"rev":5,"tasks":[1,"a b"]}',
    ],
    ['other letter cases', '{"REV":4,"Tasks":["x"]}', '{"rev":4,"tasks":["x"]}'],
    ['rev 0', '{"rev":0,"tasks":[]}', '{"rev":1,"tasks":[]}'],
    ['a negative rev', '{"rev":-7,"tasks":[]}', '{"rev":1,"tasks":[]}'],
    ['a null rev', '{"rev":null,"tasks":[]}', '{"rev":1,"tasks":[]}'],
    ['no rev', '{"tasks":[2]}', '{"rev":1,"tasks":[2]}'],
    ['a null tasks', '{"rev":3,"tasks":null}', '{"rev":3,"tasks":null}'],
    ['repeated members', '{"rev":3,"Rev":6,"tasks":[1],"TASKS":[2]}', '{"rev":6,"tasks":[2]}'],
    ['a null after a rev', '{"rev":2,"rev":null,"tasks":[]}', '{"rev":2,"tasks":[]}'],
    ['ignored members', '{"v":{"deep":[1,{"x":null}]},"rev":3,"tasks":[]}', '{"rev":3,"tasks":[]}'],
    ['markup in tasks', '{"rev":2,"tasks":["<&>"]}', '{"rev":2,"tasks":["\\u003c\\u0026\\u003e"]}'],
    ['the largest rev', '{"rev":9223372036854775807,"tasks":[]}', '{"rev":9223372036854775807,"tasks":[]}'],
  ];
  for (const [what, initial, doc] of loads) {
    const server = await startServer({ initial });
    try {
      assert.equal(server.stderr, '', what);
      assert.equal((await getDoc(server)).raw, doc + '\n', what);
    } finally {
      await server.cleanup();
    }
  }
  const corrupt = [
    ['an empty file', ''],
    ['whitespace only', ' \n'],
    ['null', 'null'],
    ['an array', '[]'],
    ['a string', '"x"'],
    ['a number', '5'],
    ['no tasks', '{"rev":1}'],
    ['a byte-order mark', '\ufeff{"rev":1,"tasks":[]}'],
    ['text after the object', '{"rev":1,"tasks":[]} x'],
    ['a second object', '{"rev":1,"tasks":[]}{}'],
    ['rev a string', '{"rev":"2","tasks":[]}'],
    ['rev a fraction', '{"rev":2.0,"tasks":[]}'],
    ['rev an exponent', '{"rev":1e0,"tasks":[]}'],
    ['rev true', '{"rev":true,"tasks":[]}'],
    ['rev out of range', '{"rev":9223372036854775808,"tasks":[]}'],
    ['malformed tasks', '{"rev":1,"tasks":[1,]}'],
    ['a malformed ignored member', '{"rev":1,"x":[1,,2],"tasks":[]}'],
    ['a truncated file', '{"rev":1,"tasks":['],
  ];
  for (const [what, initial] of corrupt) {
    const server = await startServer({ initial });
    try {
      const stderr = await server.stderrLine();
      const m =
        /^zelvo: 데이터 파일이 손상되어 (tasks\.json\.corrupt-\d{8}-\d{6}) 로 옮겨두고 새로 시작합니다\n$/.exec(
          stderr,
        );
      assert.ok(m, `${what}: ${JSON.stringify(stderr)}`);
      assert.deepEqual(listDir(server.dir), [m[1]], what);
      assert.equal(readFileSync(join(server.dir, m[1]), 'utf8'), initial, what);
      assert.equal((await getDoc(server)).raw, '{"rev":1,"tasks":[]}\n', what);
    } finally {
      await server.cleanup();
    }
  }
});

test('after a corrupt file was moved aside an older backup stays untouched', async (t) => {
  const server = await serverFor(t, { initial: '{"rev":' });
  writeFileSync(server.dataPath + '.bak', 'older backup');
  assert.match(await server.stderrLine(), /^zelvo: 데이터 파일이 손상되어 /);
  const res = await putRaw(server, '{"rev":1,"tasks":["fresh"]}');
  assert.equal(res.text, '{"rev":2,"tasks":["fresh"]}\n');
  assert.equal(readFileSync(server.dataPath + '.bak', 'utf8'), 'older backup');
  assert.equal(existsSync(server.dataPath + '.tmp'), false);
});

test('the text of a 500 is written as an HTML-safe JSON string', async (t) => {
  const dir = withDir(t);
  // System error texts name the path, so markup and quotes in it reach the reply.
  const odd = join(dir, 'a<b>&"c\\d 한글');
  mkdirSync(odd);
  const dataPath = join(odd, 'tasks.json');
  const server = await startServer({ dir, dataPath });
  t.after(() => server.stop());
  mkdirSync(dataPath + '.tmp');
  const res = await putRaw(server, '{"rev":1,"tasks":[]}');
  assert.equal(res.status, 500);
  assertHeaders(res, ERROR_HEADERS);
  assert.match(res.text, /^\{"error":".*"\}\n$/);
  assert.equal(/[<>&]/.test(res.text), false, `raw markup in ${res.text}`);
  const { error } = JSON.parse(res.text);
  assert.ok(error.length > 0);
  assert.equal(existsSync(dataPath), false);
});
