// The page route, the catch-all 404, canonical redirects, the icons and the manifest, from outside.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import {
  BIN,
  REPO,
  VERSION,
  startServer,
  exchange,
  RawConn,
  rawRequest,
  assertHeaders,
  assertDate,
  getDoc,
  withDir,
} from './bb-helpers.mjs';

const NOT_FOUND_HEADERS = {
  'Content-Type': 'text/plain; charset=utf-8',
  'X-Content-Type-Options': 'nosniff',
};

function csp(nonce) {
  return (
    "default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'; script-src 'nonce-" +
    nonce +
    "'; connect-src 'self'; worker-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'none'"
  );
}

// A text as the server writes it into the page: a JSON string with markup characters escaped.
function jsonString(text) {
  let out = '"';
  const named = {
    '"': '\\"',
    '\\': '\\\\',
    '\b': '\\b',
    '\t': '\\t',
    '\n': '\\n',
    '\f': '\\f',
    '\r': '\\r',
    '<': '\\u003c',
    '>': '\\u003e',
    '&': '\\u0026',
    '\u2028': '\\u2028',
    '\u2029': '\\u2029',
  };
  for (const ch of text) {
    if (named[ch]) out += named[ch];
    else if (ch.codePointAt(0) < 0x20) out += '\\u00' + ch.codePointAt(0).toString(16).padStart(2, '0');
    else out += ch;
  }
  return out + '"';
}

// The nonce from the policy header, after checking the header's exact form.
function nonceOf(res) {
  const policy = res.get('content-security-policy');
  const m = /script-src 'nonce-([^']*)'/.exec(policy ?? '');
  assert.ok(m, `policy ${policy}`);
  assert.match(m[1], /^[0-9a-f]{32}$/);
  assert.equal(policy, csp(m[1]));
  assert.equal(policy.length, 217);
  return m[1];
}

function pageConst(html, name) {
  const m = new RegExp(`(?:const|let|var) ${name} = ("(?:[^"\\\\\\n]|\\\\.)*");`).exec(html);
  assert.ok(m, `const ${name} not found`);
  return m[1];
}

function assertPage(res, server) {
  assert.equal(res.status, 200);
  const nonce = nonceOf(res);
  assertHeaders(res, {
    'Content-Type': 'text/html; charset=utf-8',
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
    'Content-Security-Policy': csp(nonce),
  });
  const html = res.text;
  for (const p of ['__NONCE__', '__DATAPATH__', '__CORRUPT__', '__VERSION__']) {
    assert.equal(html.includes(p), false, `placeholder ${p} left in the page`);
  }
  const scripts = [...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]);
  assert.equal(scripts.length, 1, `script elements: ${scripts}`);
  assert.equal(/\bnonce="([^"]*)"/.exec(scripts[0])?.[1], nonce);
  assert.equal(JSON.parse(pageConst(html, 'DATA_PATH')), server.dataPath);
  assert.equal(pageConst(html, 'VERSION'), JSON.stringify(VERSION));
  return { nonce, html };
}

test('the page carries its headers, one nonce and the substituted values', async (t) => {
  const server = await startServer();
  t.after(() => server.cleanup());
  const first = assertPage(await exchange(server.port, 'GET', '/'), server);
  assert.equal(pageConst(first.html, 'CORRUPT'), '""');
  const second = assertPage(await exchange(server.port, 'GET', '/'), server);
  assert.equal(second.nonce, first.nonce, 'the nonce changed between two requests');
  assert.equal(second.html, first.html);

  // The page is the compiled template (joined by the build beside the binary) with exactly the
  // four placeholders replaced.
  const template = readFileSync(join(dirname(BIN), 'gen', 'index.html'), 'utf8');
  const built = template
    .replace('__NONCE__', first.nonce)
    .replace('__DATAPATH__', jsonString(server.dataPath))
    .replace('__CORRUPT__', '""')
    .replace('__VERSION__', JSON.stringify(VERSION));
  assert.ok(first.html === built, 'the page is not the joined template with the four values substituted');

  // A new process draws a new nonce.
  await server.stop();
  const again = await startServer({ dir: server.dir, dataPath: server.dataPath });
  t.after(() => again.stop());
  const third = assertPage(await exchange(again.port, 'GET', '/'), again);
  assert.notEqual(third.nonce, first.nonce);
});

test('every method and a query get the page; HEAD gets its headers only', async (t) => {
  const server = await startServer();
  t.after(() => server.cleanup());
  const reference = await exchange(server.port, 'GET', '/');
  const cases = [
    ['POST', '/', 'x=1'],
    ['PUT', '/', '{"rev":1,"tasks":[1]}'],
    ['DELETE', '/'],
    ['get', '/'],
    ['GET', '/?a=1&b=%zz'],
    ['POST', '/?q=x', ''],
  ];
  for (const [method, path, body] of cases) {
    const res = await exchange(server.port, method, path, { body });
    assertPage(res, server);
    assert.equal(res.text, reference.text, `${method} ${path}`);
  }
  const conn = await RawConn.open(server.port);
  t.after(() => conn.close());
  await conn.send(rawRequest('HEAD', '/', { host: server.host }));
  const head = await conn.response({ head: true });
  assert.equal(head.status, 200);
  assertHeaders(
    head,
    {
      'Content-Type': 'text/html; charset=utf-8',
      'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff',
      'Content-Security-Policy': reference.get('content-security-policy'),
    },
    { length: reference.body.length },
  );
  await conn.send(rawRequest('GET', '/favicon.svg', { host: server.host }));
  const next = await conn.response();
  assert.equal(next.status, 200, 'HEAD left body bytes on the connection');
  assert.equal(next.get('content-type'), 'image/svg+xml');
  assert.equal((await getDoc(server)).doc.rev, 1, 'a request to the page changed the board');
});

test('a data path with quotes, backslashes, markup and Korean letters arrives escaped', async (t) => {
  const dir = withDir(t);
  const odd = join(dir, '할 일 "따옴표" \\역\\ <b>&amp;\t탭 \u2028');
  mkdirSync(odd);
  const server = await startServer({ dir, dataPath: join(odd, 'tasks.json') });
  t.after(() => server.stop());
  assert.equal(server.shownPath, server.dataPath);
  const { html } = assertPage(await exchange(server.port, 'GET', '/'), server);
  const literal = pageConst(html, 'DATA_PATH');
  assert.equal(literal, jsonString(server.dataPath));
  assert.equal(/[<>&]/.test(literal), false);
});

test('after a corrupt data file the page carries the notice', async (t) => {
  const server = await startServer({ initial: '{"rev":1,"tasks":[}' });
  t.after(() => server.cleanup());
  const stderr = await server.stderrLine();
  const notice = /^zelvo: (.*)\n$/.exec(stderr)?.[1];
  assert.ok(notice, stderr);
  const { html } = assertPage(await exchange(server.port, 'GET', '/'), server);
  const literal = pageConst(html, 'CORRUPT');
  assert.equal(JSON.parse(literal), notice);
  assert.match(
    notice,
    /^데이터 파일이 손상되어 tasks\.json\.corrupt-\d{8}-\d{6} 로 옮겨두고 새로 시작합니다$/,
  );
});

test('paths that no route claims get a plain 404', async (t) => {
  const server = await startServer();
  t.after(() => server.cleanup());
  const cases = [
    ['GET', '/index.html'],
    ['GET', '/api'],
    ['GET', '/api/'],
    ['GET', '/api/tasks/'],
    ['GET', '/favicon.svg/'],
    ['GET', '/favicon.ico/'],
    ['GET', '/favicon.svgx'],
    ['GET', '/icon-192.png/'],
    ['GET', '/icon-180.png'],
    ['GET', '/manifest.json'],
    ['POST', '/index.html'],
    ['GET', '/nope?x=1'],
    ['GET', '/%C3%A9'],
    ['GET', '/a%2F'],
  ];
  for (const [method, path] of cases) {
    const res = await exchange(server.port, method, path);
    assert.equal(res.status, 404, `${method} ${path}`);
    assert.equal(res.text, '404 page not found\n', `${method} ${path}`);
    assertHeaders(res, NOT_FOUND_HEADERS);
  }
  const head = await exchange(server.port, 'HEAD', '/index.html');
  assert.equal(head.status, 404);
  assertHeaders(head, NOT_FOUND_HEADERS, { length: 19 });
});

test('non-canonical paths are redirected with 301 and the query kept', async (t) => {
  const server = await startServer();
  t.after(() => server.cleanup());
  const cases = [
    ['//', '/'],
    ['/a/../', '/'],
    ['/./x?y=1', '/x?y=1'],
    ['/api//tasks', '/api/tasks'],
    ['/api/./tasks?rev=1', '/api/tasks?rev=1'],
    ['/a/./b/../c/', '/a/c/'],
    ['/..', '/'],
    ['/../../x', '/x'],
    ['/x//?q=a%20b', '/x/?q=a%20b'],
    ['/favicon.svg/..//favicon.ico', '/favicon.ico'],
  ];
  for (const [path, location] of cases) {
    for (const method of ['GET', 'PUT']) {
      const res = await exchange(server.port, method, path, {
        body: method === 'PUT' ? '{"rev":1,"tasks":[1]}' : undefined,
      });
      assert.equal(res.status, 301, `${method} ${path}`);
      assert.equal(res.get('location'), location, `${method} ${path}`);
      assertDate(res);
    }
  }
  // The redirect runs no handler: the PUTs above saved nothing.
  assert.equal((await getDoc(server)).raw, '{"rev":1,"tasks":[]}\n');
  // Following the redirect of "//" gives the page.
  const followed = await exchange(
    server.port,
    'GET',
    (await exchange(server.port, 'GET', '//')).get('location'),
  );
  assertPage(followed, server);
});

test('the poll worker is served as a script of its own, never cached, under a policy of its own', async (t) => {
  const server = await startServer();
  t.after(() => server.cleanup());
  const res = await exchange(server.port, 'GET', '/poll-worker.js');
  assert.equal(res.status, 200);
  assertHeaders(res, {
    'Content-Type': 'text/javascript; charset=utf-8',
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
    'Content-Security-Policy': "default-src 'none'; connect-src 'self'",
  });
  // The bundle holds the request it makes and nothing of the page's placeholders.
  assert.match(res.body.toString(), /\/api\/tasks/);
  assert.doesNotMatch(res.body.toString(), /__NONCE__|__DATAPATH__/);
  const head = await exchange(server.port, 'HEAD', '/poll-worker.js');
  assert.equal(head.status, 200);
  assert.equal(head.body.length, 0);
  const post = await exchange(server.port, 'POST', '/poll-worker.js');
  assert.equal(post.status, 405);
  assert.equal(post.get('allow'), 'GET, HEAD');
});

test('the icons and the manifest are served to every method with their caching headers', async (t) => {
  const server = await startServer();
  t.after(() => server.cleanup());
  const types = {
    '/favicon.svg': 'image/svg+xml',
    '/favicon.ico': 'image/x-icon',
    '/icon-192.png': 'image/png',
    '/icon-512.png': 'image/png',
    '/apple-touch-icon.png': 'image/png',
    '/manifest.webmanifest': 'application/manifest+json',
  };
  const bodies = {};
  for (const [path, type] of Object.entries(types)) {
    for (const [method, suffix] of [
      ['GET', ''],
      ['POST', ''],
      ['PUT', '?v=2'],
      ['DELETE', ''],
      ['GET', '?x=1&y'],
    ]) {
      const res = await exchange(server.port, method, path + suffix, {
        body: method === 'POST' ? 'x' : undefined,
      });
      assert.equal(res.status, 200, `${method} ${path}${suffix}`);
      assertHeaders(res, {
        'Content-Type': type,
        'Cache-Control': 'public, max-age=86400',
        'X-Content-Type-Options': 'nosniff',
      });
      assert.ok(res.body.length > 0);
      if (bodies[path]) assert.ok(res.body.equals(bodies[path]), `${method} ${path}${suffix} body differs`);
      bodies[path] = res.body;
    }
    const head = await exchange(server.port, 'HEAD', path);
    assert.equal(head.status, 200);
    assertHeaders(
      head,
      { 'Content-Type': type, 'Cache-Control': 'public, max-age=86400', 'X-Content-Type-Options': 'nosniff' },
      { length: bodies[path].length },
    );
  }
  const svgFile = join(REPO, 'web', 'favicon.svg');
  if (existsSync(svgFile))
    assert.ok(bodies['/favicon.svg'].equals(readFileSync(svgFile)), 'the SVG is not served unchanged');
  assert.match(bodies['/favicon.svg'].toString('utf8'), /<svg[\s>]/);
});

test('the ICO file holds seven 32-bit images in its directory', async (t) => {
  const server = await startServer();
  t.after(() => server.cleanup());
  const ico = (await exchange(server.port, 'GET', '/favicon.ico')).body;
  assert.deepEqual([...ico.subarray(0, 6)], [0, 0, 1, 0, 7, 0]);
  const sizes = [16, 24, 32, 48, 64, 128, 256];
  let offset = 118;
  for (const [i, s] of sizes.entries()) {
    const e = ico.subarray(6 + 16 * i, 6 + 16 * (i + 1));
    assert.equal(e[0], s % 256, `width of image ${i + 1}`);
    assert.equal(e[1], s % 256, `height of image ${i + 1}`);
    assert.deepEqual([e[2], e[3], e.readUInt16LE(4), e.readUInt16LE(6)], [0, 0, 1, 32], `entry ${i + 1}`);
    const length = e.readUInt32LE(8);
    assert.equal(e.readUInt32LE(12), offset, `offset of image ${i + 1}`);
    const data = ico.subarray(offset, offset + length);
    if (s < 256) {
      assert.equal(length, 40 + 4 * s * s + s * 4 * Math.ceil(s / 32), `length of image ${i + 1}`);
      assert.deepEqual(
        [data.readUInt32LE(0), data.readInt32LE(4), data.readInt32LE(8), data.readUInt16LE(14)],
        [40, s, 2 * s, 32],
        `bitmap header of image ${i + 1}`,
      );
    } else {
      assert.deepEqual([...data.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    }
    offset += length;
  }
  assert.equal(ico.length, offset);
});

test('page and icon requests leave the board alone', async (t) => {
  const server = await startServer({ initial: '{"rev":2,"tasks":["x"]}' });
  t.after(() => server.cleanup());
  for (const path of [
    '/',
    '/favicon.svg',
    '/favicon.ico',
    '/icon-192.png',
    '/manifest.webmanifest',
    '/nope',
  ]) {
    await exchange(server.port, 'PUT', path, { body: '{"rev":2,"tasks":["overwritten"]}' });
  }
  assert.equal((await getDoc(server)).raw, '{"rev":2,"tasks":["x"]}\n');
  assert.equal(readFileSync(server.dataPath, 'utf8'), '{"rev":2,"tasks":["x"]}');
});
