// The quick-add line and the dialog's tag field, read against a fixed "now".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseDateToken, parseInput, parseTags } from '../../../web/js/parse.js';

// Tuesday 2026-03-10, 09:00 local time.
const NOW = new Date(2026, 2, 10, 9, 0);

test('parseInput splits tags, priority and due date as the token rules say', () => {
  const cases = [
    ['보고서 쓰기 #업무 !2 @내일', { title: '보고서 쓰기', tags: ['업무'], pri: 2, due: '2026-03-11' }],
    ['#a #a x', { title: 'x', tags: ['a', 'a'], pri: 0, due: '' }],
    ['x #Work #work', { title: 'x', tags: ['Work', 'work'], pri: 0, due: '' }],
    ['x !2 !3', { title: 'x', tags: [], pri: 3, due: '' }],
    ['x !4', { title: 'x !4', tags: [], pri: 0, due: '' }],
    ['x !0 !12 !1x', { title: 'x !0 !12 !1x', tags: [], pri: 0, due: '' }],
    ['x !2!3', { title: 'x !2!3', tags: [], pri: 0, due: '' }],
    ['x!2', { title: 'x!2', tags: [], pri: 0, due: '' }],
    ['!1 x', { title: 'x', tags: [], pri: 1, due: '' }],
    ['x @someday', { title: 'x @someday', tags: [], pri: 0, due: '' }],
    ['x @today @내일', { title: 'x', tags: [], pri: 0, due: '2026-03-11' }],
    ['x @내일 @bogus', { title: 'x @bogus', tags: [], pri: 0, due: '2026-03-11' }],
    ['x @2025-7-4', { title: 'x', tags: [], pri: 0, due: '2025-07-04' }],
    ['x@today', { title: 'x@today', tags: [], pri: 0, due: '' }],
    ['x @Today', { title: 'x @Today', tags: [], pri: 0, due: '' }],
    ['x #work@today', { title: 'x', tags: ['work'], pri: 0, due: '2026-03-10' }],
    ['x #work!2', { title: 'x', tags: ['work'], pri: 2, due: '' }],
    ['x #work!9', { title: 'x !9', tags: ['work'], pri: 0, due: '' }],
    ['a#b', { title: 'a#b', tags: [], pri: 0, due: '' }],
    ['#a#b', { title: '#b', tags: ['a'], pri: 0, due: '' }],
    ['x # y', { title: 'x # y', tags: [], pri: 0, due: '' }],
    ['x @', { title: 'x @', tags: [], pri: 0, due: '' }],
    ['  lots   of \t space  ', { title: 'lots of space', tags: [], pri: 0, due: '' }],
    // Non-breaking (U+00A0) and ideographic (U+3000) spaces separate tokens like plain ones.
    ['x\u00a0#tag\u00a0!1', { title: 'x', tags: ['tag'], pri: 1, due: '' }],
    ['#a\u00a0b', { title: 'b', tags: ['a'], pri: 0, due: '' }],
    ['일\u3000#태그\u3000@모레', { title: '일', tags: ['태그'], pri: 0, due: '2026-03-12' }],
    ['x !2\u3000y', { title: 'x y', tags: [], pri: 2, due: '' }],
    ['a\u00a0\u00a0\u3000b', { title: 'a b', tags: [], pri: 0, due: '' }],
    // Nothing but tokens leaves an empty title.
    ['#a !1', { title: '', tags: ['a'], pri: 1, due: '' }],
    ['@today', { title: '', tags: [], pri: 0, due: '2026-03-10' }],
  ];
  for (const [input, want] of cases) {
    assert.deepEqual(parseInput(input, NOW), want, `parseInput(${JSON.stringify(input)})`);
  }
});

test('parseDateToken reads words and numeric dates; month-days before today mean next year', () => {
  const cases = [
    ['오늘', '2026-03-10'],
    ['today', '2026-03-10'],
    ['내일', '2026-03-11'],
    ['tomorrow', '2026-03-11'],
    ['모레', '2026-03-12'],
    ['Today', undefined],
    ['TOMORROW', undefined],
    ['어제', undefined],
    ['', undefined],
    ['2025-7-4', '2025-07-04'],
    ['2027-12-31', '2027-12-31'],
    ['2026-02-30', '2026-02-30'],
    ['3-10', '2026-03-10'],
    ['03-10', '2026-03-10'],
    ['3-11', '2026-03-11'],
    ['3-9', '2027-03-09'],
    ['1-1', '2027-01-01'],
    ['12-31', '2026-12-31'],
    ['13-45', '2026-13-45'],
    ['7/20', '2026-07-20'],
    ['3/9', '2027-03-09'],
    ['7.20', undefined],
    ['123-4', undefined],
    ['2026-003-1', undefined],
    ['7/20/1', undefined],
    ['7-20/1', undefined],
    ['26-3-1', undefined],
    ['3-10x', undefined],
    [' 3-10', undefined],
    ['20260310', undefined],
  ];
  for (const [tok, want] of cases)
    assert.equal(parseDateToken(tok, NOW), want, `parseDateToken(${JSON.stringify(tok)})`);
});

test('weekday words name the next such day, never today', () => {
  // [token, due] on Tuesday 2026-03-10; as a quick-add line '일 @token'.
  const cases = [
    ['월', '2026-03-16'],
    ['화', '2026-03-17'],
    ['수', '2026-03-11'],
    ['목', '2026-03-12'],
    ['금', '2026-03-13'],
    ['토', '2026-03-14'],
    ['일', '2026-03-15'],
    ['월요일', '2026-03-16'],
    ['화요일', '2026-03-17'],
    ['금요일', '2026-03-13'],
    ['일요일', '2026-03-15'],
    ['mon', '2026-03-16'],
    ['tue', '2026-03-17'],
    ['wed', '2026-03-11'],
    ['thu', '2026-03-12'],
    ['fri', '2026-03-13'],
    ['sat', '2026-03-14'],
    ['sun', '2026-03-15'],
    ['12/25', '2026-12-25'],
    ['3/10', '2026-03-10'],
    ['3/9', '2027-03-09'],
    ['2/30', '2027-02-30'],
    ['Mon', ''],
    ['월욜', ''],
    ['12/25/2026', ''],
    ['1/2/3', ''],
  ];
  for (const [tok, due] of cases) {
    const got = parseInput('일 @' + tok, NOW);
    assert.equal(got.due, due, tok);
    assert.equal(got.title, due ? '일' : '일 @' + tok, tok);
  }
});

test('date words and month-day tokens roll over the end of the year', () => {
  const eve = new Date(2026, 11, 31, 9, 0);
  const cases = [
    ['오늘', '2026-12-31'],
    ['내일', '2027-01-01'],
    ['모레', '2027-01-02'],
    ['12-31', '2026-12-31'],
    ['12-30', '2027-12-30'],
    ['1-1', '2027-01-01'],
    ['목', '2027-01-07'],
    ['금', '2027-01-01'],
  ];
  for (const [tok, want] of cases) assert.equal(parseDateToken(tok, eve), want, `${tok} on 2026-12-31`);
  assert.equal(parseInput('x @2-28 @3-1', eve).due, '2027-03-01', 'the last date token wins');
});

test('parseTags reads the dialog field: commas or spaces, a leading # dropped, each tag once', () => {
  const cases = [
    ['업무, 중요', ['업무', '중요']],
    ['#a #b,#a', ['a', 'b']],
    ['  ,, ', []],
    ['', []],
    ['a\u3000b', ['a', 'b']],
    ['##x', ['#x']],
    ['Work work', ['Work', 'work']],
  ];
  for (const [input, want] of cases) assert.deepEqual(parseTags(input), want, JSON.stringify(input));
});

test('repeat tokens leave the title, the last one wins, and the due date anchors the rule', () => {
  const cases = [
    // Tuesday 2026-03-10: @매주월 is due next Monday; @평일 today.
    [
      '물 주기 @매주월 #집',
      { title: '물 주기', tags: ['집'], pri: 0, due: '2026-03-16', repeat: 'FREQ=WEEKLY;BYDAY=MO' },
    ],
    [
      'x @평일',
      { title: 'x', tags: [], pri: 0, due: '2026-03-10', repeat: 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR' },
    ],
    [
      'x @매일 @매월 !2',
      { title: 'x', tags: [], pri: 2, due: '2026-03-10', repeat: 'FREQ=MONTHLY;BYMONTHDAY=10' },
    ],
    [
      '월세 @매월 @2026-03-31',
      {
        title: '월세',
        tags: [],
        pri: 0,
        due: '2026-03-31',
        repeat: 'FREQ=MONTHLY;BYMONTHDAY=28,29,30,31;BYSETPOS=-1',
      },
    ],
    // Before or after the date token alike; a weekday word is a date, not a rule.
    ['x @금 @매주', { title: 'x', tags: [], pri: 0, due: '2026-03-13', repeat: 'FREQ=WEEKLY;BYDAY=FR' }],
    ['x @매주 @금', { title: 'x', tags: [], pri: 0, due: '2026-03-13', repeat: 'FREQ=WEEKLY;BYDAY=FR' }],
    ['x @3일마다', { title: 'x', tags: [], pri: 0, due: '2026-03-10', repeat: 'FREQ=DAILY;INTERVAL=3' }],
    // Not tokens: stuck to a word, or out of range.
    ['x@매일', { title: 'x@매일', tags: [], pri: 0, due: '' }],
    ['x @100일마다 @매주x', { title: 'x @100일마다 @매주x', tags: [], pri: 0, due: '' }],
    ['@매일', { title: '', tags: [], pri: 0, due: '2026-03-10', repeat: 'FREQ=DAILY' }],
  ];
  for (const [input, want] of cases) {
    assert.deepEqual(parseInput(input, NOW), want, `parseInput(${JSON.stringify(input)})`);
  }
});
