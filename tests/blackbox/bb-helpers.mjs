// Shared fixtures of the black-box tests: a raw HTTP/1.1 client that shows the exact reply bytes,
// and a runner for command lines that are expected to end by themselves. The server itself is
// started by the fixtures that every Node test shares (tests/support/server.mjs).
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import net from 'node:net';
import assert from 'node:assert/strict';
import { REPO, BIN, childEnv, sleep, startServer } from '../support/server.mjs';

export {
  REPO,
  BIN,
  URL_LINE,
  LIBFAKETIME,
  sleep,
  until,
  tempDir,
  withDir,
  childEnv,
  startServer,
} from '../support/server.mjs';

// The version is written once, in project() of CMakeLists.txt: ctest passes it on, and a direct
// run reads it from there.
export const VERSION = `v${
  process.env.ZELVO_VERSION ??
  /^project\(zelvo VERSION (\S+)/m.exec(readFileSync(join(REPO, 'CMakeLists.txt'), 'utf8'))[1]
}`;
export const VERSION_LINE = `zelvo ${VERSION}\n`;

// Runs the binary with the given arguments and waits for it to end. A child still running after
// `timeout` ms is killed and reported with timedOut set.
export function runCli(args, { env = childEnv(), cwd, argv0, timeout = 5000 } = {}) {
  return new Promise((ok, fail) => {
    const proc = spawn(BIN, args, { env, cwd, argv0, stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    proc.stdout.on('data', (d) => out.push(d));
    proc.stderr.on('data', (d) => err.push(d));
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      proc.kill('SIGKILL');
    }, timeout);
    proc.on('error', (e) => {
      clearTimeout(timer);
      fail(e);
    });
    proc.on('close', (code, signal) => {
      clearTimeout(timer);
      ok({
        code,
        signal,
        timedOut,
        stdout: Buffer.concat(out).toString('utf8'),
        stderr: Buffer.concat(err).toString('utf8'),
      });
    });
  });
}

// Starts a process without waiting for it: its output collects in `stdout` and `stderr` as it
// arrives, and `exited` resolves with its exit code.
export function spawnWatched(command, args, { env = childEnv(), cwd } = {}) {
  const proc = spawn(command, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { proc, stdout: '', stderr: '' };
  proc.stdout.on('data', (d) => {
    run.stdout += d;
  });
  proc.stderr.on('data', (d) => {
    run.stderr += d;
  });
  run.exited = new Promise((ok) => proc.on('close', (code) => ok(code)));
  return run;
}

// ---- raw HTTP -----------------------------------------------------------------------------------

// Builds one request. Host defaults to the bound address; pass host: null to leave it out.
// A body gets a Content-Length unless the headers already frame it.
export function rawRequest(method, path, { host, headers = [], body, version = 'HTTP/1.1' } = {}) {
  const lines = [`${method} ${path} ${version}`];
  if (host !== null && host !== undefined) lines.push(`Host: ${host}`);
  for (const [k, v] of headers) lines.push(`${k}: ${v}`);
  const framed = headers.some(([k]) => /^(content-length|transfer-encoding)$/i.test(k));
  const bodyBuf = body === undefined ? Buffer.alloc(0) : Buffer.from(body);
  if (body !== undefined && !framed) lines.push(`Content-Length: ${bodyBuf.length}`);
  return Buffer.concat([Buffer.from(lines.join('\r\n') + '\r\n\r\n', 'latin1'), bodyBuf]);
}

// One client connection that reads replies byte for byte.
export class RawConn {
  static open(port) {
    return new Promise((ok, fail) => {
      const sock = net.connect({ host: '127.0.0.1', port }, () => ok(new RawConn(sock)));
      sock.once('error', fail);
    });
  }

  constructor(sock) {
    this.sock = sock;
    this.buf = Buffer.alloc(0);
    this.ended = false;
    this.error = null;
    this.waiters = [];
    sock.on('data', (d) => {
      this.buf = Buffer.concat([this.buf, d]);
      this.#wake();
    });
    sock.on('end', () => {
      this.ended = true;
      this.#wake();
    });
    sock.on('close', () => {
      this.ended = true;
      this.#wake();
    });
    sock.on('error', (e) => {
      this.error = e;
      this.ended = true;
      this.#wake();
    });
  }

  #wake() {
    const w = this.waiters;
    this.waiters = [];
    for (const f of w) f();
  }

  // Waits until `ready` holds or the connection ends; fails after `timeout` ms.
  async #until(ready, timeout, what) {
    const deadline = Date.now() + timeout;
    while (!ready()) {
      if (this.ended) throw new Error(`connection ended while waiting for ${what}`);
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`timed out waiting for ${what}`);
      await new Promise((ok) => {
        const t = setTimeout(ok, left);
        this.waiters.push(() => {
          clearTimeout(t);
          ok();
        });
      });
    }
  }

  send(bytes) {
    return new Promise((ok) => {
      if (this.ended) return ok(false);
      this.sock.write(bytes, (e) => ok(!e));
    });
  }

  // Reads one reply. With head set (the request was HEAD) no body is read.
  async response({ head = false, timeout = 10000 } = {}) {
    await this.#until(() => this.buf.indexOf('\r\n\r\n') >= 0, timeout, 'reply headers');
    const end = this.buf.indexOf('\r\n\r\n');
    const headText = this.buf.subarray(0, end).toString('latin1');
    this.buf = this.buf.subarray(end + 4);
    const [statusLine, ...headerLines] = headText.split('\r\n');
    const m = /^(HTTP\/1\.[01]) (\d{3}) ?(.*)$/.exec(statusLine);
    if (!m) throw new Error(`bad status line ${JSON.stringify(statusLine)}`);
    const headers = headerLines.map((l) => {
      const i = l.indexOf(':');
      return [l.slice(0, i), l.slice(i + 1).trim()];
    });
    const res = new Reply(m[1], Number(m[2]), m[3], headers);
    const status = res.status;
    if (head || (status >= 100 && status < 200) || status === 204 || status === 304) {
      res.body = Buffer.alloc(0);
    } else if (/chunked/i.test(res.get('transfer-encoding') ?? '')) {
      res.body = await this.#chunked(timeout);
    } else if (res.get('content-length') !== undefined) {
      const n = Number(res.get('content-length'));
      await this.#until(() => this.buf.length >= n, timeout, `${n} body bytes`);
      res.body = this.buf.subarray(0, n);
      this.buf = this.buf.subarray(n);
    } else {
      await this.closed(timeout);
      res.body = this.buf;
      this.buf = Buffer.alloc(0);
    }
    return res;
  }

  async #chunked(timeout) {
    const parts = [];
    for (;;) {
      await this.#until(() => this.buf.indexOf('\r\n') >= 0, timeout, 'chunk size');
      const i = this.buf.indexOf('\r\n');
      const size = parseInt(this.buf.subarray(0, i).toString('latin1'), 16);
      this.buf = this.buf.subarray(i + 2);
      if (size === 0) {
        await this.#until(() => this.buf.indexOf('\r\n') >= 0, timeout, 'chunk trailer');
        // Trailers are not expected; skip up to the empty line.
        while (this.buf.indexOf('\r\n') !== 0) {
          this.buf = this.buf.subarray(this.buf.indexOf('\r\n') + 2);
          await this.#until(() => this.buf.indexOf('\r\n') >= 0, timeout, 'chunk trailer');
        }
        this.buf = this.buf.subarray(2);
        return Buffer.concat(parts);
      }
      await this.#until(() => this.buf.length >= size + 2, timeout, 'chunk data');
      parts.push(this.buf.subarray(0, size));
      this.buf = this.buf.subarray(size + 2);
    }
  }

  // True when the peer closes the connection within `timeout` ms.
  async closed(timeout = 3000) {
    try {
      await this.#until(() => false, timeout, 'close');
    } catch {
      return this.ended;
    }
    return this.ended;
  }

  // Bytes that arrived beyond the replies read so far, after a short wait.
  async leftover(wait = 200) {
    await sleep(wait);
    return this.buf;
  }

  close() {
    this.sock.destroy();
  }
}

export class Reply {
  constructor(version, status, reason, headers) {
    this.version = version;
    this.status = status;
    this.reason = reason;
    this.headers = headers;
    this.body = Buffer.alloc(0);
  }

  get(name) {
    const h = this.headers.find(([k]) => k.toLowerCase() === name.toLowerCase());
    return h ? h[1] : undefined;
  }

  all(name) {
    return this.headers.filter(([k]) => k.toLowerCase() === name.toLowerCase()).map(([, v]) => v);
  }

  get text() {
    return this.body.toString('utf8');
  }
}

// Sends one request on a new connection and reads its reply.
export async function exchange(port, method, path, opts = {}) {
  const conn = await RawConn.open(port);
  try {
    await conn.send(rawRequest(method, path, { host: `127.0.0.1:${port}`, ...opts }));
    return await conn.response({ head: method === 'HEAD', timeout: opts.timeout ?? 10000 });
  } finally {
    conn.close();
  }
}

const IMF_DATE =
  /^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d{2}:\d{2}:\d{2} GMT$/;

// Checks a Date header: present once, in the HTTP date format, and close to now.
export function assertDate(res) {
  const dates = res.all('date');
  assert.equal(dates.length, 1, `one Date header expected, got ${JSON.stringify(res.headers)}`);
  assert.match(dates[0], IMF_DATE);
  const skew = Math.abs(Date.parse(dates[0]) - Date.now());
  assert.ok(skew < 60000, `Date ${dates[0]} is ${skew} ms away from now`);
}

// Checks that the reply carries exactly the `expected` headers (name → value, names compared
// without regard to case) plus Date and a Content-Length equal to `length` (the body's length by
// default, or the length the body would have for a HEAD reply), and `extra` names (lower case)
// whose values were checked elsewhere. Each header occurs once.
export function assertHeaders(res, expected, { length = res.body.length, extra = [] } = {}) {
  const names = res.headers.map(([k]) => k.toLowerCase());
  const want = [...Object.keys(expected).map((k) => k.toLowerCase()), 'date', 'content-length', ...extra];
  assert.deepEqual([...names].sort(), [...want].sort(), `header names: ${JSON.stringify(res.headers)}`);
  for (const [k, v] of Object.entries(expected)) assert.equal(res.get(k), v, `header ${k}`);
  assert.equal(res.get('content-length'), String(length), 'Content-Length');
  assertDate(res);
}

// ---- data and processes ------------------------------------------------------------------------

export async function getDoc(server) {
  const res = await exchange(server.port, 'GET', '/api/tasks');
  assert.equal(res.status, 200, `GET /api/tasks: ${res.status} ${res.text}`);
  return { raw: res.text, doc: JSON.parse(res.text) };
}

export async function putRaw(server, body, opts = {}) {
  return exchange(server.port, 'PUT', '/api/tasks', { body, ...opts });
}

// The history's listing, newest first. It is answered once every version so far is recorded (the
// history is written after the reply), so the history file is then as the versions say.
export async function historyVersions(server) {
  const res = await exchange(server.port, 'GET', '/api/history');
  assert.equal(res.status, 200, `GET /api/history: ${res.status} ${res.text}`);
  return JSON.parse(res.text).versions;
}

export function listDir(dir) {
  return readdirSync(dir).sort();
}

export function readText(path) {
  return readFileSync(path, 'utf8');
}

// Children of `pid` that are zombies, from /proc.
export function zombieChildren(pid) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    // The command name is in parentheses and can hold spaces; the fields after it are fixed.
    const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(rest[1]) === pid && rest[0] === 'Z') found.push(Number(name));
  }
  return found;
}

// A port that was free a moment ago.
export function freePort() {
  return new Promise((ok, fail) => {
    const srv = net.createServer();
    srv.once('error', fail);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => ok(port));
    });
  });
}

// Holds a port open on 127.0.0.1 until closed.
export function occupyPort() {
  return new Promise((ok, fail) => {
    const srv = net.createServer((s) => s.destroy());
    srv.once('error', fail);
    srv.listen(0, '127.0.0.1', () =>
      ok({ port: srv.address().port, close: () => new Promise((d) => srv.close(d)) }),
    );
  });
}

// The headers of a JSON reply and of a plain-text error reply.
export const JSON_HEADERS = { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' };
export const ERROR_HEADERS = {
  'Content-Type': 'text/plain; charset=utf-8',
  'Cache-Control': 'no-store',
  'X-Content-Type-Options': 'nosniff',
};

// A server that the test `t` stops when it ends.
export async function serverFor(t, opts) {
  const server = await startServer(opts);
  t.after(() => server.cleanup());
  return server;
}

// The lines the server wrote to its standard error so far.
export function stderrLines(server) {
  return server.stderr.split('\n').filter((l) => l !== '');
}

// A directory holding a fake "xdg-open" that records, one per line, its argument count, its
// arguments and the activation token it was given; `record` appears whole once it ran.
export function fakeLauncher(dir) {
  const bin = join(dir, 'bin');
  mkdirSync(bin, { recursive: true });
  const script = join(bin, 'xdg-open');
  writeFileSync(
    script,
    '#!/bin/sh\nprintf \'%s\\n\' "$#" "$@" "$XDG_ACTIVATION_TOKEN" > "$0.args.tmp" && mv "$0.args.tmp" "$0.args"\n',
  );
  chmodSync(script, 0o755);
  return { bin, record: script + '.args' };
}

// Whether the file at `path` is there within `ms`.
export async function waitForFile(path, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (existsSync(path)) return true;
    await sleep(50);
  }
  return existsSync(path);
}
