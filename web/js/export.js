// The Markdown export of the board, downloaded as a file.
import { todayStr } from './dates.js';
import { markdownOf } from './export-text.js';
import { tasks } from './state.js';

export function exportMd() {
  const today = todayStr();
  const blob = new Blob([markdownOf(tasks, today)], { type: 'text/markdown' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = 'zelvo-' + today + '.md';
  document.body.appendChild(a);
  a.click();
  a.remove();
  URL.revokeObjectURL(url);
}
