// The repeat rules: tokens, the rule forms the page knows, labels, the editor's choices and the
// next occurrence, checked by hand-made tables and against two real RRULE implementations (the
// rrule package from the browser tests' lock file, and python-dateutil).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import {
  parseRepeatToken,
  repeatFor,
  parseRule,
  repeatLabel,
  repeatName,
  nextDue,
  repeatChoice,
  repeatForChoice,
  REPEAT_CHOICES,
} from '../../../web/js/repeat.js';

const require = createRequire(new URL('../../e2e/package.json', import.meta.url));
const { RRule } = require('rrule');

// Calendar helpers for the tables (UTC, so the machine's zone plays no part).
const ms = (s) => Date.parse(s + 'T00:00:00Z');
const iso = (d) => d.toISOString().slice(0, 10);
const addDays = (s, n) => iso(new Date(ms(s) + n * 86400000));

const MONTHEND = 'FREQ=MONTHLY;BYMONTHDAY=28,29,30,31;BYSETPOS=-1';
const LEAPDAY = 'FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1';

test('a quick-add token makes its rule and first due date', () => {
  // Today is a Wednesday (2026-12-16) or a Saturday (2026-12-19).
  const WED = '2026-12-16';
  const SAT = '2026-12-19';
  const cases = [
    // token, due token, today, rule, due
    ['매일', '', WED, 'FREQ=DAILY', WED],
    ['평일', '', WED, 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', WED],
    ['평일', '', SAT, 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', '2026-12-21'],
    ['매주', '', WED, 'FREQ=WEEKLY;BYDAY=WE', WED],
    ['매주월', '', '2026-12-22', 'FREQ=WEEKLY;BYDAY=MO', '2026-12-28'],
    ['매주월', '', '2026-12-21', 'FREQ=WEEKLY;BYDAY=MO', '2026-12-21'],
    ['매주목화', '', WED, 'FREQ=WEEKLY;BYDAY=TU,TH', '2026-12-17'],
    ['매주일토금목수화월월', '', WED, 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA,SU', WED],
    ['매주토일', '', '2026-12-21', 'FREQ=WEEKLY;BYDAY=SA,SU', '2026-12-26'],
    ['격주', '', SAT, 'FREQ=WEEKLY;INTERVAL=2;BYDAY=SA', SAT],
    ['매월', '', WED, 'FREQ=MONTHLY;BYMONTHDAY=16', WED],
    ['매월', '', '2027-01-29', 'FREQ=MONTHLY;BYMONTHDAY=28,29;BYSETPOS=-1', '2027-01-29'],
    ['매월', '', '2027-01-31', MONTHEND, '2027-01-31'],
    ['매년', '', WED, 'FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=16', WED],
    ['매년', '', '2028-02-29', LEAPDAY, '2028-02-29'],
    ['1일마다', '', WED, 'FREQ=DAILY', WED],
    ['3일마다', '', WED, 'FREQ=DAILY;INTERVAL=3', WED],
    ['99일마다', '', WED, 'FREQ=DAILY;INTERVAL=99', WED],
    ['2주마다', '', SAT, 'FREQ=WEEKLY;INTERVAL=2;BYDAY=SA', SAT],
    ['1주마다', '', SAT, 'FREQ=WEEKLY;BYDAY=SA', SAT],
    ['6개월마다', '', '2027-08-30', 'FREQ=MONTHLY;INTERVAL=6;BYMONTHDAY=28,29,30;BYSETPOS=-1', '2027-08-30'],
    // A due date in the same line anchors the rule and stays as it is.
    ['매월', '2027-07-31', WED, MONTHEND, '2027-07-31'],
    ['매월', '2027-07-05', WED, 'FREQ=MONTHLY;BYMONTHDAY=5', '2027-07-05'],
    ['매년', '2027-07-20', WED, 'FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=20', '2027-07-20'],
    ['매년', '2024-02-29', WED, LEAPDAY, '2024-02-29'],
    ['매년', '2027-01-31', WED, 'FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=31', '2027-01-31'],
    ['매주', '2026-12-20', WED, 'FREQ=WEEKLY;BYDAY=SU', '2026-12-20'],
    ['격주', '2026-12-22', WED, 'FREQ=WEEKLY;INTERVAL=2;BYDAY=TU', '2026-12-22'],
    ['4주마다', '2026-12-18', WED, 'FREQ=WEEKLY;INTERVAL=4;BYDAY=FR', '2026-12-18'],
    ['2개월마다', '2027-03-30', WED, 'FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=28,29,30;BYSETPOS=-1', '2027-03-30'],
    ['매주월', '2026-12-16', SAT, 'FREQ=WEEKLY;BYDAY=MO', '2026-12-16'],
    ['평일', '2026-12-19', WED, 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', '2026-12-19'],
    ['매일', '2020-01-01', WED, 'FREQ=DAILY', '2020-01-01'],
    // A due date that names no calendar day cannot anchor: the rule starts today.
    ['매월', '2025-13-45', WED, 'FREQ=MONTHLY;BYMONTHDAY=16', WED],
    ['매년', '2027-02-30', WED, 'FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=16', WED],
  ];
  for (const [tok, due, today, rule, first] of cases) {
    const wish = parseRepeatToken(tok);
    assert.ok(wish, tok);
    assert.deepEqual(repeatFor(wish, due, today), { rule, due: first }, `@${tok} @${due} on ${today}`);
    assert.ok(parseRule(rule), `${rule} is one of the page's own forms`);
  }
});

test('texts that are no repeat token', () => {
  for (const tok of [
    '',
    '매',
    '매일매일',
    '매주x',
    '매주 월',
    '매주월요일',
    '격주월',
    '0일마다',
    '100일마다',
    '07일마다',
    '-1일마다',
    '3일',
    '3달마다',
    '3년마다',
    '３일마다',
    '일마다',
    '오늘',
    'daily',
    ' 매일',
  ]) {
    assert.equal(parseRepeatToken(tok), undefined, JSON.stringify(tok));
  }
});

test('every rule the page writes has its label; any other text is a rule from elsewhere', () => {
  const known = [
    ['FREQ=DAILY', '↻ 매일'],
    ['FREQ=DAILY;INTERVAL=3', '↻ 3일마다'],
    ['FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', '↻ 평일'],
    ['FREQ=WEEKLY;BYDAY=MO,TH', '↻ 매주 월·목'],
    ['FREQ=WEEKLY;BYDAY=SU', '↻ 매주 일'],
    ['FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA', '↻ 매주 월·화·수·목·금·토'],
    ['FREQ=WEEKLY;INTERVAL=2;BYDAY=TU', '↻ 격주 화'],
    ['FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TU,WE,TH,FR', '↻ 격주 월·화·수·목·금'],
    ['FREQ=WEEKLY;INTERVAL=3;BYDAY=MO', '↻ 3주마다 월'],
    ['FREQ=MONTHLY;BYMONTHDAY=1', '↻ 매월 1일'],
    ['FREQ=MONTHLY;BYMONTHDAY=28', '↻ 매월 28일'],
    ['FREQ=MONTHLY;BYMONTHDAY=28,29;BYSETPOS=-1', '↻ 매월 29일'],
    [MONTHEND, '↻ 매월 31일'],
    ['FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=15', '↻ 2개월마다 15일'],
    ['FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=20', '↻ 매년 7/20'],
    ['FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=31', '↻ 매년 12/31'],
    [LEAPDAY, '↻ 매년 2/29'],
  ];
  for (const [rule, label] of known) {
    assert.ok(parseRule(rule), rule);
    assert.equal(repeatLabel(rule), label, rule);
    assert.equal(repeatName(rule), label.slice(2), rule);
  }
  const foreign = [
    'FREQ=DAILY;INTERVAL=1', // the page leaves INTERVAL=1 out
    'FREQ=DAILY;INTERVAL=100',
    'FREQ=DAILY;INTERVAL=0',
    'FREQ=DAILY;INTERVAL=03',
    'FREQ=DAILY;COUNT=5',
    'FREQ=DAILY;UNTIL=20271231',
    'FREQ=DAILY;',
    'RRULE:FREQ=DAILY',
    'freq=daily',
    ' FREQ=DAILY',
    'FREQ=DAILY\r\nX-EVIL:1',
    'FREQ=HOURLY',
    'FREQ=WEEKLY',
    'FREQ=WEEKLY;BYDAY=',
    'FREQ=WEEKLY;BYDAY=TH,MO', // days out of order
    'FREQ=WEEKLY;BYDAY=MO,MO',
    'FREQ=WEEKLY;BYDAY=1MO',
    'FREQ=WEEKLY;WKST=SU;BYDAY=MO',
    'FREQ=WEEKLY;BYDAY=MO;INTERVAL=2', // INTERVAL belongs right after FREQ
    'FREQ=MONTHLY;BYMONTHDAY=31', // a month end is written as the 28..31 list
    'FREQ=MONTHLY;BYMONTHDAY=29,30,31;BYSETPOS=-1',
    'FREQ=MONTHLY;BYMONTHDAY=28,29,30,31',
    'FREQ=MONTHLY;BYMONTHDAY=15;BYSETPOS=-1',
    'FREQ=MONTHLY;BYMONTHDAY=0',
    'FREQ=MONTHLY;BYMONTHDAY=05',
    'FREQ=MONTHLY;BYMONTHDAY=-1',
    'FREQ=MONTHLY;BYDAY=1MO',
    'FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29', // February 29 is written with the 28,29 list
    'FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30',
    'FREQ=YEARLY;BYMONTH=4;BYMONTHDAY=31',
    'FREQ=YEARLY;BYMONTH=13;BYMONTHDAY=1',
    'FREQ=YEARLY;INTERVAL=2;BYMONTH=7;BYMONTHDAY=20',
    'FREQ=YEARLY;BYMONTHDAY=20;BYMONTH=7',
    'FREQ=YEARLY',
    '',
  ];
  for (const rule of [...foreign, 42, null, true, {}, ['FREQ=DAILY']]) {
    assert.equal(parseRule(rule), null, JSON.stringify(rule));
    assert.equal(repeatLabel(rule), '↻ 반복', JSON.stringify(rule));
    assert.equal(nextDue(rule, '2026-12-16', '2026-12-16'), null, JSON.stringify(rule));
  }
});

test('the next occurrence skips what was missed, moves one step when done early, and keeps month ends', () => {
  const cases = [
    // rule, old due, done on, new due
    ['FREQ=DAILY', '2026-12-16', '2026-12-16', '2026-12-17'],
    ['FREQ=DAILY', '2026-12-16', '2026-12-10', '2026-12-17'], // done early: one step
    ['FREQ=DAILY', '2026-01-01', '2026-12-16', '2026-12-17'], // a year missed: tomorrow, once
    ['FREQ=DAILY;INTERVAL=3', '2026-12-01', '2026-12-16', '2026-12-19'], // in step with the 1st
    ['FREQ=DAILY;INTERVAL=3', '2026-12-01', '2026-12-18', '2026-12-19'],
    ['FREQ=DAILY;INTERVAL=3', '2026-12-01', '2026-12-19', '2026-12-22'],
    ['FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', '2026-12-18', '2026-12-18', '2026-12-21'], // Friday → Monday
    ['FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', '2026-12-18', '2026-12-20', '2026-12-21'],
    ['FREQ=WEEKLY;BYDAY=MO', '2026-12-21', '2026-12-16', '2026-12-28'], // done early
    ['FREQ=WEEKLY;BYDAY=MO', '2026-11-02', '2026-12-22', '2026-12-28'], // weeks missed
    ['FREQ=WEEKLY;BYDAY=TU,TH', '2026-12-15', '2026-12-15', '2026-12-17'],
    ['FREQ=WEEKLY;BYDAY=TU,TH', '2026-12-17', '2026-12-17', '2026-12-22'],
    ['FREQ=WEEKLY;BYDAY=MO', '2026-12-16', '2026-12-16', '2026-12-21'], // due off the rule
    ['FREQ=WEEKLY;INTERVAL=2;BYDAY=WE', '2026-12-16', '2026-12-16', '2026-12-30'],
    ['FREQ=WEEKLY;INTERVAL=2;BYDAY=WE', '2026-12-16', '2026-12-24', '2026-12-30'],
    ['FREQ=WEEKLY;INTERVAL=2;BYDAY=WE', '2026-12-16', '2026-12-30', '2027-01-13'], // late, in step
    ['FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR', '2026-12-18', '2026-12-18', '2026-12-28'],
    [MONTHEND, '2027-01-31', '2027-01-31', '2027-02-28'],
    [MONTHEND, '2027-02-28', '2027-02-28', '2027-03-31'], // back to the 31st
    [MONTHEND, '2027-03-31', '2027-03-31', '2027-04-30'],
    [MONTHEND, '2028-01-31', '2028-01-31', '2028-02-29'], // leap year
    [MONTHEND, '2027-01-31', '2027-06-15', '2027-06-30'], // months missed
    ['FREQ=MONTHLY;BYMONTHDAY=28,29,30;BYSETPOS=-1', '2027-01-30', '2027-01-30', '2027-02-28'],
    ['FREQ=MONTHLY;BYMONTHDAY=28,29,30;BYSETPOS=-1', '2027-02-28', '2027-02-28', '2027-03-30'],
    ['FREQ=MONTHLY;BYMONTHDAY=28,29;BYSETPOS=-1', '2027-01-29', '2027-01-29', '2027-02-28'],
    ['FREQ=MONTHLY;BYMONTHDAY=28,29;BYSETPOS=-1', '2028-01-29', '2028-01-29', '2028-02-29'],
    ['FREQ=MONTHLY;BYMONTHDAY=15', '2026-12-15', '2026-12-01', '2027-01-15'], // done early
    ['FREQ=MONTHLY;BYMONTHDAY=15', '2026-12-15', '2026-12-16', '2027-01-15'],
    ['FREQ=MONTHLY;BYMONTHDAY=15', '2026-06-15', '2026-12-14', '2026-12-15'], // missed, today's one
    ['FREQ=MONTHLY;BYMONTHDAY=15', '2026-06-15', '2026-12-15', '2027-01-15'],
    ['FREQ=MONTHLY;INTERVAL=2;' + MONTHEND.slice(13), '2026-12-31', '2026-12-31', '2027-02-28'],
    ['FREQ=MONTHLY;INTERVAL=2;' + MONTHEND.slice(13), '2027-02-28', '2027-02-28', '2027-04-30'],
    ['FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=10', '2026-11-10', '2027-01-20', '2027-02-10'],
    ['FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=20', '2026-07-20', '2026-07-20', '2027-07-20'],
    ['FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=20', '2020-07-20', '2026-12-16', '2027-07-20'],
    ['FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=31', '2026-12-31', '2026-12-31', '2027-12-31'],
    [LEAPDAY, '2024-02-29', '2024-02-29', '2025-02-28'],
    [LEAPDAY, '2027-02-28', '2027-02-28', '2028-02-29'], // and back to the 29th
    [LEAPDAY, '2024-02-29', '2027-03-01', '2028-02-29'],
    // No due date, or one that names no day: the series starts today.
    ['FREQ=WEEKLY;BYDAY=MO', '', '2026-12-16', '2026-12-21'],
    ['FREQ=DAILY', '2025-13-45', '2026-12-16', '2026-12-17'],
    [MONTHEND, '', '2027-02-28', '2027-03-31'],
  ];
  for (const [rule, due, today, next] of cases) {
    assert.equal(nextDue(rule, due, today), next, `${rule} due ${due} done ${today}`);
  }
});

test("the editor's field shows what it can and keeps the rest", () => {
  assert.deepEqual(
    REPEAT_CHOICES.map(([, label]) => label),
    ['없음', '매일', '평일', '매주', '매월', '매년'],
  );
  const shown = [
    // rule, due, choice (null: kept as its own option)
    [undefined, '2026-12-16', ''],
    [undefined, '', ''],
    ['FREQ=DAILY', '', 'daily'],
    ['FREQ=DAILY', '2026-12-16', 'daily'],
    ['FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', '2026-12-19', 'weekdays'],
    ['FREQ=WEEKLY;BYDAY=WE', '2026-12-16', 'weekly'],
    ['FREQ=WEEKLY;BYDAY=MO', '2026-12-16', null], // a Monday rule on a Wednesday due date
    ['FREQ=WEEKLY;BYDAY=WE', '', null],
    ['FREQ=WEEKLY;BYDAY=MO,TH', '2026-12-21', null],
    ['FREQ=WEEKLY;INTERVAL=2;BYDAY=WE', '2026-12-16', null],
    ['FREQ=DAILY;INTERVAL=3', '2026-12-16', null],
    ['FREQ=MONTHLY;BYMONTHDAY=16', '2026-12-16', 'monthly'],
    [MONTHEND, '2027-01-31', 'monthly'],
    [MONTHEND, '2027-02-28', null], // the 31st rule in February stays the 31st rule
    ['FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=16', '2026-12-16', 'yearly'],
    [LEAPDAY, '2028-02-29', 'yearly'],
    [LEAPDAY, '2027-02-28', null],
    ['FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28', '2027-02-28', 'yearly'],
    ['X-CUSTOM', '2026-12-16', null],
    ['FREQ=DAILY;COUNT=3', '2026-12-16', null],
  ];
  for (const [rule, due, choice] of shown) {
    assert.equal(repeatChoice(rule, due), choice, `${rule} on ${due}`);
  }
  const chosen = [
    // choice, editor's due, today, { rule, due }
    ['', '2026-12-20', '2026-12-16', { rule: undefined, due: '2026-12-20' }],
    ['daily', '', '2026-12-16', { rule: 'FREQ=DAILY', due: '2026-12-16' }],
    ['weekdays', '', '2026-12-19', { rule: 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', due: '2026-12-21' }],
    ['weekly', '2026-12-20', '2026-12-16', { rule: 'FREQ=WEEKLY;BYDAY=SU', due: '2026-12-20' }],
    ['weekly', '', '2026-12-16', { rule: 'FREQ=WEEKLY;BYDAY=WE', due: '2026-12-16' }],
    [
      'monthly',
      '2027-01-30',
      '2026-12-16',
      { rule: 'FREQ=MONTHLY;BYMONTHDAY=28,29,30;BYSETPOS=-1', due: '2027-01-30' },
    ],
    ['monthly', '', '2026-12-16', { rule: 'FREQ=MONTHLY;BYMONTHDAY=16', due: '2026-12-16' }],
    ['yearly', '2028-02-29', '2026-12-16', { rule: LEAPDAY, due: '2028-02-29' }],
    ['yearly', '', '2026-12-16', { rule: 'FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=16', due: '2026-12-16' }],
  ];
  for (const [choice, due, today, want] of chosen) {
    assert.deepEqual(repeatForChoice(choice, due, today), want, `${choice} ${due} ${today}`);
    if (want.rule)
      assert.equal(repeatChoice(want.rule, want.due), choice, 'the field shows its own choice again');
  }
});

// ---- cross-check against RRULE implementations -----------------------------------------------------

// Rules from every token, anchored on dates around month ends, leap days and weekdays.
const TOKENS = ['매일', '평일', '매주', '매주월', '매주화목', '매주토일', '격주', '매월', '매년'];
TOKENS.push('3일마다', '10일마다', '3주마다', '2개월마다', '3개월마다', '12개월마다');
const ANCHORS = [
  '2026-12-16',
  '2026-12-31',
  '2027-01-28',
  '2027-01-29',
  '2027-01-30',
  '2027-01-31',
  '2027-02-28',
  '2027-03-31',
  '2027-08-31',
  '2028-01-31',
  '2028-02-29',
  '2099-12-31',
  '2100-02-28',
];
// When the task is done, relative to its due date: early, on the day, late, and very late.
const DONE_AFTER = [-400, -40, -6, -1, 0, 1, 2, 6, 13, 29, 30, 31, 59, 366, 1461];

function crossCases() {
  const cases = [];
  for (const tok of TOKENS) {
    for (const anchor of ANCHORS) {
      const { rule, due } = repeatFor(parseRepeatToken(tok), anchor, '2026-12-16');
      for (const d of DONE_AFTER) {
        const today = addDays(due, d);
        // The library's DTSTART is the old due date; the next one comes after the later of it and today.
        cases.push({ rule, dtstart: due, after: today > due ? today : due, mine: nextDue(rule, due, today) });
      }
    }
  }
  return cases;
}

function withRRuleJs(rule, dtstart, after, inc) {
  const r = new RRule({ ...RRule.parseString(rule), dtstart: new Date(ms(dtstart)) });
  const d = r.after(new Date(ms(after)), inc);
  return d ? iso(d) : null;
}

const PY = `
import json, sys
from datetime import datetime
from dateutil.rrule import rrulestr
out = []
for rule, start, after, inc in json.load(sys.stdin):
    r = rrulestr(rule, dtstart=datetime.fromisoformat(start))
    d = r.after(datetime.fromisoformat(after), inc=inc)
    out.append(d.date().isoformat() if d else None)
json.dump(out, sys.stdout)
`;

function withDateutil(queries) {
  const run = spawnSync('python3', ['-c', PY], { input: JSON.stringify(queries), encoding: 'utf8' });
  assert.equal(run.status, 0, 'python3 with dateutil runs: ' + run.stderr);
  return JSON.parse(run.stdout);
}

test('the next occurrence agrees with the rrule package and with python-dateutil', () => {
  const cases = crossCases();
  const fromPy = withDateutil(cases.map((c) => [c.rule, c.dtstart, c.after, false]));
  const wrong = [];
  cases.forEach((c, i) => {
    const js = withRRuleJs(c.rule, c.dtstart, c.after, false);
    if (c.mine !== js || c.mine !== fromPy[i]) wrong.push({ ...c, rrulejs: js, dateutil: fromPy[i] });
  });
  assert.deepEqual(wrong, [], `${wrong.length} of ${cases.length} differ`);
});

test('done on time again and again, a task walks the series the libraries list', () => {
  for (const tok of TOKENS) {
    for (const anchor of ['2027-01-31', '2028-02-29', '2027-01-29', '2026-12-19']) {
      const { rule, due } = repeatFor(parseRepeatToken(tok), anchor, '2026-12-16');
      const r = new RRule({ ...RRule.parseString(rule), dtstart: new Date(ms(due)) });
      // A due date off the rule (a weekday rule anchored on a Sunday) is no occurrence to the
      // libraries, unlike RFC 5545's DTSTART; the task is due then all the same, so the walk
      // is compared from the next one on.
      const series = r
        .all((_, i) => i < 40)
        .map(iso)
        .filter((d) => d > due);
      const walked = [];
      for (let last = due; walked.length < series.length; last = walked[walked.length - 1]) {
        walked.push(nextDue(rule, last, last));
      }
      assert.deepEqual(walked, series, `${rule} from ${due}`);
    }
  }
});

test('without a due date the first occurrence is the first on or after today, as the libraries say', () => {
  const queries = [];
  const mine = [];
  for (const tok of TOKENS) {
    for (let d = 0; d < 14; d++) {
      const today = addDays('2027-01-25', d); // across a month end and every weekday
      const { rule, due } = repeatFor(parseRepeatToken(tok), '', today);
      mine.push({ tok, today, rule, due });
      queries.push([rule, today, today, true]);
    }
  }
  const fromPy = withDateutil(queries);
  const wrong = mine.filter(
    (m, i) => m.due !== withRRuleJs(m.rule, m.today, m.today, true) || m.due !== fromPy[i],
  );
  assert.deepEqual(wrong, []);
});
