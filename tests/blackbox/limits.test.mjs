// The 8 MiB limit on PUT bodies, with framed and chunked bodies.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  RawConn,
  rawRequest,
  assertHeaders,
  getDoc,
  exchange,
  serverFor,
  JSON_HEADERS,
  ERROR_HEADERS,
} from './bb-helpers.mjs';

const LIMIT = 8388608;

// A PUT body of exactly `size` bytes whose one string value fills it.
function filledBody(rev, size) {
  const head = `{"rev":${rev},"tasks":["`;
  const tail = '"]}';
  return Buffer.from(head + 'x'.repeat(size - head.length - tail.length) + tail);
}

async function send(server, body, headers = []) {
  const conn = await RawConn.open(server.port);
  await conn.send(rawRequest('PUT', '/api/tasks', { host: server.host, body, headers }));
  return conn;
}

test('a body of exactly the limit is accepted and the connection stays open', async (t) => {
  const server = await serverFor(t);
  const body = filledBody(1, LIMIT);
  assert.equal(body.length, LIMIT);
  const conn = await send(server, body);
  t.after(() => conn.close());
  const res = await conn.response({ timeout: 30000 });
  assert.equal(res.status, 200);
  assertHeaders(res, JSON_HEADERS);
  assert.equal(res.text, body.toString('latin1').replace('{"rev":1,', '{"rev":2,') + '\n');
  await conn.send(rawRequest('GET', '/api/tasks', { host: server.host }));
  const again = await conn.response({ timeout: 30000 });
  assert.equal(again.status, 200);
  assert.ok(again.body.equals(res.body));
});

test('a value that ends within the limit in a longer body is handled, then the connection closes', async (t) => {
  const server = await serverFor(t);
  const value = '{"rev":1,"tasks":["short"]}';
  for (const [what, body] of [
    ['whitespace', Buffer.concat([Buffer.from(value), Buffer.alloc(LIMIT - value.length + 10, ' ')])],
    ['garbage', Buffer.concat([filledBody(2, LIMIT - 5), Buffer.from(' trailing junk')])],
  ]) {
    const before = (await getDoc(server)).doc.rev;
    const conn = await send(server, body);
    try {
      const res = await conn.response({ timeout: 30000 });
      assert.equal(res.status, 200, `${what}: ${res.text.slice(0, 200)}`);
      assert.equal(JSON.parse(res.text).rev, before + 1, what);
      assertHeaders(res, { ...JSON_HEADERS, Connection: 'close' });
      assert.ok(await conn.closed(5000), `${what}: the connection stayed open`);
    } finally {
      conn.close();
    }
  }
  assert.equal((await getDoc(server)).doc.rev, 3);
});

test('a value that does not end within the limit gets 400 and a closed connection', async (t) => {
  const server = await serverFor(t);
  for (const size of [LIMIT + 1, LIMIT + 4096]) {
    const conn = await send(server, filledBody(1, size));
    try {
      const res = await conn.response({ timeout: 30000 });
      assert.equal(res.status, 400, `${size} bytes`);
      assert.equal(res.text, '{"error":"bad request"}\n');
      assertHeaders(res, { ...ERROR_HEADERS, Connection: 'close' });
      assert.ok(await conn.closed(5000), `${size} bytes: the connection stayed open`);
    } finally {
      conn.close();
    }
  }
  assert.equal((await getDoc(server)).raw, '{"rev":1,"tasks":[]}\n');
});

test('chunked bodies are held to the same limit', async (t) => {
  const server = await serverFor(t);
  const chunked = (buf, size = 1 << 20) => {
    const parts = [];
    for (let i = 0; i < buf.length; i += size) {
      const part = buf.subarray(i, i + size);
      parts.push(Buffer.from(part.length.toString(16) + '\r\n'), part, Buffer.from('\r\n'));
    }
    parts.push(Buffer.from('0\r\n\r\n'));
    return Buffer.concat(parts);
  };
  const te = [['Transfer-Encoding', 'chunked']];

  const fits = await send(server, chunked(filledBody(1, LIMIT)), te);
  try {
    const res = await fits.response({ timeout: 30000 });
    assert.equal(res.status, 200);
    assert.equal(JSON.parse(res.text).rev, 2);
    assert.equal(res.get('connection'), undefined);
  } finally {
    fits.close();
  }

  const over = await send(server, chunked(filledBody(2, LIMIT + 100)), te);
  try {
    const res = await over.response({ timeout: 30000 });
    assert.equal(res.status, 400);
    assert.equal(res.text, '{"error":"bad request"}\n');
    assertHeaders(res, { ...ERROR_HEADERS, Connection: 'close' });
    assert.ok(await over.closed(5000), 'the connection stayed open');
  } finally {
    over.close();
  }
  assert.equal((await getDoc(server)).doc.rev, 2);
  assert.equal((await exchange(server.port, 'GET', '/')).status, 200);
});
