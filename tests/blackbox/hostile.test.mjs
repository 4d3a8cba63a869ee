// Hostile and slow clients from outside: the reply to an over-long body survives a client that
// keeps sending, request framing that leaves the body's end unknown is refused, absolute-form
// targets answer to the allow-list, every time limit closes its connection, a refused request that
// waits for "100 Continue" is answered at once, memory held by connections goes back, and the
// page's values are filled in once whatever they hold.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import net from 'node:net';
import {
  VERSION,
  childEnv,
  RawConn,
  rawRequest,
  exchange,
  getDoc,
  putRaw,
  sleep,
  serverFor,
  withDir,
} from './bb-helpers.mjs';

const LIMIT = 8388608;
const SANITIZER = process.env.ZELVO_SANITIZER || '';

// The tests' own setting: every time limit of the server at a tenth of its length, so head and
// body limits are 1 s, an unread reply 3 s, an idle connection 7.5 s, the lingering close 0.3 s.
const SCALE = 0.1;
const scaledEnv = () => childEnv({ ZELVO_TEST_TIME_SCALE: String(SCALE) });

async function openConn(t, server) {
  const conn = await RawConn.open(server.port);
  t.after(() => conn.close());
  return conn;
}

// ---- the reply to an over-long body ------------------------------------------------------------

// A client that streams its whole body and reads the reply once it has sent it, as a simple
// uploader does. Its socket stays open for writing after the server's end of sending, so every
// write or read fails only if the server reset the connection. Returns what was read and the
// first error.
function sendAllThenRead(port, head, piece, total) {
  return new Promise((ok, fail) => {
    const sock = net.connect({ host: '127.0.0.1', port, allowHalfOpen: true });
    const parts = [];
    let firstError = null;
    sock.on('data', (d) => parts.push(d));
    sock.on('error', (e) => {
      firstError ??= e;
    });
    sock.on('close', () => ok({ bytes: Buffer.concat(parts), firstError }));
    sock.on('connect', async () => {
      const write = (bytes) =>
        new Promise((done) =>
          sock.write(bytes, (e) => {
            firstError ??= e ?? null;
            done();
          }),
        );
      await write(head);
      for (let sent = 0; sent < total && !firstError; sent += piece.length) await write(piece);
      sock.end();
    });
    setTimeout(() => {
      sock.destroy();
      fail(new Error('no close within 60 s'));
    }, 60000).unref();
  });
}

test('the reply to a body beyond the limit is read in full by a client that sends on', async (t) => {
  const server = await serverFor(t);
  const cases = [
    // The first value ends within the limit: stored, then the connection is closed.
    {
      name: 'value within the limit',
      value: '{"rev":1,"tasks":["kept"]}',
      filler: ' ',
      status: 200,
      text: '{"rev":2,"tasks":["kept"]}\n',
    },
    // The value never ends: refused.
    {
      name: 'value beyond the limit',
      value: '{"rev":2,"tasks":["',
      filler: 'x',
      status: 400,
      text: '{"error":"bad request"}\n',
    },
  ];
  for (const c of cases) {
    // Twice the limit: as much again as the limit after the reply is due.
    const head = Buffer.concat([
      rawRequest('PUT', '/api/tasks', {
        host: server.host,
        headers: [['Content-Length', String(2 * LIMIT)]],
      }),
      Buffer.from(c.value),
    ]);
    const piece = Buffer.alloc(64 * 1024, c.filler);
    const { bytes, firstError } = await sendAllThenRead(server.port, head, piece, 2 * LIMIT - c.value.length);
    assert.equal(firstError, null, `${c.name}: the body could not be sent in full`);
    const text = bytes.toString('latin1');
    assert.match(text, new RegExp(`^HTTP/1\\.1 ${c.status} `), c.name);
    assert.match(text, /\r\nConnection: close\r\n/, c.name);
    assert.ok(text.endsWith(`\r\n\r\n${c.text}`), `${c.name}: ${JSON.stringify(text)}`);
  }
  assert.equal((await getDoc(server)).raw, '{"rev":2,"tasks":["kept"]}\n');
});

// ---- framing and absolute-form targets ---------------------------------------------------------

test('a Transfer-Encoding that leaves the body end unknown gets 400 and a closed connection', async (t) => {
  const server = await serverFor(t);
  // Each request carries a second request as its "body": it must never be answered.
  const smuggled = `PUT /api/tasks HTTP/1.1\r\nHost: ${server.host}\r\nContent-Length: 27\r\n\r\n{"rev":1,"tasks":["moved"]}`;
  const cases = [
    ['identity', 'HTTP/1.1', [['Transfer-Encoding', 'identity']]],
    ['a coding that only contains "chunked"', 'HTTP/1.1', [['Transfer-Encoding', 'xchunked']]],
    ['chunked, then identity', 'HTTP/1.1', [['Transfer-Encoding', 'chunked, identity']]],
    ['chunked twice', 'HTTP/1.1', [['Transfer-Encoding', 'chunked, chunked']]],
    [
      'chunked, then identity in a second field',
      'HTTP/1.1',
      [
        ['Transfer-Encoding', 'chunked'],
        ['Transfer-Encoding', 'identity'],
      ],
    ],
    ['an empty value', 'HTTP/1.1', [['Transfer-Encoding', '']]],
    [
      'chunked on HTTP/1.0',
      'HTTP/1.0',
      [
        ['Transfer-Encoding', 'chunked'],
        ['Connection', 'keep-alive'],
      ],
    ],
  ];
  for (const [what, version, headers] of cases) {
    const conn = await openConn(t, server);
    const body =
      version === 'HTTP/1.0' ? `${smuggled.length.toString(16)}\r\n${smuggled}\r\n0\r\n\r\n` : smuggled;
    await conn.send(
      Buffer.concat([
        rawRequest('PUT', '/api/tasks', { host: server.host, headers, version }),
        Buffer.from(body),
      ]),
    );
    const res = await conn.response();
    assert.equal(res.status, 400, what);
    assert.equal(res.get('connection'), 'close', what);
    assert.equal(res.get('content-type'), 'text/plain; charset=utf-8', what);
    assert.ok(await conn.closed(5000), `${what}: the connection stayed open`);
    assert.equal((await conn.leftover(0)).length, 0, `${what}: a second reply followed`);
  }
  // Chunked as the one and final coding still works, and nothing above reached the store.
  const conn = await openConn(t, server);
  const value = '{"rev":1,"tasks":["chunked"]}';
  await conn.send(
    rawRequest('PUT', '/api/tasks', {
      host: server.host,
      headers: [['Transfer-Encoding', 'chunked']],
      body: `${value.length.toString(16)}\r\n${value}\r\n0\r\n\r\n`,
    }),
  );
  const res = await conn.response();
  assert.equal(res.status, 200, res.text);
  assert.equal(res.text, '{"rev":2,"tasks":["chunked"]}\n');
});

test('an absolute-form target answers to its own authority, then its path is routed', async (t) => {
  const server = await serverFor(t);
  const p = server.port;
  const cases = [
    // target, Host header (null: none), expected status, what the body starts with
    [`http://other.example/api/tasks`, server.host, 403, '{"error":"host"}'],
    [`http://other.example:${p}/api/tasks`, server.host, 403, '{"error":"host"}'],
    [`http://127.0.0.1:${p + 1}/api/tasks`, server.host, 403, '{"error":"host"}'],
    [`http://user@127.0.0.1:${p}/api/tasks`, server.host, 403, '{"error":"host"}'],
    [`http://127.0.0.1:${p}/api/tasks`, 'other.example', 200, '{"rev":1,'],
    [`http://localhost:${p}/api/tasks?x=1`, server.host, 200, '{"rev":1,'],
    [`HTTP://127.0.0.1:${p}/api/tasks`, server.host, 200, '{"rev":1,'],
    [`http://127.0.0.1:${p}`, server.host, 200, '<!doctype html>'],
    [`http://127.0.0.1:${p}/nothing-here`, server.host, 404, '404 page not found'],
    [`http://127.0.0.1:${p}/x/../api/tasks`, server.host, 301, '<a href="/api/tasks">'],
  ];
  for (const [target, host, status, start] of cases) {
    const res = await exchange(p, 'GET', target, { host });
    assert.equal(res.status, status, target);
    assert.ok(res.text.startsWith(start), `${target}: ${res.text.slice(0, 80)}`);
  }
  // A PUT through a foreign authority changes nothing.
  const put = await exchange(p, 'PUT', 'http://other.example/api/tasks', {
    host: server.host,
    body: '{"rev":1,"tasks":[1]}',
  });
  assert.equal(put.status, 403);
  assert.equal((await getDoc(server)).raw, '{"rev":1,"tasks":[]}\n');
});

// ---- time limits -------------------------------------------------------------------------------

// Waits until the connection ends and checks that the server sent nothing on it.
async function assertClosedQuietly(conn, within, what) {
  const t0 = Date.now();
  assert.ok(await conn.closed(within), `${what}: still open after ${within} ms`);
  assert.equal(
    conn.buf.length,
    0,
    `${what}: the server wrote ${JSON.stringify(conn.buf.toString('latin1').slice(0, 80))}`,
  );
  return Date.now() - t0;
}

// ---- the request head limit ------------------------------------------------------------------

test('a request head is held to its 64 KiB limit, however it is split on the way', async (t) => {
  const server = await serverFor(t);
  const head = (lines) =>
    `GET /api/tasks HTTP/1.1\r\nHost: ${server.host}\r\n` +
    'X-Many: 0123456789012345678901234\r\n'.repeat(lines) +
    '\r\n';
  // The header lines that come first are taken as they arrive: what follows them must be held
  // to what is left of the limit, not to a limit of its own.
  const cases = [
    ['100 KB at once', head(3000), [], 431],
    ['100 KB, the first 50 KB apart', head(3000), [50_000], 431],
    [
      '100 KB in ten pieces',
      head(3000),
      [10_000, 20_000, 30_000, 40_000, 50_000, 60_000, 70_000, 80_000, 90_000],
      431,
    ],
    ['63 KB, the first 40 KB apart', head(1800), [40_000], 200],
  ];
  for (const [what, text, cuts, status] of cases) {
    const conn = await openConn(t, server);
    const bounds = [0, ...cuts, text.length];
    for (let i = 0; i + 1 < bounds.length; i++) {
      if (i > 0) await sleep(50);
      if (!(await conn.send(Buffer.from(text.slice(bounds[i], bounds[i + 1]), 'latin1')))) break;
    }
    const res = await conn.response();
    assert.equal(res.status, status, what);
  }
  await getDoc(server);
});

test('a stalled head or body is closed quietly; a slow but steady body is served', async (t) => {
  const server = await serverFor(t, { env: scaledEnv() });
  const h = server.host;
  const stalls = [
    ['half a request head', `GET /api/tasks HTTP/1.1\r\nHost: ${h}\r\nX-Slow: `],
    ['a head without its blank line', `GET /api/tasks HTTP/1.1\r\nHost: ${h}\r\n`],
    [
      'a body that stops',
      `PUT /api/tasks HTTP/1.1\r\nHost: ${h}\r\nContent-Length: 100\r\n\r\n{"rev":1,"tasks":[`,
    ],
    [
      'a chunked body that stops',
      `PUT /api/tasks HTTP/1.1\r\nHost: ${h}\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{"rev`,
    ],
  ];
  // All at once: each is closed by its own limit (1 s), long before the idle limit (7.5 s).
  await Promise.all(
    stalls.map(async ([what, bytes]) => {
      const conn = await openConn(t, server);
      await conn.send(Buffer.from(bytes, 'latin1'));
      await assertClosedQuietly(conn, 5000, what);
    }),
  );

  // A body that arrives in pieces, each well within the body limit, over twice its length.
  const conn = await openConn(t, server);
  const value = '{"rev":1,"tasks":["slow"]}';
  await conn.send(
    rawRequest('PUT', '/api/tasks', {
      host: h,
      headers: [['Content-Length', String(value.length)]],
    }),
  );
  const pieces = 6;
  const step = Math.ceil(value.length / pieces);
  for (let i = 0; i < pieces; i++) {
    await sleep(400);
    await conn.send(value.slice(i * step, (i + 1) * step));
  }
  const res = await conn.response();
  assert.equal(res.status, 200, res.text);
  assert.equal(res.text, '{"rev":2,"tasks":["slow"]}\n');
});

test('a reply the client does not read is given up after the reply limit', async (t) => {
  const server = await serverFor(t, { env: scaledEnv() });
  // A 4 MB document, asked for six times without reading: more than the socket buffers hold.
  const tasks = JSON.stringify([`${'x'.repeat(4_000_000)}`]);
  const put = await putRaw(server, `{"rev":1,"tasks":${tasks}}`, { timeout: 30000 });
  assert.equal(put.status, 200);
  const replyBytes = put.body.length;
  const conn = await openConn(t, server);
  conn.sock.pause();
  const get = rawRequest('GET', '/api/tasks', { host: server.host });
  await conn.send(Buffer.concat(Array(6).fill(get)));
  await sleep(6000); // the reply limit is 3 s from the last byte the client took
  conn.sock.resume();
  assert.ok(await conn.closed(10000), 'the connection stayed open');
  assert.ok(conn.buf.length < 6 * replyBytes, `all ${conn.buf.length} bytes were sent`);
  // Others are served as ever.
  assert.equal((await getDoc(server)).doc.rev, 2);
});

test('an idle keep-alive connection lasts through polls and closes after the idle limit', async (t) => {
  const server = await serverFor(t, { env: scaledEnv() });
  const conn = await openConn(t, server);
  const get = rawRequest('GET', '/api/tasks', { host: server.host });
  // Polls 2 s apart for 10 s: longer than the idle limit of 7.5 s in all.
  for (let i = 0; i < 6; i++) {
    if (i > 0) await sleep(2000);
    await conn.send(get);
    assert.equal((await conn.response()).status, 200, `poll ${i}`);
  }
  const waited = await assertClosedQuietly(conn, 15000, 'idle connection');
  assert.ok(waited > 4000, `closed after ${waited} ms of idleness`);
});

// ---- Expect: 100-continue ----------------------------------------------------------------------

test('a request refused before its body is answered at once when the client waits to send it', async (t) => {
  const server = await serverFor(t);
  const body = '{"rev":1,"tasks":["never"]}';
  const cases = [
    ['a foreign Host', '/api/tasks', 'evil.example', 403],
    ['a path that redirects', '/api//tasks', server.host, 301],
    ['a path no route claims', '/nothing', server.host, 404],
  ];
  for (const [what, path, host, status] of cases) {
    const conn = await openConn(t, server);
    await conn.send(
      rawRequest('PUT', path, {
        host,
        headers: [
          ['Expect', '100-continue'],
          ['Content-Length', String(body.length)],
        ],
      }),
    );
    const res = await conn.response({ timeout: 5000 });
    assert.equal(res.status, status, what);
    assert.equal(res.get('connection'), 'close', what);
    assert.ok(await conn.closed(5000), `${what}: the connection stayed open`);
  }
  // A request that will read its body gets "100 Continue" first, and its answer after the body.
  const conn = await openConn(t, server);
  await conn.send(
    rawRequest('PUT', '/api/tasks', {
      host: server.host,
      headers: [
        ['Expect', '100-continue'],
        ['Content-Length', String(body.length)],
      ],
    }),
  );
  assert.equal((await conn.response({ timeout: 5000 })).status, 100);
  await conn.send(body);
  const res = await conn.response();
  assert.equal(res.status, 200);
  assert.equal(res.text, '{"rev":2,"tasks":["never"]}\n');
});

// ---- memory ------------------------------------------------------------------------------------

// A size line of /proc/PID/status (VmRSS, VmSize), in KiB.
function vmKiB(pid, field) {
  return Number(
    new RegExp(`^${field}:\\s+(\\d+) kB$`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1],
  );
}

test(
  'memory held by 200 connections goes back once they close',
  { skip: SANITIZER ? 'sanitizer build' : false },
  async (t) => {
    const server = await serverFor(t);
    // Memory has no event to wait on: this lets the start-up's allocations settle.
    await sleep(200);
    const idle = vmKiB(server.proc.pid, 'VmRSS');
    const conns = [];
    t.after(() => conns.forEach((c) => c.close()));
    for (let i = 0; i < 200; i++) conns.push(await RawConn.open(server.port));
    // Half of them have served a request and wait in keep-alive; the rest never sent a byte.
    for (const conn of conns.slice(0, 100)) {
      await conn.send(rawRequest('GET', '/api/tasks', { host: server.host }));
      assert.equal((await conn.response()).status, 200);
    }
    const open = vmKiB(server.proc.pid, 'VmRSS');
    conns.forEach((c) => c.close());
    let after = open;
    for (let i = 0; i < 30 && after > idle + 1024; i++) {
      await sleep(100);
      after = vmKiB(server.proc.pid, 'VmRSS');
    }
    t.diagnostic(`RSS idle ${idle} KiB, with 200 connections ${open} KiB, after ${after} KiB`);
    assert.ok(after <= idle + 1024, `RSS ${after} KiB after closing, ${idle} KiB idle`);
  },
);

test(
  'heads announcing a body of the limit reserve nothing before the body arrives',
  { skip: SANITIZER ? 'sanitizer build' : false },
  async (t) => {
    const server = await serverFor(t);
    // Memory has no event to wait on: this lets the start-up's allocations settle.
    await sleep(200);
    const pid = server.proc.pid;
    const before = { rss: vmKiB(pid, 'VmRSS'), size: vmKiB(pid, 'VmSize') };
    const conns = [];
    t.after(() => conns.forEach((c) => c.close()));
    for (let i = 0; i < 100; i++) {
      const conn = await RawConn.open(server.port);
      conns.push(conn);
      await conn.send(
        Buffer.concat([
          rawRequest('PUT', '/api/tasks', {
            host: server.host,
            headers: [['Content-Length', String(LIMIT)]],
          }),
          Buffer.from('{"rev":1,"tasks":["'),
        ]),
      );
    }
    // Memory has no event to wait on: this gives the server the time to read what was sent.
    await sleep(300);
    const rss = vmKiB(pid, 'VmRSS') - before.rss;
    const size = vmKiB(pid, 'VmSize') - before.size;
    t.diagnostic(`100 announced bodies: RSS +${rss} KiB, address space +${size} KiB`);
    // Reserved at their stated length, the bodies would take 800 MiB of address space. What grows
    // here is the connections' own state, and at most the heaps of the server's few threads.
    assert.ok(size < 300 * 1024, `address space grew by ${size} KiB`);
    assert.ok(rss < 16 * 1024, `RSS grew by ${rss} KiB`);
  },
);

// ---- the page's values -------------------------------------------------------------------------

test('the page is whole under a data path that holds every placeholder name', async (t) => {
  const dir = withDir(t);
  const odd = join(dir, '__DATAPATH__', '__NONCE__', '__VERSION__');
  mkdirSync(odd, { recursive: true });
  // A corrupt file, so that the notice names it too: its name holds the fourth placeholder.
  const server = await serverFor(t, { dir, dataPath: join(odd, '__CORRUPT__.json'), initial: '{"rev":' });
  const notice = /^zelvo: (.*)\n$/.exec(await server.stderrLine())?.[1];
  assert.match(notice ?? '', /__CORRUPT__\.json\.corrupt-/);
  const res = await exchange(server.port, 'GET', '/');
  assert.equal(res.status, 200);
  const nonce = /script-src 'nonce-([0-9a-f]{32})'/.exec(res.get('content-security-policy'))[1];
  const html = res.text;
  const constant = (name) =>
    JSON.parse(new RegExp(`(?:const|let|var) ${name} = ("(?:[^"\\\\\\n]|\\\\.)*");`).exec(html)[1]);
  assert.equal(constant('DATA_PATH'), server.dataPath);
  assert.equal(constant('CORRUPT'), notice);
  assert.equal(constant('VERSION'), VERSION);
  const scripts = [...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]);
  assert.deepEqual(scripts, [`<script nonce="${nonce}">`]);
  // The template's own placeholders are gone; the only ones left are inside the two values.
  const outside = html.replace(JSON.stringify(server.dataPath), '').replace(JSON.stringify(notice), '');
  assert.equal(/__(NONCE|DATAPATH|CORRUPT|VERSION)__/.test(outside), false);
});
