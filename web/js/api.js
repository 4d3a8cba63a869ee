// The page's requests to the server about the board on other devices: the one module that calls
// fetch for them. Each resolves to { status, body } (body: the parsed JSON, or null), or rejects
// when the server cannot be reached.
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
