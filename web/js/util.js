// Small helpers shared by every part of the page: elements, ids, dates and plain-text access.

const $ = (sel) => document.querySelector(sel);
const board = $('#board');
const cols = Array.from(board.querySelectorAll('.col'), (el) => ({
  el,
  status: el.getAttribute('data-status'),
  cnt: el.querySelector('.cnt'),
  cards: el.querySelector('.cards'),
}));
const collator = new Intl.Collator();

function newId() {
  if (window.crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
}

function findTask(id) {
  return tasks.find((t) => t.id === id);
}

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

function dateStr(d) {
  return String(d.getFullYear()).padStart(4, '0') + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
}

function todayStr(offset = 0) {
  const n = new Date();
  const d = new Date(n.getFullYear(), n.getMonth(), n.getDate() + offset);
  return dateStr(d);
}

// Local midnight that begins a YYYY-MM-DD date, or null for text that names no calendar day.
function localDate(s) {
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(String(s));
  if (!m) return null;
  const y = +m[1];
  const mo = +m[2] - 1;
  const day = +m[3];
  const d = new Date(2000, 0, 1);
  d.setFullYear(y, mo, day);
  d.setHours(0, 0, 0, 0);
  if (d.getFullYear() !== y || d.getMonth() !== mo || d.getDate() !== day) return null;
  return d;
}

function dayDiff(due) {
  const d = localDate(due);
  if (!d) return NaN;
  const n = new Date();
  const today = new Date(n.getFullYear(), n.getMonth(), n.getDate());
  return Math.round((d.getTime() - today.getTime()) / 86400000);
}

function dueLabel(due) {
  const d = dayDiff(due);
  // A date that does not exist (month 13, 30 February) shows as stored.
  if (!Number.isFinite(d)) return { text: String(due), cls: '' };
  if (d < 0) return { text: -d + '일 지남', cls: 'over' };
  if (d === 0) return { text: '오늘', cls: 'today' };
  if (d === 1) return { text: '내일 (D-1)', cls: '' };
  return { text: String(due).slice(5).replace('-', '/') + ' (D-' + d + ')', cls: '' };
}

function priClass(pri) {
  return 'pri' + String(pri || 0).replace(/[^\w-]/g, '');
}

function text(v) {
  return v === null || v === undefined ? '' : String(v);
}

function el(tag, cls, txt) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (txt !== undefined) e.textContent = txt;
  return e;
}

// ---- render -----------------------------------------------------------------------------------

function elementOf(node) {
  return node && node.nodeType === 1 ? node : node && node.parentElement;
}
