// Shared pieces of the reliability tests: a keep-alive HTTP client for many requests on one
// connection, the exact written form of a document, and process memory from /proc.
import http from 'node:http';
import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';

export { startServer, tempDir, withDir, sleep, until, childEnv } from '../support/server.mjs';
export { RawConn, rawRequest, exchange } from '../blackbox/bb-helpers.mjs';

// Sanitizer builds change timing and memory use; the tests that measure memory skip that part.
export const SANITIZER = process.env.ZELVO_SANITIZER || '';

// One persistent connection: every request made through it goes over the same socket.
export function keepAliveAgent() {
  return new http.Agent({ keepAlive: true, maxSockets: 1, maxFreeSockets: 1 });
}

// Sends one request and collects the whole reply. Rejects on connection errors.
export function request(port, method, path, { agent, body, headers = {} } = {}) {
  return new Promise((ok, fail) => {
    const payload = body === undefined ? undefined : Buffer.from(body);
    const req = http.request(
      {
        host: '127.0.0.1',
        port,
        method,
        path,
        agent: agent ?? false,
        headers: payload ? { 'Content-Length': payload.length, ...headers } : headers,
      },
      (res) => {
        const parts = [];
        res.on('data', (d) => parts.push(d));
        res.on('end', () =>
          ok({ status: res.statusCode, headers: res.headers, text: Buffer.concat(parts).toString('utf8') }),
        );
        res.on('error', fail);
      },
    );
    req.on('error', fail);
    req.end(payload);
  });
}

export function putTasks(port, rev, tasks, opts = {}) {
  return request(port, 'PUT', '/api/tasks', { ...opts, body: `{"rev":${rev},"tasks":${tasks}}` });
}

// The data file as the server writes it for tasks text that needs no compaction or escaping.
export function fileForm(rev, tasks) {
  return `{"rev":${rev},"tasks":${tasks}}`;
}

// The body of a 200 or 409 reply for the same.
export function replyForm(rev, tasks) {
  return `${fileForm(rev, tasks)}\n`;
}

// Splits a written document into its revision and its tasks text, checking the exact form:
// "rev" first, "tasks" second, no whitespace, and the whole text valid JSON.
export function splitDoc(text, what = 'document') {
  const m = /^\{"rev":(-?\d+),"tasks":([\s\S]*)\}\n?$/.exec(text);
  assert.ok(m, `${what} is not in written form: ${JSON.stringify(text.slice(0, 200))}`);
  assert.doesNotThrow(() => JSON.parse(text), `${what} does not parse as JSON`);
  return { rev: Number(m[1]), tasks: m[2] };
}

// Resident set size of a process, in KiB.
export function rssKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const m = /^VmRSS:\s+(\d+) kB$/m.exec(status);
  assert.ok(m, `no VmRSS in /proc/${pid}/status`);
  return Number(m[1]);
}

// A deterministic task list of about `size` bytes whose text needs no compaction, so that the
// stored text equals the sent text byte for byte. `tag` makes each list tell which save made it.
export function taskList(tag, size) {
  const head = `[{"id":"${tag}","title":"`;
  const tail = '","status":"todo","pri":2,"tags":["reliability"],"subtasks":[]}]';
  const fill = Math.max(0, size - head.length - tail.length);
  return head + 'x'.repeat(fill) + tail;
}
