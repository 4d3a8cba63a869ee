// Repeating tasks: the quick-add tokens, the rules they store, the chip labels, the editor's
// choices and the next occurrence. A rule is an RFC 5545 RRULE value (without "RRULE:") in one of
// a few fixed forms, so that a calendar reads it the same way; any other text is a rule written
// elsewhere, kept as it is and never acted on. Pure: dates are YYYY-MM-DD texts, and today's date
// is always passed in.

// Weekdays as RRULE writes them and as the page names them, Monday first (the RRULE week start).
const DAY_CODES = ['MO', 'TU', 'WE', 'TH', 'FR', 'SA', 'SU'];
const DAY_NAMES = ['월', '화', '수', '목', '금', '토', '일'];
const WORKDAYS = [0, 1, 2, 3, 4];

// ---- calendar arithmetic ----------------------------------------------------------------------
// Dates become day numbers (days since 1970-01-01) by integer arithmetic, so no time zone or
// daylight-saving change can move a date.

function isLeap(y) {
  return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
}

function daysInMonth(y, m) {
  return m === 2 ? (isLeap(y) ? 29 : 28) : [4, 6, 9, 11].includes(m) ? 30 : 31;
}

function dayNumber(y, m, d) {
  const yy = m <= 2 ? y - 1 : y;
  const era = Math.floor(yy / 400);
  const yoe = yy - era * 400;
  const doy = Math.floor((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5) + d - 1;
  const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy;
  return era * 146097 + doe - 719468;
}

function civil(n) {
  const z = n + 719468;
  const era = Math.floor(z / 146097);
  const doe = z - era * 146097;
  const yoe = Math.floor(
    (doe - Math.floor(doe / 1460) + Math.floor(doe / 36524) - Math.floor(doe / 146096)) / 365,
  );
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
  const mp = Math.floor((5 * doy + 2) / 153);
  const d = doy - Math.floor((153 * mp + 2) / 5) + 1;
  const m = mp < 10 ? mp + 3 : mp - 9;
  return { y: era * 400 + yoe + (m <= 2 ? 1 : 0), m, d };
}

// The day number of a date text, or null for text that names no calendar day (the page stores
// dates such as 2025-13-45 as typed).
function dayOf(s) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(typeof s === 'string' ? s : '');
  if (!m) return null;
  const y = Number(m[1]);
  const mo = Number(m[2]);
  const d = Number(m[3]);
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo)) return null;
  return dayNumber(y, mo, d);
}

function dateOf(n) {
  const { y, m, d } = civil(n);
  return String(y).padStart(4, '0') + '-' + String(m).padStart(2, '0') + '-' + String(d).padStart(2, '0');
}

// 0 for Monday to 6 for Sunday (1970-01-01 was a Thursday).
function weekday(n) {
  return (((n + 3) % 7) + 7) % 7;
}

// ---- rules --------------------------------------------------------------------------------------
// A rule read into parts: { freq, interval, days } for DAILY and WEEKLY (days: weekday numbers,
// ascending), { freq, interval, day } for MONTHLY (day 29 to 31 stands for "or the month's last
// day"), { freq, interval: 1, month, day } for YEARLY (February 29 stands for "or February 28").

function monthDayPart(day) {
  if (day <= 28) return 'BYMONTHDAY=' + day;
  const list = [];
  for (let d = 28; d <= day; d++) list.push(d);
  return 'BYMONTHDAY=' + list.join(',') + ';BYSETPOS=-1';
}

function formatRule(r) {
  const head = 'FREQ=' + r.freq + (r.interval > 1 ? ';INTERVAL=' + r.interval : '');
  switch (r.freq) {
    case 'DAILY':
      return head;
    case 'WEEKLY':
      return head + ';BYDAY=' + r.days.map((i) => DAY_CODES[i]).join(',');
    case 'MONTHLY':
      return head + ';' + monthDayPart(r.day);
    default:
      if (r.month === 2 && r.day === 29) return head + ';BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1';
      return head + ';BYMONTH=' + r.month + ';BYMONTHDAY=' + r.day;
  }
}

function readParts(freq, interval, rest) {
  if (freq === 'DAILY') return rest === undefined ? { freq, interval } : null;
  if (rest === undefined) return null;
  if (freq === 'WEEKLY') {
    const m = /^BYDAY=([A-Z]{2}(?:,[A-Z]{2})*)$/.exec(rest);
    if (!m) return null;
    const days = m[1].split(',').map((c) => DAY_CODES.indexOf(c));
    if (days.includes(-1)) return null;
    return { freq, interval, days: Array.from(new Set(days)).sort((a, b) => a - b) };
  }
  if (freq === 'MONTHLY') {
    const m = /^BYMONTHDAY=(?:\d+,)*(\d+)(?:;BYSETPOS=-1)?$/.exec(rest);
    const day = m ? Number(m[1]) : 0;
    return day >= 1 && day <= 31 ? { freq, interval, day } : null;
  }
  const m = /^BYMONTH=(\d+);BYMONTHDAY=(?:\d+,)*(\d+)(?:;BYSETPOS=-1)?$/.exec(rest);
  if (!m || interval !== 1) return null;
  const month = Number(m[1]);
  const day = Number(m[2]);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(2000, month)) return null;
  return { freq, interval, month, day };
}

// The parts of a rule in one of the page's own forms, or null for anything else (a rule written
// by hand or by another tool, which the page keeps byte for byte but does not act on). Only the
// exact texts the page writes count: no other order, spacing, case or leading zero.
export function parseRule(rule) {
  if (typeof rule !== 'string') return null;
  const m = /^FREQ=(DAILY|WEEKLY|MONTHLY|YEARLY)(?:;INTERVAL=(\d+))?(?:;(.*))?$/.exec(rule);
  if (!m) return null;
  const interval = m[2] === undefined ? 1 : Number(m[2]);
  if (interval < 1 || interval > 99) return null;
  const parts = readParts(m[1], interval, m[3]);
  return parts && formatRule(parts) === rule ? parts : null;
}

// ---- quick-add tokens ---------------------------------------------------------------------------
// A token read into what it asks for: { freq, interval, days }, where days is null when the
// weekday comes from the due date (and a monthly or yearly rule always takes its day from it).

const TOKEN =
  /^(?:(매일)|(평일)|매주([월화수목금토일]*)|(격주)|(매월)|(매년)|([1-9][0-9]?)(일|주|개월)마다)$/;
const UNIT_FREQ = { 일: 'DAILY', 주: 'WEEKLY', 개월: 'MONTHLY' };

// What a repeat token (the text after "@") asks for, or undefined when it is not one.
export function parseRepeatToken(tok) {
  const m = TOKEN.exec(tok);
  if (!m) return undefined;
  if (m[1]) return { freq: 'DAILY', interval: 1, days: null };
  if (m[2]) return { freq: 'WEEKLY', interval: 1, days: WORKDAYS };
  if (m[3] !== undefined) {
    const days = m[3] ? DAY_CODES.map((_, i) => i).filter((i) => m[3].includes(DAY_NAMES[i])) : null;
    return { freq: 'WEEKLY', interval: 1, days };
  }
  if (m[4]) return { freq: 'WEEKLY', interval: 2, days: null };
  if (m[5]) return { freq: 'MONTHLY', interval: 1, days: null };
  if (m[6]) return { freq: 'YEARLY', interval: 1, days: null };
  return { freq: UNIT_FREQ[m[8]], interval: Number(m[7]), days: null };
}

// The rule that `wish` (from parseRepeatToken) makes with its first occurrence on day n.
function ruleParts(wish, n) {
  const { freq, interval } = wish;
  if (freq === 'DAILY') return { freq, interval };
  if (freq === 'WEEKLY') return { freq, interval, days: wish.days || [weekday(n)] };
  const { m, d } = civil(n);
  if (freq === 'MONTHLY') return { freq, interval, day: d };
  return { freq, interval: 1, month: m, day: d };
}

// The rule and the due date of a new repeating task. A due date given with the rule anchors it:
// the rule takes its weekday or day of the month from it, and the date stays as it is. Without
// one, or with one that names no calendar day, the rule starts today and the due date is its
// first occurrence on or after today. Returns { rule, due }.
export function repeatFor(wish, due, today) {
  const anchor = dayOf(due);
  if (anchor !== null) return { rule: formatRule(ruleParts(wish, anchor)), due };
  const start = dayOf(today);
  const parts = ruleParts(wish, start);
  return { rule: formatRule(parts), due: dateOf(occurrenceAfter(parts, start, start - 1)) };
}

// ---- occurrences --------------------------------------------------------------------------------

// The first occurrence after day `after` (and not before `start`) of the series that begins on
// day `start` (the RRULE's DTSTART): an interval counts its days, weeks (from the Monday of the
// start's week) or months from there, as RFC 5545 does.
function occurrenceAfter(r, start, after) {
  const from = Math.max(after + 1, start);
  if (r.freq === 'DAILY') {
    return start + Math.ceil((from - start) / r.interval) * r.interval;
  }
  if (r.freq === 'WEEKLY') {
    const week0 = start - weekday(start);
    const period = 7 * r.interval;
    for (let j = Math.floor((from - week0) / period); ; j++) {
      for (const i of r.days) {
        const n = week0 + j * period + i;
        if (n >= from) return n;
      }
    }
  }
  if (r.freq === 'MONTHLY') {
    const s = civil(start);
    const f = civil(from);
    const month0 = s.y * 12 + s.m - 1;
    for (let j = Math.floor((f.y * 12 + f.m - 1 - month0) / r.interval); ; j++) {
      const index = month0 + j * r.interval;
      const y = Math.floor(index / 12);
      const m = (index % 12) + 1;
      const n = dayNumber(y, m, Math.min(r.day, daysInMonth(y, m)));
      if (n >= from) return n;
    }
  }
  for (let y = civil(from).y; ; y++) {
    const n = dayNumber(y, r.month, Math.min(r.day, daysInMonth(y, r.month)));
    if (n >= from) return n;
  }
}

// The due date of the next occurrence after a task with `rule` due on `due` is done on `today`:
// the rule's first occurrence after the old due date and no earlier than tomorrow, counted in the
// series that the old due date begins. So missed occurrences are skipped, a task done early moves
// one step, and a monthly task on the 31st takes each month's last day and comes back to the 31st.
// A task without a real due date counts from today. Null for a rule the page does not know.
export function nextDue(rule, due, today) {
  const r = parseRule(rule);
  const now = dayOf(today);
  if (!r || now === null) return null;
  const old = dayOf(due);
  const start = old === null ? now : old;
  return dateOf(occurrenceAfter(r, start, Math.max(start, now)));
}

// ---- names --------------------------------------------------------------------------------------

// What the rule is called, without the repeat sign: "매일", "매주 월·목", "매월 31일"; "반복" for
// a rule the page does not know.
export function repeatName(rule) {
  const r = parseRule(rule);
  if (!r) return '반복';
  const n = r.interval;
  switch (r.freq) {
    case 'DAILY':
      return n > 1 ? n + '일마다' : '매일';
    case 'WEEKLY': {
      const days = r.days.map((i) => DAY_NAMES[i]).join('·');
      if (n === 1) return r.days.join() === WORKDAYS.join() ? '평일' : '매주 ' + days;
      return (n === 2 ? '격주 ' : n + '주마다 ') + days;
    }
    case 'MONTHLY':
      return (n > 1 ? n + '개월마다 ' : '매월 ') + r.day + '일';
    default:
      return '매년 ' + r.month + '/' + r.day;
  }
}

// The card chip's text: "↻ " and the rule's name.
export function repeatLabel(rule) {
  return '↻ ' + repeatName(rule);
}

// ---- the editor's field -------------------------------------------------------------------------

// The choices of the editor's repeat field, as [value, label]; "" is no rule.
export const REPEAT_CHOICES = [
  ['', '없음'],
  ['daily', '매일'],
  ['weekdays', '평일'],
  ['weekly', '매주'],
  ['monthly', '매월'],
  ['yearly', '매년'],
];

const CHOICE_WISHES = {
  daily: parseRepeatToken('매일'),
  weekdays: parseRepeatToken('평일'),
  weekly: parseRepeatToken('매주'),
  monthly: parseRepeatToken('매월'),
  yearly: parseRepeatToken('매년'),
};

// The choice that shows a task's rule with its due date: "" for no rule, null when no choice
// makes exactly this rule (a rule from elsewhere, every second week, several weekdays, or a day
// other than the due date's), which the field then offers to keep as it is.
export function repeatChoice(rule, due) {
  if (rule === undefined) return '';
  const anchor = dayOf(due);
  for (const [value, wish] of Object.entries(CHOICE_WISHES)) {
    const fixed = wish.freq === 'DAILY' || wish.days !== null;
    if (!fixed && anchor === null) continue;
    if (formatRule(ruleParts(wish, anchor)) === rule) return value;
  }
  return null;
}

// The rule and due date that a choice of the field makes with the editor's due date: as in quick
// add, the due date anchors the rule, and without one the first occurrence from today becomes
// it. The choice "" removes the rule (rule undefined) and keeps the due date.
export function repeatForChoice(choice, due, today) {
  const wish = CHOICE_WISHES[choice];
  if (!wish) return { rule: undefined, due };
  return repeatFor(wish, due, today);
}
