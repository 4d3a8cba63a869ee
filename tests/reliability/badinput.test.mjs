// Bad input on the wire, beyond the black-box HTTP tests' basic malformed requests and Host
// table: odd request lines, control bytes, oversized headers, broken and truncated body framing,
// transfer codings that hide a second request, absolute-form targets, more invalid
// percent-encodings, a repeated Host. Each request gets a clear error reply or a
// closed connection, nothing reaches the store, and the server keeps serving.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, RawConn, request, putTasks, replyForm, taskList, withDir } from './rel-helpers.mjs';

const CLOSE = 'close';

// Each case: the bytes to send (a function of the bound host), whether to end the sending side
// afterwards, and the outcomes allowed: statuses, and CLOSE for a connection closed without a
// reply.
const cases = [
  // Request lines
  { name: 'method alone', raw: () => 'GET\r\n\r\n', expect: [400, CLOSE] },
  {
    name: 'unknown protocol version',
    raw: (h) => `GET /api/tasks HTTP/7.3\r\nHost: ${h}\r\n\r\n`,
    expect: [400, 505, CLOSE],
  },
  {
    name: 'two spaces before the target',
    raw: (h) => `GET  /api/tasks HTTP/1.1\r\nHost: ${h}\r\n\r\n`,
    expect: [400, CLOSE],
  },
  {
    name: 'control byte in the method',
    raw: (h) => `G\x7fT / HTTP/1.1\r\nHost: ${h}\r\n\r\n`,
    expect: [400, CLOSE],
  },
  {
    name: 'binary noise',
    raw: () => Buffer.from([0, 1, 2, 0xff, 0xfe, 13, 10, 13, 10]),
    expect: [400, CLOSE],
  },
  {
    name: 'target without a leading slash',
    raw: (h) => `GET api/tasks HTTP/1.1\r\nHost: ${h}\r\n\r\n`,
    expect: [400, CLOSE],
  },
  { name: 'asterisk target', raw: (h) => `OPTIONS * HTTP/1.1\r\nHost: ${h}\r\n\r\n`, expect: [400, CLOSE] },
  { name: 'line feeds only, cut off', raw: () => 'GET / HTTP/1.1\n', end: true, expect: [400, CLOSE] },

  // Header syntax
  {
    name: 'space before the colon',
    raw: (h) => `GET / HTTP/1.1\r\nHost : ${h}\r\n\r\n`,
    expect: [400, 403, CLOSE],
  },
  {
    name: 'control byte in a header value',
    raw: (h) => `GET / HTTP/1.1\r\nHost: ${h}\r\nX-A: a\x01b\r\n\r\n`,
    expect: [400, CLOSE],
  },
  {
    name: 'obsolete line folding',
    raw: (h) => `GET / HTTP/1.1\r\nHost: ${h}\r\nX-A: a\r\n  folded\r\n\r\n`,
    expect: [200, 400, CLOSE],
  },
  {
    name: 'headers cut off',
    raw: (h) => `GET / HTTP/1.1\r\nHost: ${h}\r\nX-A: a`,
    end: true,
    expect: [400, CLOSE],
  },

  // Oversized headers
  {
    name: 'one 100 KB header',
    raw: (h) => `GET / HTTP/1.1\r\nHost: ${h}\r\nX-Big: ${'a'.repeat(100_000)}\r\n\r\n`,
    expect: [431, 400, CLOSE],
  },
  {
    name: '3000 small headers',
    raw: (h) => `GET / HTTP/1.1\r\nHost: ${h}\r\n${'X-Many: 0123456789012345678901234\r\n'.repeat(3000)}\r\n`,
    expect: [431, 400, CLOSE],
  },
  {
    name: '100 KB target',
    raw: (h) => `GET /${'a'.repeat(100_000)} HTTP/1.1\r\nHost: ${h}\r\n\r\n`,
    expect: [431, 414, 400, CLOSE],
  },

  // Body framing
  {
    name: 'negative Content-Length',
    raw: (h) => `PUT /api/tasks HTTP/1.1\r\nHost: ${h}\r\nContent-Length: -5\r\n\r\n{}`,
    expect: [400, CLOSE],
  },
  {
    name: 'Content-Length beyond 64 bits',
    raw: (h) => `PUT /api/tasks HTTP/1.1\r\nHost: ${h}\r\nContent-Length: 99999999999999999999999\r\n\r\n{}`,
    expect: [400, CLOSE],
  },
  {
    name: 'Content-Length together with chunked',
    raw: (h) =>
      `PUT /api/tasks HTTP/1.1\r\nHost: ${h}\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n`,
    expect: [400, CLOSE],
  },
  {
    name: 'unknown transfer coding',
    raw: (h) => `PUT /api/tasks HTTP/1.1\r\nHost: ${h}\r\nTransfer-Encoding: gzip\r\n\r\nxx`,
    end: true,
    expect: [400, 501, CLOSE],
  },
  {
    name: 'body shorter than its Content-Length',
    raw: (h) => `PUT /api/tasks HTTP/1.1\r\nHost: ${h}\r\nContent-Length: 200\r\n\r\n{"rev":2,"tasks":[1,2`,
    end: true,
    expect: [400, CLOSE],
  },
  {
    name: 'complete value in a body cut short',
    raw: (h) => `PUT /api/tasks HTTP/1.1\r\nHost: ${h}\r\nContent-Length: 200\r\n\r\n{"rev":1,"tasks":[]}`,
    end: true,
    expect: [400, 409, CLOSE],
  },
  {
    name: 'chunked body cut inside a chunk',
    raw: (h) =>
      `PUT /api/tasks HTTP/1.1\r\nHost: ${h}\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n{"rev":2,"tasks":[`,
    end: true,
    expect: [400, CLOSE],
  },
  {
    name: 'chunk longer than its size',
    raw: (h) =>
      `PUT /api/tasks HTTP/1.1\r\nHost: ${h}\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{"rev":2}\r\n0\r\n\r\n`,
    expect: [400, CLOSE],
  },

  // Transfer codings that leave the body's end unknown; what follows them would be read as the
  // next request if they were let through.
  ...[
    ['identity', 'HTTP/1.1'],
    ['chunked, identity', 'HTTP/1.1'],
    ['xchunked', 'HTTP/1.1'],
    ['chunked', 'HTTP/1.0'],
  ].map(([coding, version]) => ({
    name: `Transfer-Encoding ${coding} on ${version}`,
    expect: [400],
    raw: (h) =>
      `PUT /api/tasks ${version}\r\nHost: ${h}\r\nTransfer-Encoding: ${coding}\r\n\r\n` +
      `PUT /api/tasks HTTP/1.1\r\nHost: ${h}\r\nContent-Length: 20\r\n\r\n{"rev":2,"tasks":[]}`,
  })),

  // Absolute-form targets answer to their own authority
  {
    name: 'absolute-form target naming another host',
    raw: (h) =>
      `PUT http://evil.example/api/tasks HTTP/1.1\r\nHost: ${h}\r\nContent-Length: 20\r\n\r\n{"rev":2,"tasks":[]}`,
    expect: [403],
  },
  {
    name: 'absolute-form target with user information',
    raw: (h) => `GET http://x@${h}/api/tasks HTTP/1.1\r\nHost: ${h}\r\n\r\n`,
    expect: [403],
  },

  // Percent-encoding
  ...['/api/tasks%', '/%%41', '/api%2Ftasks%G0', '/%4'].map((path) => ({
    name: `invalid percent-encoding ${path}`,
    raw: (h) => `GET ${path} HTTP/1.1\r\nHost: ${h}\r\n\r\n`,
    expect: [400],
  })),

  // Host
  {
    name: 'two Host headers',
    raw: (h) => `GET /api/tasks HTTP/1.1\r\nHost: ${h}\r\nHost: ${h}\r\n\r\n`,
    expect: [400],
  },
];

// Sends one case and reports what came back: a status, or CLOSE.
async function outcome(port, c, host) {
  const conn = await RawConn.open(port);
  try {
    const raw = c.raw(host);
    await conn.send(typeof raw === 'string' ? Buffer.from(raw, 'latin1') : raw);
    if (c.end) conn.sock.end();
    let res;
    try {
      res = await conn.response({ timeout: 10_000 });
    } catch (e) {
      if (/connection ended/.test(e.message)) return { got: CLOSE };
      throw e;
    }
    return { got: res.status, res };
  } finally {
    conn.close();
  }
}

test('malformed requests get an error reply or a closed connection, and the server keeps serving', async (t) => {
  const dir = withDir(t, 'zelvo-bad-');
  const server = await startServer({ dir });
  t.after(() => server.cleanup());

  // A known document at revision 2: any bad PUT that got through would move it.
  const tasks = taskList('kept', 500);
  assert.equal((await putTasks(server.port, 1, tasks)).status, 200);
  const expected = replyForm(2, tasks);

  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const { got, res } = await outcome(server.port, c, server.host);
      st.diagnostic(`outcome: ${got}`);
      assert.ok(c.expect.includes(got), `got ${got}, expected one of ${c.expect.join(', ')}`);
      // A 409 is the tasks API's own JSON answer to a stale revision; every other refusal is
      // the plain-text error reply.
      if (res && res.status >= 400 && res.status !== 409) {
        assert.equal(res.get('content-type'), 'text/plain; charset=utf-8');
        assert.equal(res.get('x-content-type-options'), 'nosniff');
      }
      const after = await request(server.port, 'GET', '/api/tasks');
      assert.equal(after.status, 200, 'GET after the bad request');
      assert.equal(after.text, expected, 'the document moved');
    });
  }
});

test('stalled and abandoned connections do not stop the server from serving others', async (t) => {
  const dir = withDir(t, 'zelvo-bad-');
  const server = await startServer({ dir });
  t.after(() => server.cleanup());

  // Half-sent headers and half-sent bodies that never finish, and connections dropped mid-way.
  const stalled = [];
  t.after(() => stalled.forEach((c) => c.close()));
  for (let i = 0; i < 100; i++) {
    const conn = await RawConn.open(server.port);
    const head =
      i % 2 === 0
        ? `GET /api/tasks HTTP/1.1\r\nHost: ${server.host}\r\nX-Slow: `
        : `PUT /api/tasks HTTP/1.1\r\nHost: ${server.host}\r\nContent-Length: 1000\r\n\r\n{"rev":1,"tasks":[`;
    await conn.send(Buffer.from(head, 'latin1'));
    if (i % 4 === 3) conn.sock.destroy();
    else stalled.push(conn);
  }

  const put = await putTasks(server.port, 1, '["still here"]');
  assert.equal(put.status, 200, `PUT beside stalled connections: ${put.text}`);
  const get = await request(server.port, 'GET', '/api/tasks');
  assert.equal(get.text, replyForm(2, '["still here"]'));
});
