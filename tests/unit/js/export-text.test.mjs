// The Markdown text of the export (the downloaded file itself is tested in the browser).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { markdownOf } from '../../../web/js/export-text.js';

const task = (fields) => ({ status: 'todo', pri: 0, due: '', tags: [], subtasks: [], ...fields });

test('each stage with tasks, in list order, each task with its parts in order', () => {
  const cases = [
    ['an empty board is the title line alone', [], ['# zelvo — 2026-03-10']],
    [
      'done tasks only: one section with ticked boxes',
      [
        task({ title: 'Old done', status: 'done', due: '2026-03-02', subtasks: [{ title: 'left open' }] }),
        task({ title: 'New done', status: 'done', pri: 1 }),
      ],
      [
        '# zelvo — 2026-03-10',
        '',
        '## 완료',
        '',
        '- [x] Old done (~2026-03-02)',
        '  - [ ] left open',
        '- [x] New done !1',
      ],
    ],
    [
      'title, due, tags and priority in that order; an unknown stage is left out',
      [
        task({ title: 'Unknown stage', status: 'waiting' }),
        task({ title: 'Running', status: 'doing', pri: 3 }),
        task({
          title: '보고서 <쓰기> & *정리*',
          pri: 2,
          due: '2026-03-20',
          tags: ['업무', 'x'],
          subtasks: [
            { title: '초안', done: false },
            { title: '검토', done: true },
          ],
        }),
      ],
      [
        '# zelvo — 2026-03-10',
        '',
        '## 실행 전',
        '',
        '- [ ] 보고서 <쓰기> & *정리* (~2026-03-20) #업무 #x !2',
        '  - [ ] 초안',
        '  - [x] 검토',
        '',
        '## 실행 중',
        '',
        '- [ ] Running !3',
      ],
    ],
  ];
  for (const [name, tasks, lines] of cases) {
    assert.equal(markdownOf(tasks, '2026-03-10'), lines.join('\n') + '\n', name);
  }
});
