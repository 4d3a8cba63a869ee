// Accessibility and the daily frictions: axe-core in both themes, the narrow layout, the dialog and
// the notice; names read from the browser's accessibility tree; where the focus goes after each
// action; the live region; undo by keyboard; reordering with Alt+arrows; touch drags; and the
// quick-add and filter cases that used to trip people up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useBrowser,
  boot,
  flush,
  assertNoSave,
  frame,
  task,
  titles,
  cardById,
  cardButton,
  dataIds,
  dataById,
  until,
  touchDrag,
} from './action-helpers.mjs';
import { artifactPath } from './harness.mjs';
import { axeFindings } from './axe.mjs';

const ctx = useBrowser();

// Ten varied tasks; the page's today is Tuesday 2026-03-10.
const TEN = () => [
  task({
    id: 'r',
    title: '보고서 쓰기',
    pri: 2,
    tags: ['업무'],
    due: '2026-03-11',
    subtasks: [
      { id: 'r1', title: '개요', done: true },
      { id: 'r2', title: '초안', done: false },
    ],
  }),
  task({ id: 'm', title: '장보기', pri: 1, tags: ['집'], due: '2026-03-04' }),
  task({ id: 'w', title: '운동', tags: ['건강'] }),
  task({
    id: 'p',
    title: '발표 자료 만들기',
    status: 'doing',
    pri: 3,
    due: '2026-03-10',
    subtasks: [{ id: 'p1', title: '슬라이드', done: true }],
  }),
  task({ id: 'e', title: '메일 답장', status: 'doing', due: '2026-03-20', tags: ['업무'] }),
  task({ id: 'b', title: '책 읽기', status: 'doing' }),
  task({
    id: 'd1',
    title: '세금 신고',
    status: 'done',
    due: '2026-03-04',
    tags: ['집'],
    doneAt: '2026-03-09T10:00:00.000Z',
  }),
  task({ id: 'd2', title: '치과 예약', status: 'done', pri: 2, doneAt: '2026-03-08T10:00:00.000Z' }),
  task({
    id: 'd3',
    title: '회의록 정리',
    status: 'done',
    doneAt: '2026-03-07T10:00:00.000Z',
    subtasks: [{ id: 'd31', title: '배포', done: false }],
  }),
  task({
    id: 'l',
    title: '아주 긴 제목이 줄을 넘겨 여러 줄로 보이는지 확인하는 할 일',
    pri: 1,
    due: '2026-04-01',
  }),
];

// Boots the board and lets the entrance animations end, so that colours are measured as shown.
async function open(t, opts = {}, tasks = TEN()) {
  const { page, server } = await boot(t, ctx, tasks, opts);
  await page.clock.runFor(1000);
  await until(() => page.evaluate(() => document.body.classList.contains('ready')), 5000, 'ready');
  return { page, server };
}

const announced = (page) =>
  page
    .locator('#announce')
    .textContent()
    .then((s) => s.replace(/\u00a0$/, ''));

// Where the focus is, in words: a card by id, a column, or a control by its accessible name.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    if (el.classList.contains('card')) return 'card ' + el.dataset.id;
    if (el.classList.contains('col')) return 'column ' + el.dataset.status;
    return el.getAttribute('aria-label') || (el.id ? '#' + el.id : el.textContent);
  });
}

test('axe-core finds nothing serious in light, dark, the dialog, 400 px and with the notice', async (t) => {
  const states = [
    ['light', {}, async () => {}],
    ['dark', { colorScheme: 'dark' }, async () => {}],
    [
      'dialog open',
      {},
      async (page) => {
        await cardButton(page, 'r', '수정').click();
        await until(() => page.locator('#taskeditor').evaluate((d) => d.open), 3000, 'dialog');
      },
    ],
    [
      'dark dialog open',
      { colorScheme: 'dark' },
      async (page) => {
        await cardButton(page, 'r', '수정').click();
        await until(() => page.locator('#taskeditor').evaluate((d) => d.open), 3000, 'dialog');
      },
    ],
    ['400 px wide', { viewport: { width: 400, height: 800 } }, async () => {}],
    [
      'notice showing',
      {},
      async (page) => {
        await cardButton(page, 'w', '삭제').click();
        await until(() => page.locator('#toast').isVisible(), 3000, 'toast');
        await page.clock.runFor(400); // the entrance animation of the notice ends
      },
    ],
    [
      'dark notice showing',
      { colorScheme: 'dark' },
      async (page) => {
        await cardButton(page, 'w', '삭제').click();
        await page.clock.runFor(400);
      },
    ],
    [
      'tag filter on, nothing left in a column',
      {},
      async (page) => {
        await page.locator('#tagbar .tagchip', { hasText: '#건강' }).click();
      },
    ],
    [
      'a repeating card and the dialog on its rule',
      { colorScheme: 'dark' },
      async (page) => {
        await page.locator('#add').fill('물 주기 @매주월');
        await page.locator('#add').press('Enter');
        await page.locator('#board .chip.repeat').click();
        await until(() => page.locator('#taskeditor').evaluate((d) => d.open), 3000, 'dialog');
      },
    ],
    ...['light', 'dark'].map((colorScheme) => [
      `the 휴대폰에서 열기 dialog, ${colorScheme}`,
      { colorScheme },
      async (page) => {
        await page.locator('#phone').click();
        await until(() => page.locator('#landlg').evaluate((d) => d.open), 3000, 'the phone dialog');
        await page.clock.runFor(400);
      },
    ]),
    [
      'a repeating card',
      {},
      async (page) => {
        await page.locator('#add').fill('격주 청소 @격주');
        await page.locator('#add').press('Enter');
        await page.locator('#board .chip.repeat').focus();
      },
    ],
  ];
  for (const [name, opts, setUp] of states) {
    await t.test(name, async (t) => {
      const { page } = await open(t, opts);
      await setUp(page);
      const found = await axeFindings(page);
      assert.deepEqual(found, [], JSON.stringify(found, null, 2));
    });
  }
});

// The accessibility tree as Chrome builds it, as (role, name) pairs under the node `match` picks.
async function axSubtree(page, match) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const info = (n) => ({
    role: n.role && n.role.value,
    name: n.name ? n.name.value : '',
    description: n.description ? n.description.value : undefined,
  });
  const root = nodes.find((n) => !n.ignored && match(info(n)));
  assert.ok(root, 'no node in the accessibility tree matches');
  const out = [];
  const walk = (n) => {
    for (const id of n.childIds || []) {
      const c = byId.get(id);
      if (!c) continue;
      if (!c.ignored) out.push(info(c));
      walk(c);
    }
  };
  walk(root);
  return { root: info(root), below: out };
}

test('the accessibility tree names cards, their controls, columns, fields and the dialog', async (t) => {
  const { page } = await open(t);
  const card = await axSubtree(page, (n) => n.role === 'listitem' && n.name === '보고서 쓰기');
  const controls = card.below
    .filter((n) => n.role === 'button' || n.role === 'checkbox')
    .map((n) => `${n.role} ${n.name}`);
  assert.deepEqual(controls, [
    "button '보고서 쓰기' 우선순위: 중간",
    "button '보고서 쓰기' 마감 3월 11일, 내일 (D-1)",
    "button '보고서 쓰기' 태그 #업무",
    'checkbox 개요 완료',
    'button 개요 수정',
    'button 개요 삭제',
    'checkbox 초안 완료',
    'button 초안 수정',
    'button 초안 삭제',
    "button '보고서 쓰기' 하위 작업 추가",
    "button '보고서 쓰기' 실행 중으로 이동",
    "button '보고서 쓰기' 수정",
    "button '보고서 쓰기' 삭제",
  ]);
  // The tooltips stay as they were, and the tree carries them as descriptions.
  const edit = card.below.find((n) => n.name === "'보고서 쓰기' 수정");
  assert.equal(edit.description, '제목·우선순위·마감·태그 수정');
  // The visible labels stay too.
  assert.deepEqual(await cardById(page, 'r').locator(':scope > .acts > button').allTextContents(), [
    '+ 하위 작업',
    '→',
    '수정',
    '삭제',
  ]);

  const doing = await axSubtree(page, (n) => n.role === 'listitem' && n.name === '메일 답장');
  assert.deepEqual(
    doing.below
      .filter((n) => n.role === 'button')
      .map((n) => n.name)
      .slice(-4),
    ["'메일 답장' 실행 전으로 이동", "'메일 답장' 완료로 이동", "'메일 답장' 수정", "'메일 답장' 삭제"],
  );
  const done = await axSubtree(page, (n) => n.role === 'listitem' && n.name === '세금 신고');
  assert.ok(
    done.below.some((n) => n.role === 'button' && n.name === "'세금 신고' 마감 3월 4일, 03/04"),
    JSON.stringify(done.below),
  );
  const none = await axSubtree(page, (n) => n.role === 'listitem' && n.name === '운동');
  assert.ok(none.below.some((n) => n.name === "'운동' 우선순위: 없음"));
  assert.ok(none.below.some((n) => n.name === "'운동' 마감 추가"));

  // Columns: labelled regions whose heading is the name and the count, holding a list of cards.
  const todo = await axSubtree(page, (n) => n.role === 'region' && n.name === '실행 전 4');
  assert.deepEqual(
    todo.below.filter((n) => n.role === 'heading').map((n) => n.name),
    ['실행 전 4'],
  );
  assert.ok(todo.below.some((n) => n.role === 'list'));
  const doneCol = await axSubtree(page, (n) => n.role === 'region' && n.name === '완료 3');
  assert.deepEqual(
    doneCol.below.filter((n) => n.role === 'heading').map((n) => n.name),
    ['완료 3'],
  );
  assert.ok(doneCol.below.some((n) => n.role === 'button' && n.name === '비우기'));

  // Landmarks, fields and the page-wide buttons.
  const top = await axSubtree(page, (n) => n.role === 'RootWebArea');
  const has = (role, name) => top.below.some((n) => n.role === role && n.name === name);
  for (const role of ['banner', 'main', 'contentinfo'])
    assert.ok(
      top.below.some((n) => n.role === role),
      role,
    );
  assert.ok(has('searchbox', '검색'), 'search field label');
  assert.ok(has('textbox', '할 일 추가'), 'add field label');
  assert.ok(has('button', '테마: 자동 (시스템 설정)'), 'theme button');
  assert.ok(has('switch', '단축키 n · /'), 'shortcut switch');
  await page.locator('#theme').click();
  assert.equal(await page.locator('#theme').getAttribute('aria-label'), '테마: 밝게');
  assert.equal(await page.locator('#theme').getAttribute('title'), '테마: 밝게');
  await page.locator('#theme').click();
  assert.equal(await page.locator('#theme').getAttribute('title'), '테마: 어둡게');

  await cardButton(page, 'r', '수정').click();
  const dialog = await axSubtree(page, (n) => n.role === 'dialog');
  assert.equal(dialog.root.name, '할 일 수정');
});

// [what, steps, where the focus is afterwards]
const focusCases = [
  [
    '→ pressed with Enter: the moved card',
    async (page) => {
      await cardButton(page, 'w', '→').focus();
      await page.keyboard.press('Enter');
    },
    'card w',
  ],
  ['← clicked: the moved card', (page) => cardButton(page, 'e', '←').click(), 'card e'],
  [
    'Alt+ArrowDown: the card',
    async (page) => {
      await cardById(page, 'r').focus();
      await page.keyboard.press('Alt+ArrowDown');
    },
    'card r',
  ],
  [
    'dialog from 수정, closed with Escape: 수정',
    async (page) => {
      await cardButton(page, 'r', '수정').focus();
      await page.keyboard.press('Enter');
      await page.keyboard.press('Escape');
    },
    "'보고서 쓰기' 수정",
  ],
  [
    'dialog from 수정, 취소: 수정',
    async (page) => {
      await cardButton(page, 'r', '수정').click();
      await page.locator('#edit-cancel').focus();
      await page.keyboard.press('Enter');
    },
    "'보고서 쓰기' 수정",
  ],
  [
    'dialog from Enter on the card, saved: the card',
    async (page) => {
      await cardById(page, 'r').focus();
      await page.keyboard.press('Enter');
      await page.locator('#edit-title').fill('보고서 다시 쓰기');
      await page.keyboard.press('Enter');
    },
    'card r',
  ],
  [
    'subtask added with Enter: its opener',
    async (page) => {
      await cardButton(page, 'r', '+ 하위 작업').focus();
      await page.keyboard.press('Enter');
      await page.keyboard.type('검토');
      await page.keyboard.press('Enter');
    },
    "'보고서 쓰기' 하위 작업 추가",
  ],
  [
    'subtask form left with Escape: its opener',
    async (page) => {
      await cardButton(page, 'r', '+ 하위 작업').click();
      await page.keyboard.press('Escape');
    },
    "'보고서 쓰기' 하위 작업 추가",
  ],
  [
    'subtask ticked with Space: the same box',
    async (page) => {
      await page.getByRole('checkbox', { name: '초안 완료' }).focus();
      await page.keyboard.press('Space');
    },
    '초안 완료',
  ],
  [
    'subtask renamed with Enter: its 수정',
    async (page) => {
      await page.getByRole('button', { name: '초안 수정' }).focus();
      await page.keyboard.press('Enter');
      await page.keyboard.type('새 초안');
      await page.keyboard.press('Enter');
    },
    '새 초안 수정',
  ],
  [
    'subtask rename left with Escape: its 수정',
    async (page) => {
      await page.getByRole('button', { name: '초안 수정' }).click();
      await page.keyboard.press('Escape');
    },
    '초안 수정',
  ],
  [
    'priority dot pressed with Enter: the dot',
    async (page) => {
      await cardById(page, 'r').locator('.pridot').focus();
      await page.keyboard.press('Enter');
    },
    "'보고서 쓰기' 우선순위: 높음",
  ],
  [
    'tag chip pressed with Space: the chip',
    async (page) => {
      await cardById(page, 'r').locator('.meta .chip', { hasText: '#업무' }).focus();
      await page.keyboard.press('Space');
    },
    "'보고서 쓰기' 태그 #업무",
  ],
  [
    'tag bar chip pressed with Enter: the chip',
    async (page) => {
      await page.locator('#tagbar .tagchip', { hasText: '#집' }).focus();
      await page.keyboard.press('Enter');
    },
    '#집',
  ],
  ['삭제 clicked: the next card', (page) => cardButton(page, 'r', '삭제').click(), 'card m'],
  ['삭제 on the last card: the previous card', (page) => cardButton(page, 'l', '삭제').click(), 'card w'],
  [
    'the last card of a column deleted: the column',
    async (page) => {
      for (const id of ['p', 'e', 'b']) await cardButton(page, id, '삭제').click();
    },
    'column doing',
  ],
  [
    'Delete key: 되돌리기',
    async (page) => {
      await cardById(page, 'm').focus();
      await page.keyboard.press('Delete');
    },
    '#toastbtn',
  ],
  [
    'Delete key, then Escape: the next card',
    async (page) => {
      await cardById(page, 'm').focus();
      await page.keyboard.press('Delete');
      await page.keyboard.press('Escape');
    },
    'card w',
  ],
  [
    'Delete key, then 되돌리기 with Enter: the restored card',
    async (page) => {
      await cardById(page, 'm').focus();
      await page.keyboard.press('Delete');
      await page.keyboard.press('Enter');
    },
    'card m',
  ],
  [
    '삭제 pressed with Enter: 되돌리기',
    async (page) => {
      await cardButton(page, 'w', '삭제').focus();
      await page.keyboard.press('Enter');
    },
    '#toastbtn',
  ],
  [
    'subtask × pressed with Enter, then Escape: the card',
    async (page) => {
      await page.getByRole('button', { name: '초안 삭제' }).focus();
      await page.keyboard.press('Enter');
      assert.equal(await focused(page), '#toastbtn');
      await page.keyboard.press('Escape');
    },
    'card r',
  ],
  [
    '비우기 pressed with Enter, then 되돌리기: 비우기',
    async (page) => {
      await page.locator('#clear-done').focus();
      await page.keyboard.press('Enter');
      assert.equal(await focused(page), '#toastbtn');
      await page.keyboard.press('Enter');
      assert.equal(await cardById(page, 'd1').count(), 1, 'the done tasks are back');
    },
    '#clear-done',
  ],
];

test('the focus stays where the work is', async (t) => {
  for (const [name, steps, want] of focusCases) {
    await t.test(name, async (t) => {
      const { page } = await open(t);
      await steps(page);
      await frame(page);
      assert.equal(await focused(page), want);
      // The focused control shows it with a 2 px outline.
      const outline = await page.evaluate(() => {
        const s = getComputedStyle(document.activeElement);
        return `${s.outlineStyle} ${s.outlineWidth}`;
      });
      assert.equal(outline, 'solid 2px', 'focus is visible');
    });
  }
});

test('the one live region tells what happened', async (t) => {
  const { page, server } = await open(t);
  assert.equal(
    await page.evaluate(
      () => document.querySelectorAll('[aria-live], [role="status"], [role="alert"], [role="log"]').length,
    ),
    1,
    'a single live region',
  );
  const cases = [
    [
      'move',
      async () => {
        await cardById(page, 'r').focus();
        await page.keyboard.press('ArrowRight');
      },
      "'보고서 쓰기' → 실행 중",
    ],
    [
      'reorder',
      async () => {
        await cardById(page, 'l').focus();
        await page.keyboard.press('Alt+ArrowUp');
      },
      "'아주 긴 제목이 줄을 넘겨 여러 줄로 보이는지 확인하는 할 일' 3개 중 2번째",
    ],
    [
      'add',
      async () => {
        await page.locator('#add').fill('새 일 #업무');
        await page.keyboard.press('Enter');
      },
      "'새 일' 추가됨",
    ],
    [
      'add without a title',
      async () => {
        await page.locator('#add').fill('#업무 !1');
        await page.keyboard.press('Enter');
      },
      '제목이 필요해요 — 할 일 이름을 함께 적어 주세요',
    ],
    ['delete', () => cardButton(page, 'w', '삭제').click(), "'운동' 삭제됨"],
    ['restore', () => page.locator('#toastbtn').click(), "'운동' 복원됨"],
    [
      'subtask delete',
      () => page.getByRole('button', { name: '슬라이드 삭제' }).click(),
      "하위 작업 '슬라이드' 삭제됨",
    ],
    ['tag filter', () => page.locator('#tagbar .tagchip', { hasText: '#업무' }).click(), '3개 표시'],
    ['tag filter off', () => page.locator('#tagbar .tagchip', { hasText: '#업무' }).click(), '11개 표시'],
    ['search', () => page.locator('#search').fill('장보'), '1개 표시'],
    ['search cleared', () => page.locator('#search').fill(''), '11개 표시'],
    ['clear done', () => page.locator('#clear-done').click(), '완료 3개 비움'],
  ];
  for (const [what, act, want] of cases) {
    await act();
    assert.equal(await announced(page), want, what);
  }
  // The same words again are spoken again: the region's text changes.
  await page.locator('#search').fill('장보');
  const first = await page.locator('#announce').textContent();
  await page.locator('#search').fill('장보기');
  assert.notEqual(await page.locator('#announce').textContent(), first);
  assert.equal(await announced(page), '1개 표시');
  await page.locator('#search').fill('');

  // A failed save is announced when the status turns to a failure.
  await flush(page);
  await page.route('**/api/tasks', (r) => (r.request().method() === 'PUT' ? r.abort() : r.continue()));
  await cardById(page, 'm').focus();
  await page.keyboard.press('2');
  await page.clock.runFor(300);
  await until(async () => (await announced(page)).startsWith('저장 실패'), 5000, 'save failure announced');
  assert.ok(
    server.readData().tasks.some((x) => x.id === 'm' && x.pri === 1),
    'nothing was saved',
  );
});

test('Ctrl+Z and ⌘Z undo while the notice shows, and the notice stays while it is used', async (t) => {
  await t.test('Ctrl+Z after a click on 삭제 brings the task back and saves it', async (t) => {
    const { page, server } = await open(t);
    await cardButton(page, 'w', '삭제').click();
    await flush(page);
    assert.ok(!dataIds(server).includes('w'));
    await page.keyboard.press('Control+z');
    assert.deepEqual(await titles(page, 'todo'), [
      '보고서 쓰기',
      '장보기',
      '운동',
      '아주 긴 제목이 줄을 넘겨 여러 줄로 보이는지 확인하는 할 일',
    ]);
    assert.equal(await page.locator('#toast').isVisible(), false);
    await flush(page);
    assert.ok(dataIds(server).includes('w'));
  });
  await t.test('⌘Z works the same', async (t) => {
    const { page } = await open(t);
    await cardButton(page, 'w', '삭제').click();
    await page.keyboard.press('Meta+z');
    assert.equal(await cardById(page, 'w').count(), 1);
  });
  await t.test('Ctrl+Z does nothing once the notice is gone, or in a text field', async (t) => {
    const { page } = await open(t);
    await cardButton(page, 'w', '삭제').click();
    await page.locator('#add').focus();
    await page.keyboard.press('Control+z');
    assert.equal(await cardById(page, 'w').count(), 0, 'the field keeps Ctrl+Z for its own text');
    await flush(page);
    await page.clock.runFor(8100);
    assert.equal(await page.locator('#toast').isVisible(), false);
    await cardById(page, 'm').focus();
    await page.keyboard.press('Control+z');
    assert.equal(await cardById(page, 'w').count(), 0);
    await assertNoSave(page, 'an undo without the notice saves nothing');
  });
  await t.test('the notice stays while the pointer rests on it', async (t) => {
    const { page } = await open(t);
    await cardButton(page, 'w', '삭제').click();
    const box = await page.locator('#toast').boundingBox();
    await page.mouse.move(box.x + 10, box.y + box.height / 2);
    await page.clock.runFor(12000);
    assert.equal(await page.locator('#toast').isVisible(), true, 'still there while hovered');
    await page.mouse.move(10, 10);
    await page.clock.runFor(7900);
    assert.equal(await page.locator('#toast').isVisible(), true, 'its time starts again on leaving');
    await page.clock.runFor(200);
    assert.equal(await page.locator('#toast').isVisible(), false);
  });
  await t.test('the notice stays while the focus is in it', async (t) => {
    const { page } = await open(t);
    await cardById(page, 'w').focus();
    await page.keyboard.press('Delete');
    await page.clock.runFor(12000);
    assert.equal(await page.locator('#toast').isVisible(), true, 'still there while focused');
    await page.keyboard.press('Escape');
    assert.equal(await focused(page), 'card l');
    await page.clock.runFor(8100);
    assert.equal(await page.locator('#toast').isVisible(), false);
  });
});

test('Alt+ArrowUp and Alt+ArrowDown reorder a card within its column and save like a drop', async (t) => {
  const { page, server } = await open(t);
  await cardById(page, 'w').focus();
  await page.keyboard.press('Alt+ArrowUp');
  await frame(page);
  assert.deepEqual(await titles(page, 'todo'), [
    '보고서 쓰기',
    '운동',
    '장보기',
    '아주 긴 제목이 줄을 넘겨 여러 줄로 보이는지 확인하는 할 일',
  ]);
  assert.equal(await focused(page), 'card w');
  await flush(page);
  assert.deepEqual(dataIds(server), ['r', 'w', 'm', 'l', 'p', 'e', 'b', 'd1', 'd2', 'd3']);

  await page.keyboard.press('Alt+ArrowUp');
  await page.keyboard.press('Alt+ArrowUp'); // already first: nothing more
  await frame(page);
  assert.equal(await focused(page), 'card w');
  await flush(page);
  assert.deepEqual(dataIds(server).slice(0, 4), ['w', 'r', 'm', 'l']);
  await page.keyboard.press('Alt+ArrowUp');
  await assertNoSave(page, 'the first card goes no higher');

  await cardById(page, 'b').focus();
  await page.keyboard.press('Alt+ArrowDown');
  await assertNoSave(page, 'the last card goes no lower');
  await page.keyboard.press('Alt+ArrowUp');
  await flush(page);
  assert.deepEqual(dataIds(server).slice(4, 7), ['p', 'b', 'e']);
  assert.equal(dataById(server).b.status, 'doing');

  // The done column is ordered by completion: the keys say so and move nothing.
  await cardById(page, 'd2').focus();
  await page.keyboard.press('Alt+ArrowUp');
  assert.equal(await announced(page), '완료 열은 완료한 순서대로 놓여요');
  await assertNoSave(page, 'nothing moves in the done column');
});

test('a finger held on a card carries it to another column; a quick swipe moves nothing', async (t) => {
  const { page, server } = await open(t, { hasTouch: true });
  const title = await cardById(page, 'w').locator('.title').boundingBox();
  const from = { x: title.x + title.width / 2, y: title.y + title.height / 2 };
  const list = await page.locator('.col[data-status="doing"] .cards').boundingBox();

  // A finger that moves at once scrolls (down the column here; a sideways swipe would be the
  // browser's history gesture): no card is picked up.
  const before = await titles(page, 'todo');
  await touchDrag(page, from, { x: from.x, y: from.y + 80 }, { hold: 0 });
  assert.deepEqual(await titles(page, 'todo'), before, 'a swipe is no drag');
  await assertNoSave(page, 'a swipe saves nothing');

  await touchDrag(page, from, { x: list.x + list.width / 2, y: list.y + list.height - 20 });
  assert.deepEqual(await titles(page, 'doing'), ['발표 자료 만들기', '메일 답장', '책 읽기', '운동']);
  assert.equal(await page.locator('#board .dragging, #board .dragover').count(), 0);
  await flush(page);
  assert.equal(dataById(server).w.status, 'doing');
});

test('small controls answer a finger over at least 24 x 24 px', async (t) => {
  const { page } = await open(t);
  // Cards off screen skip layout until the browser's next frame has placed them; a finger can
  // only reach what has been drawn.
  await until(
    () =>
      page.evaluate(() => {
        const dot = document.querySelector('.card[data-id="r"] .pridot');
        const b = dot.getBoundingClientRect();
        return dot.contains(document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2));
      }),
    5000,
    'the card drawn',
  );
  const misses = await page.evaluate(() => {
    const card = document.querySelector('.card[data-id="r"]');
    const targets = [
      card.querySelector('.pridot'),
      card.querySelector('.meta .due'),
      card.querySelector('.meta [data-act="tag"]'),
      card.querySelector('.subtask input'),
      card.querySelector('.subtask [data-act="sub-edit"]'),
      card.querySelector('.subtask [data-act="sub-del"]'),
      ...card.querySelectorAll('.acts button'),
      document.querySelector('#tagbar .tagchip'),
      document.getElementById('clear-done'),
      document.getElementById('keys'),
    ];
    const out = [];
    for (const el of targets) {
      const b = el.getBoundingClientRect();
      const cx = b.left + b.width / 2;
      const cy = b.top + b.height / 2;
      for (const [dx, dy] of [
        [-11.5, 0],
        [11.5, 0],
        [0, -11.5],
        [0, 11.5],
      ]) {
        const hit = document.elementFromPoint(cx + dx, cy + dy);
        // A check box answers through the label around it.
        const ok = hit && (el.contains(hit) || (hit.contains(el) && hit.tagName === 'LABEL'));
        if (!ok)
          out.push(
            `${el.getAttribute('aria-label') || el.id || el.textContent} at ${dx},${dy}: ${hit && hit.outerHTML.slice(0, 60)}`,
          );
      }
    }
    return out;
  });
  assert.deepEqual(misses, []);
  // A press just off the check box still ticks it.
  const box = await page.getByRole('checkbox', { name: '초안 완료' }).boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2 + 11);
  assert.equal(await page.getByRole('checkbox', { name: '초안 완료' }).isChecked(), true);
});

test('the single-key shortcuts can be turned off, and the setting is kept', async (t) => {
  const { page } = await open(t);
  await page.locator('#hint').click();
  await page.keyboard.press('n');
  assert.equal(await focused(page), '#add');
  await page.keyboard.press('Escape');
  await page.locator('#keys').click();
  assert.equal(await page.locator('#keys').getAttribute('aria-checked'), 'false');
  assert.equal(await page.locator('#keystate').textContent(), ' 꺼짐');
  await page.locator('#hint').click();
  for (const key of ['n', '/']) {
    await page.keyboard.press(key);
    assert.notEqual(await focused(page), key === 'n' ? '#add' : '#search', key);
  }
  await page.reload();
  await until(async () => (await page.locator('#savestat').textContent()) !== '', 5000, 'reload');
  assert.equal(await page.locator('#keys').getAttribute('aria-checked'), 'false');
  await page.locator('#hint').click();
  await page.keyboard.press('/');
  assert.notEqual(await focused(page), '#search');
  await page.locator('#keys').click();
  await page.locator('#hint').click();
  await page.keyboard.press('/');
  assert.equal(await focused(page), '#search');
});

test('daily frictions', async (t) => {
  await t.test('quick-add date tokens: a weekday word through the add line', async (t) => {
    const { page } = await open(t);
    // The page's today is Tuesday 2026-03-10: a weekday never means today (the token table is
    // in tests/unit/js/parse.test.mjs).
    await page.locator('#add').fill('회의 준비 @금요일 #업무');
    await page.keyboard.press('Enter');
    const saved = (await flush(page)).tasks[0];
    assert.deepEqual([saved.title, saved.due, saved.tags], ['회의 준비', '2026-03-13', ['업무']]);
  });

  await t.test('a line without a title says so and keeps the text', async (t) => {
    const { page } = await open(t);
    await page.locator('#add').fill('#업무 !1 @내일');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#add').inputValue(), '#업무 !1 @내일');
    assert.equal(
      await page.locator('#toastmsg').textContent(),
      '제목이 필요해요 — 할 일 이름을 함께 적어 주세요',
    );
    assert.equal(await page.locator('#add').getAttribute('aria-invalid'), 'true');
    assert.equal(await focused(page), '#add');
    await assertNoSave(page, 'nothing added');
    await page.keyboard.press('Home');
    await page.keyboard.type('정리 ');
    assert.equal(await page.locator('#add').getAttribute('aria-invalid'), null, 'typing clears the mark');
    await page.keyboard.press('Enter');
    assert.equal((await flush(page)).tasks[0].title, '정리');
  });

  // [what, search text or tag chip, titles shown per column]
  const views = [
    ['"#" searches tags', { search: '#업무' }, { todo: ['보고서 쓰기'], doing: ['메일 답장'], done: [] }],
    ['"#" with part of a tag', { search: '#건' }, { todo: ['운동'], doing: [], done: [] }],
    ['plain text still finds titles', { search: '메일' }, { todo: [], doing: ['메일 답장'], done: [] }],
  ];
  for (const [what, view, want] of views) {
    await t.test(what, async (t) => {
      const { page } = await open(t);
      await page.locator('#search').fill(view.search);
      for (const [status, list] of Object.entries(want))
        assert.deepEqual(await titles(page, status), list, status);
    });
  }

  await t.test('a filter that hides everything says so in each empty column', async (t) => {
    const { page } = await open(t);
    await page.locator('#search').fill('없는 말');
    const notes = await page.locator('#board .cards > .empty').allTextContents();
    assert.deepEqual(notes, [
      '일치하는 할 일이 없어요',
      '일치하는 할 일이 없어요',
      '일치하는 할 일이 없어요',
    ]);
    await page.locator('#search').fill('');
    await page.locator('#tagbar .tagchip', { hasText: '#건강' }).click();
    assert.deepEqual(await page.locator('#board .cards > .empty').allTextContents(), [
      '일치하는 할 일이 없어요',
      '일치하는 할 일이 없어요',
    ]);
  });

  await t.test('done tasks show their due date plainly, never as overdue', async (t) => {
    const { page } = await open(t);
    const chip = cardById(page, 'd1').locator('.meta .due');
    assert.equal(await chip.textContent(), '03/04');
    assert.equal(await chip.getAttribute('class'), 'chip due');
    // The same date on an open task is overdue.
    assert.equal(await cardById(page, 'm').locator('.meta .due').textContent(), '6일 지남');
    await cardById(page, 'm').focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await cardById(page, 'm').locator('.meta .due').textContent(), '03/04');
  });
});

test('screenshots: light, dark and narrow, each with a focused card', async (t) => {
  for (const [name, opts] of [
    ['light', {}],
    ['dark', { colorScheme: 'dark' }],
    ['narrow', { viewport: { width: 400, height: 800 } }],
  ]) {
    const { page } = await open(t, opts);
    await cardById(page, 'w').focus();
    assert.equal(await focused(page), 'card w');
    await page.screenshot({ path: artifactPath(`a11y-${name}.png`) });
  }
});
