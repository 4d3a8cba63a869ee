// Calendar days as the board writes them (YYYY-MM-DD, local time) and the words that show them.
// Every function that depends on today takes the moment as `now`, the current time by default.

export function pad2(n) {
  return String(n).padStart(2, '0');
}

export function dateStr(d) {
  return String(d.getFullYear()).padStart(4, '0') + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
}

// The day `offset` days after the day of `now`.
export function todayStr(offset = 0, now = new Date()) {
  return dateStr(new Date(now.getFullYear(), now.getMonth(), now.getDate() + offset));
}

// Local midnight that begins a YYYY-MM-DD date, or null for text that names no calendar day.
export function localDate(s) {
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

// Days from the day of `now` to `due`: negative when it has passed, NaN when it names no day.
export function dayDiff(due, now = new Date()) {
  const d = localDate(due);
  if (!d) return NaN;
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((d.getTime() - today.getTime()) / 86400000);
}

// The due chip of an open task: its text and the class that colours it.
export function dueLabel(due, now = new Date()) {
  const d = dayDiff(due, now);
  // A date that does not exist (month 13, 30 February) shows as stored.
  if (!Number.isFinite(d)) return { text: String(due), cls: '' };
  if (d < 0) return { text: -d + '일 지남', cls: 'over' };
  if (d === 0) return { text: '오늘', cls: 'today' };
  if (d === 1) return { text: '내일 (D-1)', cls: '' };
  return { text: String(due).slice(5).replace('-', '/') + ' (D-' + d + ')', cls: '' };
}

// The due chip of a done task: its date is history, not a deadline, so it shows plainly.
export function plainDue(due) {
  const s = String(due);
  return { text: localDate(s) ? s.slice(5).replace('-', '/') : s, cls: '' };
}

// A date as it is spoken: "3월 20일", with the year when it is not the year of `now`.
export function spokenDate(due, now = new Date()) {
  const d = localDate(due);
  if (!d) return String(due);
  const md = d.getMonth() + 1 + '월 ' + d.getDate() + '일';
  return d.getFullYear() === now.getFullYear() ? md : d.getFullYear() + '년 ' + md;
}
