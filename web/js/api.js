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
