// Quick-add line: token parsing in the page, and adding tasks through Enter and the button.
/* global parseInput, parseDateToken -- the page's own names, used inside page.evaluate */
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, boot, flush, assertNoSave, task, titles, saveStat, NOW } from './action-helpers.mjs';

const ctx = useBrowser();

// The page clock is paused at 2026-03-10 09:00 local time.
const parseCases = [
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

// Month-day tokens roll over to next year when they lie before today (as text).
const dateCases = [
  ['오늘', '2026-03-10'],
  ['today', '2026-03-10'],
  ['내일', '2026-03-11'],
  ['tomorrow', '2026-03-11'],
  ['모레', '2026-03-12'],
  ['Today', null],
  ['TOMORROW', null],
  ['어제', null],
  ['', null],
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
  // Slash dates read like dashed ones, and weekday words name the next such day (see a11y.test.mjs).
  ['7/20', '2026-07-20'],
  ['3/9', '2027-03-09'],
  ['7.20', null],
  ['화요일', '2026-03-17'],
  ['123-4', null],
  ['2026-003-1', null],
  ['7/20/1', null],
  ['7-20/1', null],
  ['26-3-1', null],
  ['3-10x', null],
  [' 3-10', null],
  ['20260310', null],
];

test('parseInput splits tags, priority and due date as the token rules say', async (t) => {
  const { page } = await boot(t, ctx);
  const got = await page.evaluate(
    (inputs) =>
      inputs.map((s) => {
        const r = parseInput(s);
        return { title: r.title, tags: r.tags, pri: r.pri, due: r.due };
      }),
    parseCases.map(([s]) => s),
  );
  parseCases.forEach(([input, want], i) => {
    assert.deepEqual(got[i], want, `parseInput(${JSON.stringify(input)})`);
  });
});

test('parseDateToken reads words and numeric dates against the fake clock', async (t) => {
  const { page } = await boot(t, ctx);
  const got = await page.evaluate(
    (toks) => toks.map((s) => parseDateToken(s) || null),
    dateCases.map(([s]) => s),
  );
  dateCases.forEach(([tok, want], i) => assert.equal(got[i], want, `parseDateToken(${JSON.stringify(tok)})`));
});

test('date words and month-day tokens roll over the end of the year', async (t) => {
  const { page } = await boot(t, ctx, [], { clock: new Date('2026-12-31T09:00:00') });
  const cases = [
    ['오늘', '2026-12-31'],
    ['내일', '2027-01-01'],
    ['모레', '2027-01-02'],
    ['12-31', '2026-12-31'],
    ['12-30', '2027-12-30'],
    ['1-1', '2027-01-01'],
  ];
  const got = await page.evaluate(
    (toks) => toks.map((s) => parseDateToken(s) || null),
    cases.map(([s]) => s),
  );
  cases.forEach(([tok, want], i) => assert.equal(got[i], want, `parseDateToken(${tok}) on 2026-12-31`));
  const r = await page.evaluate(() => parseInput('x @2-28 @3-1'));
  assert.equal(r.due, '2027-03-01');
});

test('Enter and the add button put a new task first, saved with the record keys in order', async (t) => {
  const { page, server } = await boot(t, ctx, [task({ id: 'old', title: '기존' })]);
  const add = page.locator('#add');

  await add.fill('보고서 쓰기 #업무 !2 @내일');
  await add.press('Enter');
  assert.equal(await add.inputValue(), '');
  assert.deepEqual(await titles(page, 'todo'), ['보고서 쓰기', '기존']);
  assert.equal(await saveStat(page), '저장 중…');
  await flush(page);
  assert.equal(await saveStat(page), '자동 저장됨');

  let doc = server.readData();
  assert.equal(doc.tasks.length, 2);
  const added = doc.tasks[0];
  assert.deepEqual(Object.keys(added), [
    'id',
    'title',
    'status',
    'pri',
    'due',
    'tags',
    'subtasks',
    'createdAt',
    'doneAt',
  ]);
  assert.equal(typeof added.id, 'string');
  assert.ok(added.id.length > 0 && added.id !== 'old');
  assert.deepEqual(
    { ...added, id: 'x' },
    {
      id: 'x',
      title: '보고서 쓰기',
      status: 'todo',
      pri: 2,
      due: '2026-03-11',
      tags: ['업무'],
      subtasks: [],
      createdAt: NOW.toISOString(),
      doneAt: null,
    },
  );
  assert.equal(doc.tasks[1].id, 'old');

  await add.fill('  둘째   할 일 #a #b !1 ');
  await page.locator('#addbtn').click();
  assert.equal(await add.inputValue(), '');
  assert.deepEqual(await titles(page, 'todo'), ['둘째 할 일', '보고서 쓰기', '기존']);
  await flush(page);
  doc = server.readData();
  assert.deepEqual(
    doc.tasks.map((x) => x.title),
    ['둘째 할 일', '보고서 쓰기', '기존'],
  );
  assert.deepEqual(doc.tasks[0].tags, ['a', 'b']);
  assert.equal(doc.tasks[0].pri, 1);
  assert.equal(doc.tasks[0].due, '');
  assert.notEqual(doc.tasks[0].id, doc.tasks[1].id);
  assert.deepEqual(await server.getDoc(), doc);
});

test('a line without a title adds nothing and keeps its text', async (t) => {
  const cases = [
    ['#a !1', 'Enter'],
    ['#a !1', 'button'],
    ['@내일 #x', 'Enter'],
    ['   ', 'Enter'],
  ];
  const { page, server } = await boot(t, ctx, [task({ id: 'a', title: 'A' })]);
  const add = page.locator('#add');
  for (const [line, how] of cases) {
    await add.fill(line);
    if (how === 'Enter') await add.press('Enter');
    else await page.locator('#addbtn').click();
    assert.equal(await add.inputValue(), line, `${JSON.stringify(line)} via ${how} keeps the field`);
    assert.deepEqual(await titles(page, 'todo'), ['A'], `${JSON.stringify(line)} via ${how} adds no card`);
  }
  await assertNoSave(page, 'a line without a title saves nothing');
  assert.deepEqual(
    server.readData().tasks.map((x) => x.id),
    ['a'],
  );
});
