// The Markdown export of the board.

function exportMd() {
  const names = { todo: '실행 전', doing: '실행 중', done: '완료' };
  const lines = ['# zelvo — ' + todayStr()];
  for (const status of STATUSES) {
    const list = tasks.filter((t) => t.status === status);
    if (!list.length) continue;
    lines.push('', '## ' + names[status], '');
    for (const t of list) {
      const parts = [text(t.title)];
      if (t.due) parts.push('(~' + text(t.due) + ')');
      if (t.tags.length) parts.push(t.tags.map((g) => '#' + text(g)).join(' '));
      if (t.pri) parts.push('!' + text(t.pri));
      lines.push('- [' + (status === 'done' ? 'x' : ' ') + '] ' + parts.join(' '));
      for (const s of t.subtasks) lines.push('  - [' + (s.done ? 'x' : ' ') + '] ' + text(s.title));
    }
  }
  const blob = new Blob([lines.join('\n') + '\n'], { type: 'text/markdown' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = 'zelvo-' + todayStr() + '.md';
  document.body.appendChild(a);
  a.click();
  a.remove();
  URL.revokeObjectURL(url);
}
