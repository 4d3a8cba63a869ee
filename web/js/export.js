// The export dialog: the board as a Markdown checklist, as todo.txt, or as its JSON document,
// each downloaded as a file. Every one of them reads back in through the import.
import { todayStr } from './dates.js';
import { $ } from './dom.js';
import { documentText, markdownOf } from './export-text.js';
import { todoTxtOf } from './import-todotxt.js';
import { rev, tasks } from './state.js';

function download(content, type, name) {
  const blob = new Blob([content], { type });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  URL.revokeObjectURL(url);
}

export function exportMd() {
  const today = todayStr();
  download(markdownOf(tasks, today), 'text/markdown', 'zelvo-' + today + '.md');
}

export function exportTodoTxt() {
  download(todoTxtOf(tasks), 'text/plain', 'zelvo-' + todayStr() + '-todo.txt');
}

export function exportJson() {
  download(documentText(rev, tasks), 'application/json', 'zelvo-' + todayStr() + '.json');
}

export function openExport() {
  const dlg = $('#exportdlg');
  if (dlg.open) return;
  dlg.showModal();
  $('#export-md').focus();
}

export function closeExport() {
  const dlg = $('#exportdlg');
  if (dlg.open) dlg.close();
  $('#export').focus();
}

export function bindExport() {
  $('#export').addEventListener('click', openExport);
  for (const [id, fn] of [
    ['#export-md', exportMd],
    ['#export-todotxt', exportTodoTxt],
    ['#export-json', exportJson],
  ]) {
    $(id).addEventListener('click', () => {
      fn();
      closeExport();
    });
  }
  $('#export-close').addEventListener('click', closeExport);
  $('#exportdlg').addEventListener('cancel', (e) => {
    e.preventDefault();
    closeExport();
  });
}
