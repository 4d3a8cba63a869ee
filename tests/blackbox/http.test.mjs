// The HTTP surface as a whole: the Host check, malformed requests, Date on every reply,
// keep-alive and pipelining.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  startServer,
  exchange,
  RawConn,
  rawRequest,
  assertHeaders,
  assertDate,
  getDoc,
  serverFor,
  withDir,
} from './bb-helpers.mjs';

const HOST_HEADERS = { 'Content-Type': 'text/plain; charset=utf-8', 'X-Content-Type-Options': 'nosniff' };

test('only 127.0.0.1 and localhost with the bound port pass the Host check', async (t) => {
  const server = await serverFor(t, { initial: '{"rev":2,"tasks":[]}' });
  const p = server.port;
  for (const host of [`127.0.0.1:${p}`, `localhost:${p}`, `LOCALHOST:${p}`, `LocalHost:${p}`]) {
    const res = await exchange(p, 'GET', '/api/tasks', { host });
    assert.equal(res.status, 200, host);
    assert.equal(res.text, '{"rev":2,"tasks":[]}\n', host);
  }
  const refused = [
    'example.com',
    `example.com:${p}`,
    '127.0.0.1',
    'localhost',
    `127.0.0.1:${p + 1}`,
    `localhost:${p}0`,
    `127.0.0.2:${p}`,
    `[::1]:${p}`,
    `127.0.0.1:${p}:${p}`,
    `localhost.:${p}`,
    `localhost:${p}.evil.test`,
    `evil.test#@127.0.0.1:${p}`,
    '',
    `127.0.0.1:`,
    `127.0.0.1:${p}/`,
    null,
  ];
  for (const host of refused) {
    for (const [method, path, body] of [
      ['GET', '/'],
      ['GET', '/favicon.svg'],
      ['GET', '/nope'],
      ['PUT', '/api/tasks', '{"rev":2,"tasks":["stolen"]}'],
      ['GET', '//'],
    ]) {
      const res = await exchange(p, method, path, { host, body });
      const what = `${method} ${path} Host ${JSON.stringify(host)}`;
      assert.equal(res.status, 403, what);
      assert.equal(res.text, '{"error":"host"}\n', what);
      assertHeaders(res, HOST_HEADERS);
    }
  }
  const head = await exchange(p, 'HEAD', '/', { host: 'example.com' });
  assert.equal(head.status, 403);
  assertHeaders(head, HOST_HEADERS, { length: 17 });
  assert.equal((await getDoc(server)).raw, '{"rev":2,"tasks":[]}\n', 'a refused PUT was saved');
});

test('on port 80 the Host may leave out the port', async (t) => {
  const dir = withDir(t);
  let server;
  try {
    server = await startServer({ dir, port: 80 });
  } catch (e) {
    t.skip(`port 80 is not available here: ${e.message}`);
    return;
  }
  t.after(() => server.stop());
  assert.equal(server.port, 80);
  for (const host of ['127.0.0.1', 'localhost', 'LOCALHOST', '127.0.0.1:80', 'localhost:80']) {
    assert.equal((await exchange(80, 'GET', '/api/tasks', { host })).status, 200, host);
  }
  for (const host of ['example.com', '127.0.0.1:8080', 'localhost:0']) {
    assert.equal((await exchange(80, 'GET', '/api/tasks', { host })).status, 403, host);
  }
});

test('malformed requests get 400 and a closed connection; the server goes on', async (t) => {
  const server = await serverFor(t);
  const h = `Host: ${server.host}\r\n`;
  const cases = [
    ['a garbage request line', 'GARBAGE\r\n\r\n'],
    ['a request line without a version', `GET /\r\n${h}\r\n`],
    ['a request line with too many parts', `GET / HTTP/1.1 extra\r\n${h}\r\n`],
    ['a header line without a colon', `GET / HTTP/1.1\r\n${h}Bad Header\r\n\r\n`],
    ['a space in a header name', `GET / HTTP/1.1\r\n${h}Bad Name: x\r\n\r\n`],
    ['a bad Content-Length', `PUT /api/tasks HTTP/1.1\r\n${h}Content-Length: abc\r\n\r\n`],
    [
      'conflicting Content-Lengths',
      `PUT /api/tasks HTTP/1.1\r\n${h}Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}`,
    ],
    [
      'a bad chunk size',
      `PUT /api/tasks HTTP/1.1\r\n${h}Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n`,
    ],
    ['a percent sign without digits', `GET /%zz HTTP/1.1\r\n${h}\r\n`],
    ['a truncated escape', `GET /a%4 HTTP/1.1\r\n${h}\r\n`],
    ['an escape with a non-hex digit', `GET /api/tasks%g1 HTTP/1.1\r\n${h}\r\n`],
    ['a lone percent sign', `GET /% HTTP/1.1\r\n${h}\r\n`],
  ];
  for (const [what, request] of cases) {
    const conn = await RawConn.open(server.port);
    try {
      await conn.send(request);
      const res = await conn.response();
      assert.equal(res.status, 400, what);
      assert.equal(res.get('connection')?.toLowerCase(), 'close', what);
      assertDate(res);
      assert.ok(await conn.closed(3000), `${what}: the connection stayed open`);
    } finally {
      conn.close();
    }
    const after = await exchange(server.port, 'GET', '/api/tasks');
    assert.equal(after.status, 200, `after ${what}`);
  }
  assert.equal((await getDoc(server)).raw, '{"rev":1,"tasks":[]}\n');
});

test('one connection serves many requests, pipelined ones in order', async (t) => {
  const server = await serverFor(t);
  const conn = await RawConn.open(server.port);
  t.after(() => conn.close());
  const host = server.host;
  const steps = [
    ['GET', '/', undefined, 200],
    ['GET', '/api/tasks', undefined, 200],
    ['PUT', '/api/tasks', '{"rev":1,"tasks":["a"]}', 200],
    ['PUT', '/api/tasks', '{"rev":1,"tasks":["b"]}', 409],
    ['POST', '/api/tasks', 'ignored body', 405],
    ['GET', '/favicon.ico', undefined, 200],
    ['GET', '/missing', undefined, 404],
    ['HEAD', '/api/tasks', undefined, 405],
    ['GET', '//', undefined, 301],
    ['GET', '/api/tasks', undefined, 200],
  ];
  for (const [method, path, body, status] of steps) {
    await conn.send(rawRequest(method, path, { host, body }));
    const res = await conn.response({ head: method === 'HEAD' });
    assert.equal(res.status, status, `${method} ${path}`);
    assert.equal(res.get('connection'), undefined, `${method} ${path}`);
    assertDate(res);
  }
  assert.equal(conn.ended, false, 'the server closed a keep-alive connection');

  // Three requests in one write: three replies, in order, nothing left over.
  await conn.send(
    Buffer.concat([
      rawRequest('PUT', '/api/tasks', { host, body: '{"rev":2,"tasks":["c"]}' }),
      rawRequest('GET', '/api/tasks', { host }),
      rawRequest('GET', '/nope', { host }),
    ]),
  );
  const put = await conn.response();
  assert.equal(put.text, '{"rev":3,"tasks":["c"]}\n');
  const get = await conn.response();
  assert.equal(get.text, '{"rev":3,"tasks":["c"]}\n');
  const missing = await conn.response();
  assert.equal(missing.status, 404);
  assert.equal((await conn.leftover()).length, 0);
});

test('a client that asks to close gets Connection: close and a closed connection', async (t) => {
  const server = await serverFor(t);
  const conn = await RawConn.open(server.port);
  t.after(() => conn.close());
  await conn.send(rawRequest('GET', '/api/tasks', { host: server.host, headers: [['Connection', 'close']] }));
  const res = await conn.response();
  assert.equal(res.status, 200);
  assert.equal(res.text, '{"rev":1,"tasks":[]}\n');
  assertHeaders(
    res,
    {
      'Content-Type': 'application/json',
      'Cache-Control': 'no-store',
      Connection: 'close',
    },
    { extra: ['etag'] },
  );
  assert.ok(await conn.closed());
});

test('the server keeps serving while a client holds a half-sent request', async (t) => {
  const server = await serverFor(t);
  const stuck = await RawConn.open(server.port);
  t.after(() => stuck.close());
  await stuck.send(`PUT /api/tasks HTTP/1.1\r\nHost: ${server.host}\r\nContent-Length: 100\r\n\r\n{"rev":1,`);
  const res = await exchange(server.port, 'PUT', '/api/tasks', { body: '{"rev":1,"tasks":["other"]}' });
  assert.equal(res.status, 200);
  // The slow PUT completes later against the new revision.
  await stuck.send('"tasks":[]}'.padEnd(100 - '{"rev":1,'.length, ' '));
  const late = await stuck.response();
  assert.equal(late.status, 409);
  assert.equal(late.text, '{"rev":2,"tasks":["other"]}\n');
});
