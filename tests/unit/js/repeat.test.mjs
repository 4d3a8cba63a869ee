// The repeat rules: tokens, the rule forms the page knows, labels, the editor's choices and the
// next occurrence, checked by hand-made tables (the tokens and the rule forms in tests/data, shared
// with the server's tests) and against two real RRULE implementations (the
// rrule package from the browser tests' lock file, and python-dateutil).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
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

// The tables that the server's tests read too.
const readTable = (name) => JSON.parse(readFileSync(new URL('../../data/' + name, import.meta.url), 'utf8'));
const QUICK = readTable('quickadd.json');
const RULES = readTable('repeat_rules.json').rules;

const require = createRequire(new URL('../../e2e/package.json', import.meta.url));
const { RRule } = require('rrule');

// Calendar helpers for the tables (UTC, so the machine's zone plays no part).
const ms = (s) => Date.parse(s + 'T00:00:00Z');
const iso = (d) => d.toISOString().slice(0, 10);
const addDays = (s, n) => iso(new Date(ms(s) + n * 86400000));

const MONTHEND = 'FREQ=MONTHLY;BYMONTHDAY=28,29,30,31;BYSETPOS=-1';
const LEAPDAY = 'FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1';

test('a quick-add token makes its rule, first due date and name (the shared table)', () => {
  assert.ok(QUICK.repeatTokens.length > 0);
  for (const c of QUICK.repeatTokens) {
    const wish = parseRepeatToken(c.token);
    assert.ok(wish, c.token);
    const what = `@${c.token} @${c.due} on ${c.today}`;
    assert.deepEqual(repeatFor(wish, c.due, c.today), { rule: c.rule, due: c.first }, what);
    assert.ok(parseRule(c.rule), `${c.rule} is one of the page's own forms`);
    assert.equal(repeatName(c.rule), c.name, what);
  }
});

test('texts that are no repeat token (the shared table)', () => {
  for (const tok of QUICK.notRepeatTokens)
    assert.equal(parseRepeatToken(tok), undefined, JSON.stringify(tok));
});

test('every rule the page writes has its label; any other text is a rule from elsewhere', () => {
  assert.ok(RULES.some((c) => c.board) && RULES.some((c) => !c.board));
  for (const c of RULES) {
    if (c.board) {
      assert.ok(parseRule(c.rule), c.rule);
      if (c.label !== undefined) {
        assert.equal(repeatLabel(c.rule), c.label, c.rule);
        assert.equal(repeatName(c.rule), c.label.slice(2), c.rule);
      }
      // Anything after a form makes it another rule.
      for (const tail of [';', ',', 'X', '\n', ';COUNT=2', '\0']) {
        assert.equal(parseRule(c.rule + tail), null, JSON.stringify(c.rule + tail));
      }
    } else {
      assert.equal(parseRule(c.rule), null, JSON.stringify(c.rule));
      assert.equal(repeatLabel(c.rule), '↻ 반복', JSON.stringify(c.rule));
      assert.equal(nextDue(c.rule, '2026-12-16', '2026-12-16'), null, JSON.stringify(c.rule));
    }
  }
  for (const rule of [42, null, true, {}, ['FREQ=DAILY']]) {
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
