// The page's requests to the server: every fetch of the page is made here.
import { isObject } from './values.js';

// The board's document, as the server holds it now.
export function getTasks() {
  return fetch('/api/tasks', { cache: 'no-store' });
}

// Saves the document `body` (its JSON text). `keepalive` lets the request outlive a closing page.
export function putTasks(body, keepalive) {
  return fetch('/api/tasks', {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json' },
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
