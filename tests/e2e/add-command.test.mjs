// `zelvo add` beside an open tab: the task goes through the running zelvo, and the tab shows it,
// with its chips, at its next poll.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { BIN, task } from './harness.mjs';
import { browserScenario, pollOnce, cards, footer, SAVED } from './watch-helpers.mjs';

const scenario = browserScenario();
const run = promisify(execFile);

scenario(
  'a task added from the terminal shows in an open tab at its next poll',
  { rev: 3, tasks: [task({ id: 'a', title: '있던 일' })] },
  async ({ server, open }) => {
    const page = await open();
    const { stdout } = await run(BIN, ['add', '-data', server.dataPath, '터미널에서', '#집', '!3']);
    assert.equal(stdout, '추가됨: 터미널에서 · #집 · 우선순위 높음\n');
    const doc = await pollOnce(page);
    assert.equal(doc.rev, 4);
    const shown = await cards(page, 'todo');
    assert.deepEqual(
      shown.map(([, title]) => title),
      ['터미널에서', '있던 일'],
    );
    assert.equal(shown[0][0], doc.tasks[0].id);
    const chips = await page.evaluate(() => {
      const c = document.querySelector('section.col[data-status="todo"] .cards > .card');
      return {
        tags: [...c.querySelectorAll('[data-act="tag"]')].map((e) => e.textContent),
        pri3: c.classList.contains('pri3'),
      };
    });
    assert.deepEqual(chips, { tags: ['#집'], pri3: true });
    assert.equal(await footer(page), SAVED);
  },
);
