// The board on a phone, end to end: the desktop turns the network on in the "휴대폰에서 열기"
// dialog; a phone-sized Chromium that trusts only the key whose fingerprint the dialog shows opens
// the dialog's address, pairs, moves a card that the desktop tab then shows at its next poll, and
// is refused once the desktop has disconnected it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { childEnv, withDir } from '../support/server.mjs';
import {
  apiCalls,
  artifactPath,
  launchBrowser,
  openBoard,
  recordApiCalls,
  startServer,
  until,
} from './harness.mjs';

const PHONE_UA =
  'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36';

// Chromium's pin takes the base64 of the SHA-256 of the key (SPKI), which the dialog shows in hex.
const spkiPin = (fingerprint) => Buffer.from(fingerprint.replace(/ /g, ''), 'hex').toString('base64');

test("a phone pairs by the dialog's address, edits the board the desktop sees, and is refused after 연결 해제", async (t) => {
  const dir = withDir(t, 'zelvo-e2e-lan-');
  const server = await startServer({
    dir,
    env: childEnv({ XDG_CONFIG_HOME: join(dir, 'config'), XDG_STATE_HOME: join(dir, 'state') }),
    extraArgs: ['-lan-addr', '127.0.0.2', '-lan-port', '0'],
  });
  t.after(() => server.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());

  const desk = await openBoard(browser, server);
  await desk.waitForSelector('#board');
  await desk.fill('#add', '우유 사기');
  await desk.press('#add', 'Enter');
  await until(async () => (await server.getDoc()).tasks.length === 1, 5000, 'the desktop save');
  const { id } = (await server.getDoc()).tasks[0];

  await desk.getByRole('button', { name: '휴대폰', exact: true }).click();
  const dialog = desk.getByRole('dialog', { name: '휴대폰에서 열기' });
  await dialog.waitFor();
  await dialog.getByRole('switch', { name: '같은 네트워크의 기기에서 열기' }).check();
  const url = await until(
    async () => {
      const text = await desk.textContent('#lan-url');
      return /^https:\/\/127\.0\.0\.2:\d+\/pair#[A-Za-z0-9_-]{22,}$/.test(text) && text;
    },
    5000,
    'the pairing address',
  );
  const fingerprint = await desk.textContent('#lan-fp');
  assert.match(fingerprint, /^([0-9A-F]{4} ){15}[0-9A-F]{4}$/);
  assert.equal(await desk.locator('#lan-qr img').isVisible(), true);
  // The QR code as the phone's camera would read it: the picture on screen, decoded by zbar.
  const qrShot = artifactPath('lan-qr.png');
  await desk.locator('#lan-qr img').screenshot({ path: qrShot });
  const scanned = execFileSync('zbarimg', ['--quiet', '--raw', qrShot], { encoding: 'utf8' }).trim();
  assert.equal(scanned, url, 'the QR code holds the address written out');
  assert.match(await desk.textContent('#lan-left'), /^남은 시간 [45]:\d\d$/);

  // The phone trusts nothing but that key: no certificate errors are ignored otherwise.
  const phoneBrowser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--disable-gpu',
      '--no-first-run',
      `--ignore-certificate-errors-spki-list=${spkiPin(fingerprint)}`,
    ],
  });
  t.after(() => phoneBrowser.close());
  const phoneContext = await phoneBrowser.newContext({
    viewport: { width: 390, height: 844 },
    hasTouch: true,
    isMobile: true,
    userAgent: PHONE_UA,
  });
  await phoneContext.addInitScript(recordApiCalls);
  const phone = await phoneContext.newPage();
  const pairPage = await phone.goto(scanned);
  assert.equal(pairPage.status(), 200);
  assert.equal(await phone.textContent('#fingerprint'), fingerprint, 'the same fingerprint on both screens');
  assert.equal(await phone.inputValue('#name'), 'Android 휴대폰');
  assert.equal(new URL(phone.url()).hash, '', 'the code leaves the address bar');
  await phone.screenshot({ path: artifactPath('lan-pair.png') });
  await Promise.all([
    phone.waitForURL(new URL('/', url).href),
    phone.getByRole('button', { name: '연결' }).click(),
  ]);
  const cardOnPhone = phone.locator(`.card[data-id="${id}"]`);
  await cardOnPhone.waitFor();
  assert.equal(await phone.locator('#phone').isHidden(), true, 'only the desktop manages the network');

  // The desktop hears of the new device and lists it.
  await until(
    async () => (await desk.textContent('#toastmsg')) === '새 기기가 연결되었습니다: Android 휴대폰',
    5000,
    'the notice of the new device',
  );
  const revoke = dialog.getByRole('button', { name: '연결 해제: Android 휴대폰' });
  await revoke.waitFor();

  // The phone moves the card on; the desktop's next poll shows it.
  const phoneBefore = await apiCalls(phone);
  await cardOnPhone.locator('[data-act="next"]').tap();
  await until(
    async () => (await apiCalls(phone)).handled.PUT > phoneBefore.handled.PUT,
    5000,
    "the phone's save",
  );
  assert.equal((await server.getDoc()).tasks[0].status, 'doing');
  const deskBefore = await apiCalls(desk);
  const sentAfter = await until(
    async () => {
      const calls = await apiCalls(desk);
      return calls.sent.GET > deskBefore.sent.GET && calls.sent.GET;
    },
    5000,
    "the desktop's next poll",
  );
  await until(async () => (await apiCalls(desk)).handled.GET >= sentAfter, 5000, 'that poll answered');
  assert.equal(
    await desk.locator(`#board section[data-status="doing"] .card[data-id="${id}"]`).count(),
    1,
    'the desktop shows the move after one poll',
  );
  await phone.screenshot({ path: artifactPath('lan-phone-board.png') });

  // Disconnected: the phone's very next request is refused.
  await revoke.click();
  await dialog.getByText('아직 없습니다.').waitFor();
  const status = await phone.evaluate(() => fetch('/api/tasks').then((r) => r.status));
  assert.equal(status, 401);
  const reload = await phone.reload();
  assert.equal(reload.status(), 401);
  assert.match(await phone.textContent('h1'), /아직 연결되지 않았습니다/);
});
