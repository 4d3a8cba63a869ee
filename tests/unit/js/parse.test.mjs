// The quick-add line and the dialog's tag field. The grammar's cases are the table that the
// server's quick-add parser is held to as well (tests/data/quickadd.json); "today" is the local
// day, at noon.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dueLabel } from '../../../web/js/dates.js';
import { parseDateToken, parseInput, parseTags } from '../../../web/js/parse.js';

const TABLE = JSON.parse(readFileSync(new URL('../../data/quickadd.json', import.meta.url), 'utf8'));

function day(s) {
  const [y, m, d] = s.split('-').map(Number);
  return new Date(y, m - 1, d, 12, 0);
}

test('parseInput makes of each line of the shared table the task it says', () => {
  assert.ok(TABLE.lines.length > 0);
  for (const c of TABLE.lines) {
    const want = { title: c.title, tags: c.tags, pri: c.pri, due: c.due };
    if (c.repeat !== undefined) want.repeat = c.repeat;
    assert.deepEqual(parseInput(c.input, day(c.today)), want, `${JSON.stringify(c.input)} on ${c.today}`);
  }
});

test('parseDateToken names the dates of the shared table, and nothing for the rest', () => {
  for (const c of TABLE.dateTokens) {
    const want = c.date === null ? undefined : c.date;
    assert.equal(parseDateToken(c.token, day(c.today)), want, `${JSON.stringify(c.token)} on ${c.today}`);
  }
});

test('a date token means the same at any hour of the local day', () => {
  // Just after midnight and just before the next one: still the same day.
  for (const c of TABLE.dateTokens) {
    const [y, m, d] = c.today.split('-').map(Number);
    for (const now of [new Date(y, m - 1, d, 0, 0, 1), new Date(y, m - 1, d, 23, 59, 59)]) {
      assert.equal(parseDateToken(c.token, now), c.date === null ? undefined : c.date, c.token);
    }
  }
});

test('the due chip of the shared table', () => {
  for (const c of TABLE.dueLabels) assert.equal(dueLabel(c.due, day(c.today)).text, c.label, c.due);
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
