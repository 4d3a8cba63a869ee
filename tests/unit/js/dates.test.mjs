// Calendar days and the due chip's words, against a fixed "now".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dayDiff, dueLabel, localDate, plainDue, spokenDate, todayStr } from '../../../web/js/dates.js';

// Tuesday 2026-03-10, 23:30 local time: late, so that a count of hours would round wrongly.
const NOW = new Date(2026, 2, 10, 23, 30);

test('localDate accepts calendar days only', () => {
  const cases = [
    ['2026-03-10', [2026, 2, 10]],
    ['2026-3-1', [2026, 2, 1]],
    ['0099-01-01', [99, 0, 1]],
    ['2024-02-29', [2024, 1, 29]],
    ['2026-02-29', null],
    ['2026-02-30', null],
    ['2026-13-01', null],
    ['2026-00-10', null],
    ['2026-03-10T00:00', null],
    ['26-03-10', null],
    ['', null],
    ['내일', null],
  ];
  for (const [s, want] of cases) {
    const d = localDate(s);
    assert.deepEqual(
      d && [d.getFullYear(), d.getMonth(), d.getDate(), d.getHours()],
      want && [...want, 0],
      s,
    );
  }
});

test('todayStr counts days from the day of now, across months and years', () => {
  assert.equal(todayStr(0, NOW), '2026-03-10');
  assert.equal(todayStr(22, NOW), '2026-04-01');
  assert.equal(todayStr(-10, NOW), '2026-02-28');
  assert.equal(todayStr(1, new Date(2026, 11, 31, 23, 59)), '2027-01-01');
});

test('the due chip of an open task counts days, and shows text that is no day as stored', () => {
  const cases = [
    ['2026-03-10', { text: '오늘', cls: 'today' }, 0],
    ['2026-03-11', { text: '내일 (D-1)', cls: '' }, 1],
    ['2026-03-12', { text: '03/12 (D-2)', cls: '' }, 2],
    ['2027-03-10', { text: '03/10 (D-365)', cls: '' }, 365],
    ['2026-03-09', { text: '1일 지남', cls: 'over' }, -1],
    ['2025-03-10', { text: '365일 지남', cls: 'over' }, -365],
    ['2026-02-30', { text: '2026-02-30', cls: '' }, NaN],
    ['someday', { text: 'someday', cls: '' }, NaN],
  ];
  for (const [due, label, diff] of cases) {
    assert.deepEqual(dueLabel(due, NOW), label, due);
    assert.equal(dayDiff(due, NOW), diff, due);
  }
});

test('a done task shows its date plainly; a date is spoken with its year when not this year', () => {
  const cases = [
    ['2026-03-02', '03/02', '3월 2일'],
    ['2027-12-31', '12/31', '2027년 12월 31일'],
    ['2026-02-30', '2026-02-30', '2026-02-30'],
    ['x', 'x', 'x'],
  ];
  for (const [due, plain, spoken] of cases) {
    assert.deepEqual(plainDue(due), { text: plain, cls: '' }, due);
    assert.equal(spokenDate(due, NOW), spoken, due);
  }
});
