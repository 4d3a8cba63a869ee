// Repeating tasks on the board: quick-add tokens, the card's chip, completion by every route with
// the next occurrence and its undo, the editor's field, and rules written elsewhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useBrowser,
  boot,
  flush,
  assertNoSave,
  task,
  titles,
  cardById,
  cardButton,
  dataById,
  dragCardTo,
  pointAtEnd,
  assertIsoNear,
  until,
  NOW,
  TODAY,
  RECORD_KEYS,
} from './action-helpers.mjs';

const ctx = useBrowser();

// The page's today is Tuesday 2026-03-10.
const WEEKLY_MO = 'FREQ=WEEKLY;BYDAY=MO';
const MONTH_END = 'FREQ=MONTHLY;BYMONTHDAY=28,29,30,31;BYSETPOS=-1';
const KEY_ORDER = [...RECORD_KEYS, 'repeat'];

// A plant watered every Monday, last due yesterday, with one of its two subtasks ticked.
const plants = (fields = {}) =>
  task({
    id: 'w',
    title: '물 주기',
    status: 'doing',
    pri: 2,
    due: '2026-03-09',
    tags: ['집'],
    subtasks: [
      { id: 's1', title: '화분 A', done: true },
      { id: 's2', title: '화분 B', done: false },
    ],
    repeat: WEEKLY_MO,
    ...fields,
  });
const other = () => task({ id: 'o', title: '다른 일' });

const chip = (page, id) => cardById(page, id).locator('.meta .chip.repeat');
const toastText = (page) => page.locator('#toastmsg').textContent();
const toastShown = (page) => page.locator('#toast').isVisible();

async function addLine(page, line) {
  await page.locator('#add').fill(line);
  await page.locator('#add').press('Enter');
}

// After a completion of `plants()`: the record in done, the next occurrence at the front.
async function assertNextOccurrence(page, server, { due, label }) {
  assert.equal(await toastText(page), '다음 반복: ' + label);
  assert.equal(await page.locator('#toastbtn').textContent(), '되돌리기');
  await flush(page);
  const doc = server.readData();
  const [next, ...rest] = doc.tasks;
  assert.notEqual(next.id, 'w', 'the next occurrence is a new task at the front');
  assert.deepEqual(Object.keys(next), KEY_ORDER);
  assertIsoNear(next.createdAt, NOW, 'createdAt');
  assert.equal(new Set([next.subtasks[0].id, next.subtasks[1].id, 's1', 's2']).size, 4, 'new subtask ids');
  assert.deepEqual(
    { ...next, id: 'n', createdAt: 'now', subtasks: next.subtasks.map((s) => ({ ...s, id: 'x' })) },
    {
      id: 'n',
      title: '물 주기',
      status: 'todo',
      pri: 2,
      due,
      tags: ['집'],
      subtasks: [
        { id: 'x', title: '화분 A', done: false },
        { id: 'x', title: '화분 B', done: false },
      ],
      createdAt: 'now',
      doneAt: null,
      repeat: WEEKLY_MO,
    },
  );
  const record = rest.find((t) => t.id === 'w');
  assert.equal(record.status, 'done');
  assert.equal('repeat' in record, false, 'the done record no longer repeats');
  assert.deepEqual(record.subtasks, plants().subtasks, 'the record keeps its ticks');
  assertIsoNear(record.doneAt, NOW, 'doneAt');
  // On the board: the record without a chip in done, the new card with one in todo.
  assert.equal(await chip(page, 'w').count(), 0);
  const card = cardById(page, next.id);
  assert.equal(await card.evaluate((el) => el.closest('.col').dataset.status), 'todo');
  assert.equal(await card.locator('.chip.repeat').textContent(), '↻ 매주 월');
  assert.equal(await card.locator('.subtasks input:checked').count(), 0, 'fresh subtasks');
  return next;
}

test('quick add: repeat tokens make the rule and the due date, and leave the title', async (t) => {
  const { page, server } = await boot(t, ctx, []);
  const lines = [
    // line, title, due, rule, chip
    ['물 주기 #집 @매주월 !1', '물 주기', '2026-03-16', WEEKLY_MO, '↻ 매주 월'],
    ['월세 @매월 @2026-03-31', '월세', '2026-03-31', MONTH_END, '↻ 매월 31일'],
    ['운동 @매일 @매주화목', '운동', '2026-03-10', 'FREQ=WEEKLY;BYDAY=TU,TH', '↻ 매주 화·목'],
    ['회의 @평일', '회의', '2026-03-10', 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', '↻ 평일'],
    ['청소 @격주', '청소', '2026-03-10', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=TU', '↻ 격주 화'],
    ['약 @3일마다 @내일', '약', '2026-03-11', 'FREQ=DAILY;INTERVAL=3', '↻ 3일마다'],
    ['점검 @2개월마다', '점검', '2026-03-10', 'FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=10', '↻ 2개월마다 10일'],
    ['생일 @매년 @7-20', '생일', '2026-07-20', 'FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=20', '↻ 매년 7/20'],
    ['x @매일 @0일마다', 'x @0일마다', '2026-03-10', 'FREQ=DAILY', '↻ 매일'],
  ];
  for (const [line, title, due, rule, label] of lines) {
    await addLine(page, line);
    const saved = (await flush(page)).tasks[0];
    assert.deepEqual([saved.title, saved.due, saved.repeat], [title, due, rule], line);
    assert.deepEqual(Object.keys(saved), KEY_ORDER, line);
    const card = cardById(page, saved.id);
    assert.equal(await card.locator('.meta .chip.repeat').textContent(), label, line);
    // The chip comes right after the due chip.
    const after = await card.locator('.meta .chip.due + .chip.repeat').count();
    assert.equal(after, 1, line + ': chip after the due chip');
  }
  await addLine(page, '그냥 할 일 @내일');
  const plain = (await flush(page)).tasks[0];
  assert.equal('repeat' in plain, false, 'a task without a rule has no repeat key');
  assert.equal(await chip(page, plain.id).count(), 0);
  assert.deepEqual(Object.keys(server.readData().tasks[1]), KEY_ORDER);
});

test('the chip is named with the task, styled like the due chip, and opens the editor on the field', async (t) => {
  const { page } = await boot(t, ctx, [plants()]);
  const c = chip(page, 'w');
  assert.equal(await c.getAttribute('aria-label'), "'물 주기' 반복 매주 월");
  assert.equal(await c.getAttribute('role'), 'button');
  const due = cardById(page, 'w').locator('.chip.due');
  const look = (el) =>
    el.evaluate((e) => {
      const s = getComputedStyle(e);
      return [s.fontSize, s.borderRadius, s.paddingTop, s.paddingLeft];
    });
  assert.deepEqual(await look(c), await look(due));
  // Enter on the focused chip opens the dialog with the focus on the field, showing 매주 (a Monday
  // rule on a Monday due date); Escape brings the focus back to the chip.
  await c.focus();
  await page.keyboard.press('Enter');
  await until(() => page.locator('#taskeditor').evaluate((d) => d.open), 3000, 'the editor');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'edit-repeat');
  assert.equal(await page.locator('#edit-repeat').inputValue(), 'weekly');
  await page.keyboard.press('Escape');
  await until(() => page.evaluate(() => document.activeElement.dataset.act === 'repeat'), 3000, 'focus back');

  await c.click();
  await until(() => page.locator('#taskeditor').evaluate((d) => d.open), 3000, 'the editor');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'edit-repeat');
});

test('completing by the → button makes the next occurrence; the toast undoes it', async (t) => {
  const { page, server } = await boot(t, ctx, [plants(), other()]);
  await cardButton(page, 'w', '→').click();
  // Due yesterday (a Monday), done today: the next Monday.
  await assertNextOccurrence(page, server, { due: '2026-03-16', label: '03/16 (D-6)' });
  await page.locator('#toastbtn').click();
  assert.equal(await toastShown(page), false);
  await flush(page);
  assert.deepEqual(server.readData().tasks, [plants(), other()], 'the list as before the completion');
  assert.equal(await chip(page, 'w').textContent(), '↻ 매주 월');
});

test('completing by the arrow key; Ctrl+Z while the toast shows undoes it', async (t) => {
  const { page, server } = await boot(t, ctx, [plants(), other()]);
  await cardById(page, 'w').focus();
  await page.keyboard.press('ArrowRight');
  await assertNextOccurrence(page, server, { due: '2026-03-16', label: '03/16 (D-6)' });
  await page.keyboard.press('Control+z');
  assert.equal(await toastShown(page), false);
  await flush(page);
  assert.deepEqual(server.readData().tasks, [plants(), other()]);
});

test('completing by a drag; moving the done record back creates nothing', async (t) => {
  // Done a week early: the occurrence after the old due date, never the same one again.
  const { page, server } = await boot(t, ctx, [plants({ due: '2026-03-16' }), other()]);
  const end = await pointAtEnd(page, 'done');
  await dragCardTo(page, cardById(page, 'w'), end.x, end.y);
  await assertNextOccurrence(page, server, { due: '2026-03-23', label: '03/23 (D-13)' });
  const count = server.readData().tasks.length;

  await cardButton(page, 'w', '←').click();
  await flush(page);
  const data = dataById(server);
  assert.equal(server.readData().tasks.length, count, 'no further task');
  assert.equal(data.w.status, 'doing');
  assert.equal('repeat' in data.w, false);
});

test('month ends and missed months: the 31st takes the last day and comes back', async (t) => {
  const rent = task({ id: 'r', title: '월세', status: 'doing', due: '2026-01-31', repeat: MONTH_END });
  const { page, server } = await boot(t, ctx, [rent]);
  await cardButton(page, 'r', '→').click();
  assert.equal(await toastText(page), '다음 반복: 03/31 (D-21)', 'February was missed: no pile-up');
  const next = (await flush(page)).tasks[0];
  assert.equal(next.due, '2026-03-31');
  assert.equal(server.readData().tasks.length, 2, 'one copy, not one per missed month');
  assert.equal(await cardById(page, next.id).locator('.chip.repeat').textContent(), '↻ 매월 31일');
});

test('a rule written elsewhere is kept byte for byte, shown as 반복, and completes like a plain task', async (t) => {
  const foreign = 'FREQ=DAILY;COUNT=3;X-NOTE="a;b"';
  const board = [
    task({ id: 'f', title: '외부 규칙', status: 'doing', due: '2026-03-09', repeat: foreign }),
    task({ id: 'n', title: '숫자 규칙', repeat: 42 }),
  ];
  const { page, server } = await boot(t, ctx, board);
  assert.equal(await chip(page, 'f').textContent(), '↻ 반복');
  assert.equal(await chip(page, 'n').count(), 0, 'a rule that is no text is dropped');

  // The search looks at titles, tags and subtasks, never at the rule.
  await page.locator('#search').fill('freq');
  assert.deepEqual(await titles(page, 'doing'), []);
  await page.locator('#search').fill('매일');
  assert.deepEqual(await titles(page, 'todo'), []);
  await page.locator('#search').fill('');

  await cardButton(page, 'f', '→').click();
  await flush(page);
  const doc = server.readData();
  assert.equal(doc.tasks.length, 2, 'no next occurrence');
  assert.equal(doc.tasks[0].repeat, foreign);
  assert.equal(doc.tasks[0].status, 'done');
  assert.equal('repeat' in doc.tasks[1], false);
  assert.ok(!(await toastShown(page)) || !(await toastText(page)).startsWith('다음 반복'), 'no repeat toast');
  await assertNoSave(page, 'nothing follows the completion');
});

test("the editor's 반복 field: set, change, remove, and a rule it cannot show stays", async (t) => {
  const board = [
    task({ id: 'a', title: '마감 없음' }),
    task({ id: 'b', title: '격주', due: '2026-03-12', repeat: 'FREQ=WEEKLY;INTERVAL=2;BYDAY=TH' }),
    task({ id: 'c', title: '외부', due: '2026-03-12', repeat: 'RRULE:FREQ=DAILY' }),
    task({ id: 'd', title: '매일, 마감 없이', repeat: 'FREQ=DAILY' }),
  ];
  const { page, server } = await boot(t, ctx, board);
  const field = page.locator('#edit-repeat');
  const open = async (id) => {
    await cardButton(page, id, '수정').click();
    await until(() => page.locator('#taskeditor').evaluate((d) => d.open), 3000, 'the editor');
  };
  // Saves the dialog; the tasks as sent, by id.
  const save = async () => {
    await page.locator('#editform button[type="submit"]').click();
    return Object.fromEntries((await flush(page)).tasks.map((x) => [x.id, x]));
  };
  const options = () => field.locator('option').allTextContents();

  // The label names the field.
  assert.equal(await page.getByLabel('반복', { exact: true }).count(), 1);

  // No due date: choosing 매주 makes today the due date and its weekday the rule.
  await open('a');
  assert.equal(await field.inputValue(), '');
  assert.deepEqual(await options(), ['없음', '매일', '평일', '매주', '매월', '매년']);
  await field.selectOption({ label: '매주' });
  let data = await save();
  assert.deepEqual([data.a.due, data.a.repeat], [TODAY, 'FREQ=WEEKLY;BYDAY=TU']);
  assert.deepEqual(Object.keys(data.a), KEY_ORDER);

  // Shown again as 매주; another due date and 매월 derive the day of the month from it.
  await open('a');
  assert.equal(await field.inputValue(), 'weekly');
  await page.locator('#edit-due').fill('2026-05-31');
  await field.selectOption({ label: '매월' });
  data = await save();
  assert.deepEqual([data.a.due, data.a.repeat], ['2026-05-31', MONTH_END]);

  // 없음 removes the key.
  await open('a');
  await field.selectOption({ label: '없음' });
  data = await save();
  assert.equal('repeat' in data.a, false);
  assert.equal(data.a.due, '2026-05-31');

  // Every second week is no choice of the field: it shows as its own option and stays.
  await open('b');
  assert.deepEqual(await options(), ['없음', '매일', '평일', '매주', '매월', '매년', '격주 목']);
  assert.equal(await field.inputValue(), 'keep');
  await page.locator('#edit-title').fill('격주 청소');
  data = await save();
  assert.equal(data.b.repeat, 'FREQ=WEEKLY;INTERVAL=2;BYDAY=TH');
  assert.equal(data.b.title, '격주 청소');
  // ...until the field is changed.
  await open('b');
  await field.selectOption({ label: '평일' });
  data = await save();
  assert.equal(data.b.repeat, 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR');

  // A rule from elsewhere stays byte for byte through a save of the dialog.
  await open('c');
  assert.equal(await field.locator('option:checked').textContent(), '반복');
  await page.locator('#edit-pri').selectOption('3');
  data = await save();
  assert.deepEqual([data.c.repeat, data.c.pri], ['RRULE:FREQ=DAILY', 3]);

  // A save that leaves the field alone gives a rule without a due date no due date...
  await open('d');
  assert.equal(await field.inputValue(), 'daily');
  data = await save();
  assert.deepEqual([data.d.due, data.d.repeat], ['', 'FREQ=DAILY']);
  // ...while choosing a rule for it makes its first occurrence the due date.
  await open('d');
  await field.selectOption({ label: '평일' });
  data = await save();
  assert.deepEqual([data.d.due, data.d.repeat], [TODAY, 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR']);
  assert.equal(server.readData().tasks.length, 4);
});
