// The Markdown text of the board's export: a heading with the day, then each stage that holds
// tasks, its tasks as checklist items with their due date, tags and priority, and their subtasks.
import { STATUSES, STATUS_NAMES, text } from './values.js';

export function markdownOf(tasks, today) {
  const lines = ['# zelvo — ' + today];
  for (const status of STATUSES) {
    const list = tasks.filter((t) => t.status === status);
    if (!list.length) continue;
    lines.push('', '## ' + STATUS_NAMES[status], '');
    for (const t of list) {
      const parts = [text(t.title)];
      if (t.due) parts.push('(~' + text(t.due) + ')');
      if (t.tags.length) parts.push(t.tags.map((g) => '#' + text(g)).join(' '));
      if (t.pri) parts.push('!' + text(t.pri));
      lines.push('- [' + (status === 'done' ? 'x' : ' ') + '] ' + parts.join(' '));
      for (const s of t.subtasks) lines.push('  - [' + (s.done ? 'x' : ' ') + '] ' + text(s.title));
    }
  }
  return lines.join('\n') + '\n';
}

// The board's JSON document as the server keeps it, indented for people who open the file.
export function documentText(rev, tasks) {
  return JSON.stringify({ rev, tasks }, null, 2) + '\n';
}
