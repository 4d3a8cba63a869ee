// The "휴대폰에서 열기" dialog: the switch that puts the board on the network, the pairing QR
// code with its address, the certificate's fingerprint and the time left, and the paired devices
// with "연결 해제". While the network is on, the status is looked at every poll, so that a device
// that pairs is told on the desktop board.
import { lanPairCode, lanRevoke, lanStatus, lanSwitch } from './api.js';
import { announce } from './announce.js';
import { $ } from './dom.js';
import { toast } from './toast.js';

const POLL_MS = 3000;
const lan = {
  status: null, // the last GET /api/lan body
  known: null, // ids of the devices seen so far (null until the first status)
  offer: null, // { url, expiresAt, qr } of the code shown
  timer: null, // the countdown while the dialog is open
  poll: null,
};

function dialogOpen() {
  return $('#landlg').open;
}

function errorText(res) {
  return res.body && typeof res.body.error === 'string' ? res.body.error : String(res.status);
}

function showError(text) {
  const box = $('#lan-error');
  box.textContent = text;
  box.hidden = !text;
  // Said through the page's one live region, which the open dialog hosts (see openLan).
  if (text) announce(text);
}

function timeLeft(expiresAt) {
  const ms = Date.parse(expiresAt) - Date.now();
  if (!(ms > 0)) return null;
  const s = Math.ceil(ms / 1000);
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

function drawCountdown() {
  const left = lan.offer ? timeLeft(lan.offer.expiresAt) : null;
  $('#lan-left').textContent = left ? '남은 시간 ' + left : '코드가 만료되었습니다. 새 코드를 만드세요.';
  $('#lan-qr').hidden = !left;
}

function drawOffer() {
  const on = !!(lan.status && lan.status.on);
  $('#lan-pairing').hidden = !on;
  if (!on) return;
  $('#lan-fp').textContent = lan.status.fingerprint;
  $('#lan-url').textContent = lan.offer ? lan.offer.url : '';
  const box = $('#lan-qr');
  box.replaceChildren();
  if (lan.offer) {
    // The server's SVG as an image: drawn, never parsed into the page.
    const img = document.createElement('img');
    img.alt = '연결할 주소의 QR 코드';
    img.width = 232;
    img.height = 232;
    img.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(lan.offer.qr);
    box.append(img);
  }
  drawCountdown();
}

function drawDevices() {
  const list = $('#lan-devices');
  const devices = lan.status ? lan.status.devices : [];
  list.replaceChildren();
  $('#lan-nodevices').hidden = devices.length > 0;
  for (const d of devices) {
    const li = document.createElement('li');
    const name = document.createElement('span');
    name.className = 'lan-name';
    name.textContent = d.name;
    const seen = document.createElement('span');
    seen.className = 'lan-seen';
    seen.textContent = '마지막 접속 ' + new Date(d.lastSeen).toLocaleString('ko-KR');
    const revoke = document.createElement('button');
    revoke.type = 'button';
    revoke.textContent = '연결 해제';
    revoke.setAttribute('aria-label', '연결 해제: ' + d.name);
    revoke.addEventListener('click', () => revokeDevice(d.id));
    li.append(name, seen, revoke);
    list.append(li);
  }
}

function draw() {
  $('#lan-on').checked = !!(lan.status && lan.status.on);
  drawOffer();
  drawDevices();
}

// Takes a status: a device not seen before is told on the board, and the code it used is gone.
function adoptStatus(status) {
  const ids = new Set(status.devices.map((d) => d.id));
  if (lan.known) {
    for (const d of status.devices) {
      if (!lan.known.has(d.id)) {
        toast('새 기기가 연결되었습니다: ' + d.name);
        lan.offer = null;
      }
    }
  }
  lan.known = ids;
  lan.status = status;
  schedulePoll();
  if (dialogOpen()) {
    draw();
    if (status.on && !lan.offer) newCode();
  }
}

function schedulePoll() {
  clearTimeout(lan.poll);
  lan.poll = lan.status && lan.status.on ? setTimeout(refresh, POLL_MS) : null;
}

async function refresh() {
  let res;
  try {
    res = await lanStatus();
  } catch {
    schedulePoll();
    return;
  }
  if (res.status === 200 && res.body) adoptStatus(res.body);
  else schedulePoll();
}

async function newCode() {
  let res;
  try {
    res = await lanPairCode();
  } catch {
    showError('서버에 닿지 못했습니다.');
    return;
  }
  if (res.status !== 200 || !res.body) {
    showError('코드를 만들지 못했습니다: ' + errorText(res));
    return;
  }
  lan.offer = res.body;
  drawOffer();
}

async function onSwitch() {
  const want = $('#lan-on').checked;
  showError('');
  let res;
  try {
    res = await lanSwitch(want);
  } catch {
    $('#lan-on').checked = !want;
    showError('서버에 닿지 못했습니다.');
    return;
  }
  if (res.status !== 200 || !res.body) {
    $('#lan-on').checked = !want;
    showError((want ? '켜지 못했습니다: ' : '끄지 못했습니다: ') + errorText(res));
    return;
  }
  lan.offer = null;
  adoptStatus(res.body);
}

async function revokeDevice(id) {
  let res;
  try {
    res = await lanRevoke(id);
  } catch {
    showError('서버에 닿지 못했습니다.');
    return;
  }
  if (res.status !== 200 || !res.body) {
    showError('연결을 해제하지 못했습니다: ' + errorText(res));
    return;
  }
  adoptStatus(res.body);
  $('#lan-on').focus();
}

// The notice and the live region would be inert behind the modal dialog: while it is open they
// live in it, so that the notice of a new device and the errors are seen and heard.
function hostOverlays(inDialog) {
  const notice = $('#toast');
  const live = $('#announce');
  if (inDialog) $('#landlg').append(notice, live);
  else $('#taskeditor').before(notice, live);
}

function openLan() {
  const dlg = $('#landlg');
  hostOverlays(true);
  showError('');
  lan.offer = null;
  dlg.showModal();
  draw();
  $('#lan-on').focus();
  clearInterval(lan.timer);
  lan.timer = setInterval(drawCountdown, 1000);
  refresh();
}

function closeLan() {
  if ($('#landlg').open) $('#landlg').close();
}

// However the dialog closed (the button, Escape), the overlays go back and the focus returns.
function onLanClosed() {
  clearInterval(lan.timer);
  lan.timer = null;
  hostOverlays(false);
  $('#phone').focus();
}

// Wires the dialog. Only the desktop board may manage the network: where the status is refused
// (the board opened on a phone), the button goes.
export async function bindLan() {
  $('#phone').addEventListener('click', openLan);
  $('#lan-close').addEventListener('click', closeLan);
  $('#landlg').addEventListener('close', onLanClosed);
  // The board's single-key shortcuts stay outside the dialog.
  $('#landlg').addEventListener('keydown', (e) => e.stopPropagation());
  $('#lan-on').addEventListener('change', onSwitch);
  $('#lan-newcode').addEventListener('click', newCode);
  let res;
  try {
    res = await lanStatus();
  } catch {
    return;
  }
  if (res.status !== 200 || !res.body) {
    $('#phone').hidden = true;
    return;
  }
  adoptStatus(res.body);
}
