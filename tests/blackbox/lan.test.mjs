// The board on the network: the TLS listener on 127.0.0.2 beside the loopback one, pairing by
// code, device cookies, and every refusal of a request that comes from the network.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash, X509Certificate, randomBytes } from 'node:crypto';
import { chmodSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import { hostname } from 'node:os';
import { join } from 'node:path';
import tls from 'node:tls';
import { spawn } from 'node:child_process';
import {
  BIN,
  LIBFAKETIME,
  childEnv,
  freePort,
  runCli,
  sleep,
  startServer,
  until,
  withDir,
} from './bb-helpers.mjs';

const NET_LINE = /^zelvo: 네트워크: https:\/\/127\.0\.0\.2:(\d+)\/ · 지문: ([0-9A-F ]+)\n/m;
const LAN_ARGS = ['-lan-addr', '127.0.0.2', '-lan-port', '0'];

// Directories of the configuration (the key) and the state (the devices, the switch) of one test.
function lanEnv(dir, extra = {}) {
  return childEnv({
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_STATE_HOME: join(dir, 'state'),
    ...extra,
  });
}

// A server with the network listener on (-lan), its network port, origin and fingerprint.
async function startLan(t, { dir = withDir(t, 'zelvo-lan-'), env, args = ['-lan'], wrapper } = {}) {
  const server = await startServer({
    dir,
    env: env ?? lanEnv(dir),
    extraArgs: [...args, ...LAN_ARGS],
    wrapper,
  });
  t.after(() => server.stop());
  const m = await until(() => NET_LINE.exec(server.stdout), 5000, 'the network line');
  const port = Number(m[1]);
  return { server, dir, port, origin: `https://127.0.0.2:${port}`, fingerprint: m[2] };
}

// One request on the network listener, over TLS, on a connection of its own.
function netRequest(port, { method = 'GET', path = '/', headers = {}, body, host } = {}) {
  return new Promise((ok, fail) => {
    const req = https.request(
      {
        host: '127.0.0.2',
        port,
        method,
        path,
        agent: false,
        rejectUnauthorized: false,
        headers: { Host: host ?? `127.0.0.2:${port}`, ...headers },
      },
      (res) => {
        const chunks = [];
        res.on('data', (d) => chunks.push(d));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          ok({ status: res.statusCode, headers: res.headers, text, cert: res.socket.getPeerCertificate?.() });
        });
      },
    );
    req.on('error', fail);
    if (body !== undefined) req.write(typeof body === 'string' ? body : JSON.stringify(body));
    req.end();
  });
}

// A request on the loopback listener, as the desktop board makes it.
async function local(server, method, path, body) {
  const res = await fetch(server.url + path.replace(/^\//, ''), {
    method,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: await res.json().catch(() => null) };
}

async function newCode(server) {
  const offer = await local(server, 'POST', '/api/lan/pair');
  assert.equal(offer.status, 200);
  return new URL(offer.body.url).hash.slice(1);
}

function pair(lan, code, { origin = lan.origin, name = '시험 휴대폰' } = {}) {
  return netRequest(lan.port, {
    method: 'POST',
    path: '/pair',
    headers: { Origin: origin },
    body: { code, name },
  });
}

// Pairs a device and returns its Cookie header value.
async function pairDevice(lan) {
  const res = await pair(lan, await newCode(lan.server));
  assert.equal(res.status, 200, res.text);
  return res.headers['set-cookie'][0].split(';')[0];
}

function spkiFingerprint(derCert) {
  const spki = new X509Certificate(derCert).publicKey.export({ type: 'spki', format: 'der' });
  return createHash('sha256').update(spki).digest('hex').toUpperCase().match(/.{4}/g).join(' ');
}

test('a code pairs one device once; the device then has the board, and writes need its origin', async (t) => {
  const lan = await startLan(t);
  const code = await newCode(lan.server);
  assert.match(code, /^[A-Za-z0-9_-]{22,}$/, 'at least 128 bits in base64url');

  const paired = await pair(lan, code);
  assert.equal(paired.status, 200, paired.text);
  const cookie = paired.headers['set-cookie'][0];
  assert.match(cookie, /^zelvo_device=[A-Za-z0-9_-]{43,};/, 'a token of at least 256 bits');
  for (const attribute of ['HttpOnly', 'Secure', 'SameSite=Strict', 'Path=/']) {
    assert.ok(cookie.split('; ').includes(attribute), `${attribute} in ${cookie}`);
  }
  const reused = await pair(lan, code);
  assert.deepEqual([reused.status, reused.text], [403, '{"error":"pairing"}\n']);

  const device = cookie.split(';')[0];
  const board = await netRequest(lan.port, { path: '/api/tasks', headers: { Cookie: device } });
  assert.deepEqual([board.status, JSON.parse(board.text)], [200, { rev: 1, tasks: [] }]);
  const page = await netRequest(lan.port, { path: '/', headers: { Cookie: device } });
  assert.equal(page.status, 200);
  assert.match(page.text, /<title>zelvo<\/title>/);

  const put = (headers) =>
    netRequest(lan.port, {
      method: 'PUT',
      path: '/api/tasks',
      headers: { Cookie: device, ...headers },
      body: { rev: 1, tasks: [{ id: 'a', title: '휴대폰에서' }] },
    });
  for (const origin of [undefined, 'https://evil.example', `http://127.0.0.2:${lan.port}`, 'null']) {
    const refused = await put(origin === undefined ? {} : { Origin: origin });
    assert.deepEqual([refused.status, refused.text], [403, '{"error":"origin"}\n'], `Origin ${origin}`);
  }
  const saved = await put({ Origin: lan.origin });
  assert.equal(saved.status, 200, saved.text);
  assert.deepEqual((await local(lan.server, 'GET', '/api/tasks')).body, {
    rev: 2,
    tasks: [{ id: 'a', title: '휴대폰에서' }],
  });

  const status = (await local(lan.server, 'GET', '/api/lan')).body;
  assert.equal(status.on, true);
  assert.equal(status.port, lan.port);
  assert.deepEqual(
    status.devices.map((d) => d.name),
    ['시험 휴대폰'],
  );
  assert.match(status.devices[0].pairedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
});

test('guessed codes count: the fifth wrong one closes pairing (429) until the desktop makes a new code', async (t) => {
  const lan = await startLan(t);
  const code = await newCode(lan.server);
  for (let i = 1; i <= 5; i++) {
    const guess = randomBytes(16).toString('base64url');
    const res = await pair(lan, guess);
    assert.deepEqual([res.status, res.text], [403, '{"error":"pairing"}\n'], `wrong code ${i}`);
  }
  const closed = await pair(lan, code);
  assert.equal(closed.status, 429, 'the right code no longer helps');
  assert.equal((await pair(lan, 'x')).status, 429);
  // A new code reopens pairing; the old one stays dead.
  const fresh = await newCode(lan.server);
  assert.equal((await pair(lan, code)).status, 403);
  assert.equal((await pair(lan, fresh)).status, 200);
  // A new code replaces the one before it.
  const first = await newCode(lan.server);
  const second = await newCode(lan.server);
  assert.equal((await pair(lan, first)).status, 403);
  assert.equal((await pair(lan, second)).status, 200);
});

test('a code is good for five minutes only', async (t) => {
  assert.ok(LIBFAKETIME, 'libfaketime (the faketime package) is not installed');
  const dir = withDir(t, 'zelvo-lan-');
  const clockFile = join(dir, 'clock');
  writeFileSync(clockFile, '+0\n');
  // Only the wall clock moves: the connections' time limits run on the monotonic one.
  const env = lanEnv(dir, {
    LD_PRELOAD: LIBFAKETIME,
    FAKETIME_TIMESTAMP_FILE: clockFile,
    FAKETIME_NO_CACHE: '1',
    FAKETIME_DONT_FAKE_MONOTONIC: '1',
  });
  const lan = await startLan(t, { dir, env });
  const offer = (await local(lan.server, 'POST', '/api/lan/pair')).body;
  const expiresAt = Date.parse(offer.expiresAt);
  const code = new URL(offer.url).hash.slice(1);

  writeFileSync(clockFile, '+301\n');
  // The server's Date header shows its clock: wait until that has passed the code's end.
  await until(
    async () => Date.parse((await fetch(lan.server.url + 'favicon.svg')).headers.get('date')) > expiresAt,
    5000,
    "the server's clock past the code's end",
  );
  const expired = await pair(lan, code);
  assert.deepEqual([expired.status, expired.text], [403, '{"error":"pairing"}\n']);
  assert.equal((await pair(lan, await newCode(lan.server))).status, 200, 'a fresh code still pairs');
});

test('without a paired device: only /pair, its POST and the icons; a missing, forged or revoked cookie gets 401', async (t) => {
  const lan = await startLan(t);
  const pairPage = await netRequest(lan.port, { path: '/pair' });
  assert.equal(pairPage.status, 200);
  assert.ok(pairPage.text.includes(lan.fingerprint), 'the pairing page shows the fingerprint');
  for (const icon of [
    '/favicon.svg',
    '/favicon.ico',
    '/icon-192.png',
    '/icon-512.png',
    '/apple-touch-icon.png',
    '/manifest.webmanifest',
  ]) {
    assert.equal((await netRequest(lan.port, { path: icon })).status, 200, icon);
  }

  const device = await pairDevice(lan);
  const forged = 'zelvo_device=' + randomBytes(32).toString('base64url');
  const id = (await local(lan.server, 'GET', '/api/lan')).body.devices[0].id;
  const cases = [
    ['no cookie', {}],
    ['a forged token', { Cookie: forged }],
    [
      'the token with a character changed',
      { Cookie: device.slice(0, -1) + (device.endsWith('A') ? 'B' : 'A') },
    ],
    ['another cookie name', { Cookie: device.replace('zelvo_device', 'zelvo_devices') }],
  ];
  const check = async (what, headers) => {
    for (const path of ['/api/tasks', '/api/history', '/api/nothing']) {
      const res = await netRequest(lan.port, { path, headers });
      assert.deepEqual([res.status, res.text], [401, '{"error":"not paired"}\n'], `${what}: ${path}`);
    }
    for (const path of ['/', '/calendar.ics', '/poll-worker.js', '/elsewhere']) {
      const res = await netRequest(lan.port, { path, headers });
      assert.equal(res.status, 401, `${what}: ${path}`);
      assert.match(res.headers['content-type'], /^text\/html/);
      assert.match(res.text, /QR 코드/, 'the page says how to pair');
      assert.doesNotMatch(res.text, /"rev"|BEGIN:VCALENDAR/);
    }
  };
  for (const [what, headers] of cases) await check(what, headers);
  assert.equal((await netRequest(lan.port, { path: '/api/tasks', headers: { Cookie: device } })).status, 200);
  const worker = await netRequest(lan.port, { path: '/poll-worker.js', headers: { Cookie: device } });
  assert.equal(worker.status, 200, 'a paired device gets the poll worker');
  assert.match(worker.headers['content-type'], /^text\/javascript/);

  // Revoked from the desktop: the very next request is refused.
  const revoked = await local(lan.server, 'DELETE', `/api/lan/devices/${encodeURIComponent(id)}`);
  assert.equal(revoked.status, 200);
  assert.deepEqual(revoked.body.devices, []);
  await check('a revoked device', { Cookie: device });
  assert.equal((await local(lan.server, 'DELETE', `/api/lan/devices/${encodeURIComponent(id)}`)).status, 404);
});

test('the Host must name the listener: its address or HOSTNAME.local, with its port', async (t) => {
  const lan = await startLan(t);
  const device = await pairDevice(lan);
  const local = hostname().split('.')[0].toLowerCase() + '.local';
  const cases = [
    [`127.0.0.2:${lan.port}`, 200],
    [`${local}:${lan.port}`, 200],
    [`${local.toUpperCase()}:${lan.port}`, 200],
    [`evil.example:${lan.port}`, 403],
    ['127.0.0.2', 403],
    [`127.0.0.2:${lan.port + 1}`, 403],
    [`127.0.0.1:${lan.port}`, 403],
    [`localhost:${lan.port}`, 403],
    [`${local}.evil.example:${lan.port}`, 403],
  ];
  for (const [host, status] of cases) {
    const res = await netRequest(lan.port, { path: '/api/tasks', host, headers: { Cookie: device } });
    assert.equal(res.status, status, `Host ${host}: ${res.text}`);
    if (status === 403) assert.equal(res.text, '{"error":"host"}\n');
  }
  // A pairing POST from another origin is refused before the code is looked at: it stays good.
  const code = await newCode(lan.server);
  const foreign = await pair(lan, code, { origin: 'https://evil.example' });
  assert.deepEqual([foreign.status, foreign.text], [403, '{"error":"origin"}\n']);
  assert.equal((await pair(lan, code)).status, 200);
});

test('plain HTTP on the network port gets a page pointing to https, and no board data', async (t) => {
  const lan = await startLan(t);
  const device = await pairDevice(lan);
  const reply = await new Promise((ok, fail) => {
    const sock = net.connect({ host: '127.0.0.2', port: lan.port }, () => {
      sock.write(`GET /api/tasks HTTP/1.1\r\nHost: 127.0.0.2:${lan.port}\r\nCookie: ${device}\r\n\r\n`);
    });
    const chunks = [];
    sock.on('data', (d) => chunks.push(d));
    sock.on('end', () => ok(Buffer.concat(chunks).toString('utf8')));
    sock.on('error', fail);
  });
  assert.match(reply, /^HTTP\/1\.1 400 /);
  assert.ok(reply.includes(`https://127.0.0.2:${lan.port}/`), reply);
  assert.doesNotMatch(reply, /"rev"/);
});

test('TLS 1.2 and 1.3 only: a TLS 1.1 handshake is refused by the server', async (t) => {
  const lan = await startLan(t);
  for (const version of ['TLSv1.2', 'TLSv1.3']) {
    const protocol = await new Promise((ok, fail) => {
      const sock = tls.connect(
        {
          host: '127.0.0.2',
          port: lan.port,
          minVersion: version,
          maxVersion: version,
          rejectUnauthorized: false,
        },
        () => {
          ok(sock.getProtocol());
          sock.end();
        },
      );
      sock.on('error', fail);
    });
    assert.equal(protocol, version);
  }
  // OpenSSL's client at security level 0 offers TLS 1.1 for certain; the alert comes from the server.
  const old = spawnSync(
    'openssl',
    ['s_client', '-connect', `127.0.0.2:${lan.port}`, '-tls1_1', '-cipher', 'DEFAULT@SECLEVEL=0'],
    { input: '', encoding: 'utf8', timeout: 10000 },
  );
  assert.notEqual(old.status, 0);
  assert.match(old.stdout + old.stderr, /alert protocol version/);
});

test('the routes that manage the network answer 403 from the network, even to a paired device', async (t) => {
  const lan = await startLan(t);
  const device = await pairDevice(lan);
  const id = (await local(lan.server, 'GET', '/api/lan')).body.devices[0].id;
  const headers = { Cookie: device, Origin: lan.origin };
  for (const [method, path, body] of [
    ['GET', '/api/lan'],
    ['PUT', '/api/lan', { on: false }],
    ['POST', '/api/lan/pair'],
    ['DELETE', `/api/lan/devices/${encodeURIComponent(id)}`],
  ]) {
    const res = await netRequest(lan.port, { method, path, headers, body });
    assert.deepEqual([res.status, res.text], [403, '{"error":"loopback only"}\n'], `${method} ${path}`);
  }
  const status = (await local(lan.server, 'GET', '/api/lan')).body;
  assert.equal(status.on, true);
  assert.equal(status.devices.length, 1);
  // And /pair is the network's: the desktop has nothing to pair with itself.
  assert.equal((await fetch(lan.server.url + 'pair')).status, 404);
});

test("the key is private and kept; the fingerprint is the certificate key's; tokens are stored only as hashes", async (t) => {
  const dir = withDir(t, 'zelvo-lan-');
  const first = await startLan(t, { dir });
  const keyPath = join(dir, 'config/zelvo/lan-key.pem');
  assert.equal(statSync(keyPath).mode & 0o777, 0o600);
  const res = await netRequest(first.port, { path: '/pair' });
  assert.equal(spkiFingerprint(res.cert.raw), first.fingerprint);
  assert.equal((await local(first.server, 'GET', '/api/lan')).body.fingerprint, first.fingerprint);

  const device = await pairDevice(first);
  const token = device.split('=')[1];
  const devicesPath = join(dir, 'state/zelvo/devices.json');
  const stored = readFileSync(devicesPath, 'utf8');
  assert.equal(statSync(devicesPath).mode & 0o777, 0o600);
  assert.ok(!stored.includes(token), 'the token itself is not on disk');
  assert.ok(stored.includes(createHash('sha256').update(token).digest('hex')));
  await first.server.stop();

  // The next start keeps the key, its fingerprint and the device.
  const second = await startLan(t, { dir });
  assert.equal(second.fingerprint, first.fingerprint);
  assert.equal(
    (await netRequest(second.port, { path: '/api/tasks', headers: { Cookie: device } })).status,
    200,
  );
  await second.server.stop();

  // A key that others can read is no secret any more: the start refuses it.
  chmodSync(keyPath, 0o644);
  const refused = await runCli(
    ['-no-browser', '-port', '0', '-data', join(dir, 'tasks.json'), '-lan', ...LAN_ARGS],
    {
      env: lanEnv(dir),
    },
  );
  assert.equal(refused.code, 1);
  assert.match(refused.stderr, /lan-key\.pem can be read by others/);
});

test('the switch turns the listener on and off at once, and is remembered for the next start', async (t) => {
  const dir = withDir(t, 'zelvo-lan-');
  const env = lanEnv(dir);
  const start = () => startServer({ dir, env, extraArgs: LAN_ARGS });
  const server = await start();
  t.after(() => server.stop());
  assert.equal((await local(server, 'GET', '/api/lan')).body.on, false);
  assert.equal((await local(server, 'POST', '/api/lan/pair')).status, 409, 'no code while off');

  // Another site's page in the desktop's browser cannot flip it.
  const foreign = await fetch(server.url + 'api/lan', {
    method: 'PUT',
    headers: { Origin: 'https://evil.example' },
    body: '{"on":true}',
  });
  assert.equal(foreign.status, 403);

  const on = await local(server, 'PUT', '/api/lan', { on: true });
  assert.equal(on.status, 200);
  assert.equal(on.body.on, true);
  assert.equal((await netRequest(on.body.port, { path: '/pair' })).status, 200);
  const off = await local(server, 'PUT', '/api/lan', { on: false });
  assert.equal(off.body.on, false);
  await assert.rejects(netRequest(on.body.port, { path: '/pair' }), /ECONNREFUSED/);

  await local(server, 'PUT', '/api/lan', { on: true });
  await server.stop();
  const again = await start();
  t.after(() => again.stop());
  await until(() => NET_LINE.exec(again.stdout), 5000, 'the network line of a remembered switch');
  await local(again, 'PUT', '/api/lan', { on: false });
  await again.stop();
  const third = await start();
  t.after(() => third.stop());
  assert.equal((await local(third, 'GET', '/api/lan')).body.on, false);
  assert.doesNotMatch(third.stdout, /네트워크/);
});

test('a network listener asked for on the command line that cannot start stops the start', async (t) => {
  const dir = withDir(t, 'zelvo-lan-');
  // A port that every address of this machine has taken already.
  const busy = net.createServer();
  await new Promise((ok) => busy.listen(0, ok));
  t.after(() => busy.close());
  const taken = busy.address().port;
  const cases = [
    [['-lan', '-lan-port', '70000'], /listen tcp: address \*:70000: invalid port/],
    [['-lan', '-lan-addr', 'not-an-address', '-lan-port', '0'], /listen tcp not-an-address:0: address/],
    [
      ['-lan', '-lan-port', String(taken)],
      new RegExp(`listen tcp \\*:${taken}: bind: Address already in use`),
    ],
  ];
  for (const [args, message] of cases) {
    const r = await runCli(['-no-browser', '-port', '0', '-data', join(dir, 'tasks.json'), ...args], {
      env: lanEnv(dir),
    });
    assert.equal(r.code, 1, args.join(' '));
    assert.match(r.stderr, message);
    assert.equal(r.stdout, '', 'no URL line');
  }
  // Without a configuration directory there is nowhere to keep the key.
  const r = await runCli(
    ['-no-browser', '-port', '0', '-data', join(dir, 'tasks.json'), '-lan', ...LAN_ARGS],
    {
      env: childEnv({ HOME: '', XDG_STATE_HOME: join(dir, 'state') }),
    },
  );
  assert.equal(r.code, 1);
  assert.match(r.stderr, /no configuration directory/);
});

test('handed over by systemd beside the loopback socket, the socket named lan is the network listener', async (t) => {
  const dir = withDir(t, 'zelvo-lan-');
  const [port, lanPort] = [await freePort(), await freePort()];
  const env = { XDG_CONFIG_HOME: join(dir, 'config'), XDG_STATE_HOME: join(dir, 'state'), HOME: dir };
  const proc = spawn(
    'systemd-socket-activate',
    [
      '-l',
      `127.0.0.1:${port}`,
      '-l',
      `127.0.0.2:${lanPort}`,
      '--fdname=zelvo.socket:lan',
      ...Object.entries(env).flatMap(([k, v]) => ['-E', `${k}=${v}`]),
      BIN,
      '-data',
      join(dir, 'tasks.json'),
    ],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  const exited = new Promise((ok) => proc.on('close', ok));
  t.after(async () => {
    proc.kill('SIGKILL');
    await exited;
  });
  let stderr = '';
  proc.stderr.on('data', (d) => {
    stderr += d;
  });
  await until(
    () => stderr.split('\n').filter((l) => l.startsWith('Listening on ')).length === 2,
    10000,
    'both sockets',
  );

  // The first visit is a phone's: it starts the server, which answers it over TLS.
  const page = await netRequest(lanPort, { path: '/pair' });
  assert.equal(page.status, 200);
  const status = await (await fetch(`http://127.0.0.1:${port}/api/lan`)).json();
  assert.equal(status.on, true);
  assert.equal(status.port, lanPort);
  assert.ok(page.text.includes(status.fingerprint));

  // Switched off and on again, the server serves the same socket: systemd's, kept open meanwhile.
  const put = (on) =>
    fetch(`http://127.0.0.1:${port}/api/lan`, { method: 'PUT', body: JSON.stringify({ on }) }).then((r) =>
      r.json(),
    );
  assert.equal((await put(false)).on, false);
  const again = await put(true);
  assert.deepEqual([again.on, again.port], [true, lanPort]);
  assert.equal((await netRequest(lanPort, { path: '/pair' })).status, 200);
});

test("a phone's open board keeps the server from its idle exit; the pairing page does not", async (t) => {
  assert.ok(LIBFAKETIME, 'libfaketime (the faketime package) is not installed');
  // Ten idle minutes of the server's clock take thirty real seconds.
  const SPEED = 20;
  const realMs = (fakeSeconds) => (fakeSeconds * 1000) / SPEED;
  const dir = withDir(t, 'zelvo-lan-');
  const lan = await startLan(t, {
    dir,
    env: lanEnv(dir, { LD_PRELOAD: LIBFAKETIME, FAKETIME: `+0 x${SPEED}` }),
    wrapper: ['nice', '-n', '-19'],
  });
  const device = await pairDevice(lan);
  // The phone polls as its board does, for eleven minutes of the server's clock: the server
  // staying up all that time is the point, so this waits on purpose.
  const boardUntil = performance.now() + realMs(11 * 60);
  while (performance.now() < boardUntil) {
    const res = await netRequest(lan.port, { path: '/api/tasks', headers: { Cookie: device } });
    assert.equal(res.status, 200);
    await sleep(realMs(3));
  }
  assert.ok(lan.server.running(), "the phone's board kept it up");
  // Now only the pairing page is asked for, as often: the server ends ten minutes after the
  // board's last request all the same.
  const lastBoard = performance.now();
  while (lan.server.running() && performance.now() < lastBoard + realMs(15 * 60)) {
    await netRequest(lan.port, { path: '/pair' }).catch(() => null);
    await sleep(realMs(3));
  }
  assert.ok(!lan.server.running(), 'the pairing page kept the server up');
  const { code } = await lan.server.exited;
  assert.equal(code, 0, 'an idle exit');
  const idleSeconds = ((lan.server.endedAt - lastBoard) * SPEED) / 1000;
  assert.ok(idleSeconds > 590 && idleSeconds < 700, `ended ${idleSeconds} s after the board's last request`);
});
