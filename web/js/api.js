// The page's requests to the server: every fetch of the page is made here. A poll names the
// board it holds (its ETag) and gets 304 with nothing to parse while that is still the server's
// board; a save asks for the short answer, {"rev":N}, since the page has the list it sent (a
// conflict still brings the whole board).
import { isObject } from './values.js';

// One GET of the board. `etag`: the tag of the board the page holds, or null. Resolves to
// { unchanged: true } for a 304, else { doc, etag, headers } with the parsed body.
export async function getTasks(etag) {
  const headers = etag ? { 'If-None-Match': etag } : {};
  const res = await fetch('/api/tasks', { cache: 'no-store', headers });
  if (res.status === 304) return { unchanged: true, headers: res.headers };
  return { doc: await res.json(), etag: res.headers.get('ETag'), headers: res.headers };
}

// The poll's GET, as getTasks, made by the poll worker (poll-worker.js) where the page can start
// it: even a request answered 304 costs a page's main thread more than a frame can spare on a
// busy board, and in the worker it costs that thread one message. The worker starts with the
// first poll, after the board is drawn. Where no worker starts (none served, or a failed one),
// the page asks itself, as before.
let poller;
const waiting = new Map();
let asked = 0;

function pollWorker() {
  if (poller !== undefined) return poller;
  poller = null;
  if (typeof Worker !== 'function') return null;
  try {
    const worker = new Worker('/poll-worker.js');
    worker.onmessage = ({ data }) => answered(data);
    // A worker that cannot load or fails is not asked again: what it was asked, and every poll
    // after, the page asks the server itself.
    worker.onerror = (event) => {
      event.preventDefault?.();
      worker.terminate();
      poller = null;
      for (const { etag, ok, fail } of waiting.values()) getTasks(etag).then(ok, fail);
      waiting.clear();
    };
    poller = worker;
  } catch (e) {
    poller = null;
  }
  return poller;
}

function answered(data) {
  const request = waiting.get(data.id);
  if (!request) return;
  waiting.delete(data.id);
  if (data.failed !== undefined) request.fail(new Error(data.failed));
  else if (data.unchanged) request.ok({ unchanged: true });
  else request.ok({ doc: data.doc, etag: data.etag, headers: new Headers(data.headers) });
}

export function pollTasks(etag) {
  const worker = pollWorker();
  if (!worker) return getTasks(etag);
  return new Promise((ok, fail) => {
    const id = ++asked;
    waiting.set(id, { etag, ok, fail });
    worker.postMessage({ id, etag });
  });
}

// The worker's side of pollTasks: one GET for each message, answered with the parsed board and
// the reply's headers as pairs (a Headers object does not cross to the page).
export async function answerPoll({ id, etag }) {
  try {
    const answer = await getTasks(etag);
    // An unchanged board is all a 304 says: the page reads nothing else of it.
    if (answer.unchanged) return { id, unchanged: true };
    return {
      id,
      unchanged: false,
      doc: answer.doc,
      etag: answer.etag ?? null,
      headers: [...answer.headers],
    };
  } catch (e) {
    return { id, failed: String(e && e.message ? e.message : e) };
  }
}

// Saves the document `body` (its JSON text); resolves to the response. `keepalive` lets the
// request outlive a closing page.
export function putTasks(body, keepalive) {
  return fetch('/api/tasks', {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json', Prefer: 'return=minimal' },
    body,
    keepalive,
  });
}

// A JSON answer of the history API; throws with the server's error text (or the status) when
// the answer is not a success.
export async function getJson(path) {
  const res = await fetch(path, { cache: 'no-store' });
  const body = await res.json();
  if (!res.ok) throw new Error(isObject(body) && body.error ? body.error : String(res.status));
  return body;
}

// The requests about the board on other devices (the 휴대폰에서 열기 dialog). Each resolves to
// { status, body } (body: the parsed JSON, or null), or rejects when the server cannot be reached.
async function call(method, path, body) {
  const init = { method, cache: 'no-store' };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  const res = await fetch(path, init);
  const parsed = await res.json().catch(() => null);
  return { status: res.status, body: parsed };
}

export const lanStatus = () => call('GET', '/api/lan');
export const lanSwitch = (on) => call('PUT', '/api/lan', { on });
export const lanPairCode = () => call('POST', '/api/lan/pair');
export const lanRevoke = (id) => call('DELETE', '/api/lan/devices/' + encodeURIComponent(id));
