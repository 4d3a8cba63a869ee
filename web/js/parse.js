// The quick-add line: tags (#), a priority (!1 to !3), a due date and a repeat rule (@) written
// among the words of a title, and the tag field of the task dialog.
import { pad2, todayStr } from './dates.js';
import { parseRepeatToken, repeatFor } from './repeat.js';

// Weekday words, Sunday first as Date counts them.
const WEEKDAYS = [
  ['일', '일요일', 'sun'],
  ['월', '월요일', 'mon'],
  ['화', '화요일', 'tue'],
  ['수', '수요일', 'wed'],
  ['목', '목요일', 'thu'],
  ['금', '금요일', 'fri'],
  ['토', '토요일', 'sat'],
];

// The date a token after "@" names, as YYYY-MM-DD, or undefined when it names none.
export function parseDateToken(tok, now = new Date()) {
  if (tok === '오늘' || tok === 'today') return todayStr(0, now);
  if (tok === '내일' || tok === 'tomorrow') return todayStr(1, now);
  if (tok === '모레') return todayStr(2, now);
  const wd = WEEKDAYS.findIndex((words) => words.includes(tok));
  if (wd >= 0) {
    // The next such day, never today: "@금" on a Friday means a week ahead.
    const ahead = (wd - now.getDay() + 7) % 7;
    return todayStr(ahead === 0 ? 7 : ahead, now);
  }
  let m = /^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})$/.exec(tok);
  if (m) return m[1] + '-' + pad2(m[2]) + '-' + pad2(m[3]);
  m = /^([0-9]{1,2})[-/]([0-9]{1,2})$/.exec(tok);
  if (m) {
    // A month and day before today (as text) mean next year's.
    const year = now.getFullYear();
    const md = '-' + pad2(m[1]) + '-' + pad2(m[2]);
    const d = String(year).padStart(4, '0') + md;
    return d < todayStr(0, now) ? String(year + 1).padStart(4, '0') + md : d;
  }
  return undefined;
}

// Splits a quick-add line into { title, tags, pri, due }, with `repeat` (the rule) only when the
// line asks for one; the title is what no token took. Of several repeat tokens the last wins; the
// due date anchors the rule, or becomes its first occurrence when the line names none.
export function parseInput(raw, now = new Date()) {
  const tags = [];
  let pri = 0;
  let due = '';
  let wish = null;
  let s = String(raw);
  s = s.replace(/(?<=^|\s)#([^\s#!@]+)/g, (_, tag) => {
    tags.push(tag);
    return '';
  });
  s = s.replace(/(?<=^|\s)!([123])(?=\s|$)/g, (_, d) => {
    pri = Number(d);
    return '';
  });
  s = s.replace(/(?<=^|\s)@(\S+)/g, (whole, tok) => {
    const w = parseRepeatToken(tok);
    if (w) {
      wish = w;
      return '';
    }
    const d = parseDateToken(tok, now);
    if (d === undefined) return whole;
    due = d;
    return '';
  });
  const title = s.replace(/\s+/g, ' ').trim();
  if (!wish) return { title, tags, pri, due };
  const first = repeatFor(wish, due, todayStr(0, now));
  return { title, tags, pri, due: first.due, repeat: first.rule };
}

// The task dialog's tag field: tags separated by commas or spaces, a leading "#" dropped, each
// once.
export function parseTags(s) {
  const out = [];
  for (let piece of s.split(/[,\s]+/)) {
    if (piece.startsWith('#')) piece = piece.slice(1);
    piece = piece.trim();
    if (piece && !out.includes(piece)) out.push(piece);
  }
  return out;
}
