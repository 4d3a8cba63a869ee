// The board's requests to the tasks API. A poll names the board it holds (its ETag) and gets
// 304 with nothing to parse while that is still the server's board; a save asks for the short
// answer, {"rev":N}, since the page has the list it sent (a conflict still brings the whole board).

// One GET of the board. `etag`: the tag of the board the page holds, or null. Resolves to
// { unchanged: true } for a 304, else { doc, etag, headers } with the parsed body.
export async function getTasks(etag) {
  const headers = etag ? { 'If-None-Match': etag } : {};
  const res = await fetch('/api/tasks', { cache: 'no-store', headers });
  if (res.status === 304) return { unchanged: true, headers: res.headers };
  return { doc: await res.json(), etag: res.headers.get('ETag'), headers: res.headers };
}

// One PUT of the whole list (`body`, the request's JSON text); resolves to the response.
export function putTasks(body, keepalive) {
  return fetch('/api/tasks', {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json', Prefer: 'return=minimal' },
    body,
    keepalive,
  });
}
