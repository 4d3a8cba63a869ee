// The web app manifest and the icons it names, as a phone's browser reads them for "홈 화면에
// 추가": valid JSON with the names, a standalone display and the theme colours, and PNG icons of
// exactly the sizes it states, each served where it says.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, exchange } from './bb-helpers.mjs';

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

// Width, height and colour type from a PNG's header chunk, which always comes first.
function pngHeader(bytes, what) {
  assert.deepEqual([...bytes.subarray(0, 8)], PNG_SIGNATURE, `${what}: not a PNG`);
  assert.equal(bytes.toString('latin1', 12, 16), 'IHDR', `${what}: no header chunk`);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), colourType: bytes[25] };
}

async function get(server, path) {
  const res = await exchange(server.port, 'GET', path);
  assert.equal(res.status, 200, path);
  return res;
}

test('the manifest names the board, opens it standalone and lists PNG icons of the sizes it states', async (t) => {
  const server = await startServer();
  t.after(() => server.cleanup());
  const res = await get(server, '/manifest.webmanifest');
  assert.equal(res.get('content-type'), 'application/manifest+json');
  const manifest = JSON.parse(res.text);
  assert.equal(manifest.name, 'zelvo');
  assert.equal(manifest.short_name, 'zelvo');
  assert.equal(manifest.display, 'standalone');
  assert.equal(manifest.start_url, '/');
  assert.equal(manifest.scope, '/');
  assert.equal(manifest.lang, 'ko');
  for (const key of ['theme_color', 'background_color']) assert.match(manifest[key], /^#[0-9a-f]{6}$/, key);

  const sizes = [];
  for (const icon of manifest.icons) {
    assert.equal(icon.type, 'image/png', icon.src);
    assert.ok(icon.src.startsWith('/'), `${icon.src}: not on this server`);
    const png = await get(server, icon.src);
    assert.equal(png.get('content-type'), 'image/png', icon.src);
    const { width, height } = pngHeader(png.body, icon.src);
    assert.equal(`${width}x${height}`, icon.sizes, icon.src);
    sizes.push(icon.sizes);
  }
  assert.deepEqual(sizes.sort(), ['192x192', '512x512']);
});

test('the Apple touch icon is a 180 px PNG without transparency, which iOS would paint black', async (t) => {
  const server = await startServer();
  t.after(() => server.cleanup());
  const png = await get(server, '/apple-touch-icon.png');
  assert.equal(png.get('content-type'), 'image/png');
  const header = pngHeader(png.body, '/apple-touch-icon.png');
  assert.deepEqual(header, { width: 180, height: 180, colourType: 2 }, 'RGB, no alpha channel');
  // The manifest's icons keep the tile's transparent margin.
  assert.equal(pngHeader((await get(server, '/icon-192.png')).body, '/icon-192.png').colourType, 6);
});
