// The import dialog: a file chosen with the picker or dropped on the page is read, and what it
// would add is shown before anything changes: how many tasks go to which stage, the first of
// them as they will be, and what is skipped and why. Only "가져오기" changes the board.
//
// The dialog counts as an open editor, like the history dialog: the duplicates are worked out
// against the board now, so the poll does not swap the board under the preview.
import { announce } from './announce.js';
import { dueLabel } from './dates.js';
import { $, el } from './dom.js';
import {
  FORMAT_NAMES,
  ImportError,
  MAX_IMPORT_BYTES,
  SAVE_LIMIT_BYTES,
  decodeText,
  planImport,
  previewLine,
  readImport,
  saveBytes,
  skipGroups,
  tasksToAdd,
} from './import.js';
import { changed, noticeUndo } from './board.js';
import { importTasks } from './model.js';
import { editing, rev, setToastReturn, startEditing, stopEditing, tasks } from './state.js';
import { STATUS_NAMES } from './values.js';

// The rows of the preview table, and of each reason's list of skipped items.
const PREVIEW_ROWS = 5;
const SKIPPED_SHOWN = 20;

const imp = {
  // The plan of the file read last, or null while there is none to import.
  plan: null,
  name: '',
  // Each file read takes the next number; a read that finishes after a newer one began, or after
  // the dialog closed, is dropped.
  seq: 0,
};

function importOpen() {
  return !!editing && editing.kind === 'import';
}

function megabytes(n) {
  return (n / (1024 * 1024)).toFixed(1) + ' MB';
}

// The page's one live region stands outside the dialog, where a modal dialog makes everything
// inert and unheard: while it is open it moves into it, so that the dialog's messages and counts
// are heard.
function hostAnnouncements(inDialog) {
  const live = $('#announce');
  if (inDialog) $('#importdlg').append(live);
  else $('#toast').after(live);
}

export function openImport() {
  if (editing) return false;
  startEditing('import', null);
  hostAnnouncements(true);
  imp.plan = null;
  imp.seq++;
  $('#import-file').value = '';
  showMessage('');
  drawPlan();
  const dlg = $('#importdlg');
  if (typeof dlg.showModal === 'function') dlg.showModal();
  else dlg.setAttribute('open', '');
  $('#import-file').focus();
  return true;
}

export function closeImport() {
  const dlg = $('#importdlg');
  if (typeof dlg.close === 'function') dlg.close();
  else dlg.removeAttribute('open');
  if (!importOpen()) return;
  imp.seq++;
  imp.plan = null;
  stopEditing(editing.editor);
  hostAnnouncements(false);
  $('#import').focus();
}

function onImportCloseEvent() {
  if (!$('#importdlg').open && importOpen()) closeImport();
}

// The dialog's line for what went wrong, also spoken; empty clears it.
function showMessage(msg) {
  const box = $('#import-msg');
  box.textContent = msg;
  box.hidden = !msg;
  if (msg) announce(msg);
}

// Reads `file` into a plan and shows it; a file too large, of no known format or broken leaves
// the board as it is and says why.
export async function loadFile(file) {
  if (!importOpen()) return;
  const seq = ++imp.seq;
  imp.plan = null;
  drawPlan();
  if (file.size > MAX_IMPORT_BYTES) {
    showMessage(
      "'" + file.name + "'은(는) " + megabytes(file.size) + '예요. 10 MB보다 큰 파일은 가져오지 않아요.',
    );
    return;
  }
  showMessage('');
  $('#import-status').textContent = "'" + file.name + "' 읽는 중…";
  let plan;
  try {
    const source = decodeText(new Uint8Array(await file.arrayBuffer()));
    if (seq !== imp.seq) return;
    plan = planImport(readImport(file.name, source), tasks);
  } catch (e) {
    if (seq !== imp.seq) return;
    $('#import-status').textContent = '';
    showMessage(e instanceof ImportError ? e.message : "'" + file.name + "'을(를) 읽지 못했어요.");
    return;
  }
  imp.plan = plan;
  imp.name = file.name;
  $('#import-keepdup').checked = false;
  drawPlan();
}

function cell(row, txt) {
  row.append(el('td', '', txt));
}

function previewTable(list) {
  const table = el('table', 'importrows');
  const caption = el(
    'caption',
    '',
    list.length > PREVIEW_ROWS ? '처음 ' + PREVIEW_ROWS + '개 (모두 ' + list.length + '개)' : '가져올 할 일',
  );
  const head = el('tr');
  for (const h of ['단계', '제목', '마감', '태그', '우선순위', '하위 작업']) {
    const th = el('th', '', h);
    th.scope = 'col';
    head.append(th);
  }
  table.append(caption, el('thead'), el('tbody'));
  table.tHead.append(head);
  for (const t of list.slice(0, PREVIEW_ROWS)) {
    const tr = el('tr');
    cell(tr, STATUS_NAMES[t.status]);
    cell(tr, t.title);
    cell(tr, t.due ? (t.status === 'done' ? t.due : dueLabel(t.due).text) : '');
    cell(tr, t.tags.map((g) => '#' + g).join(' '));
    cell(tr, t.pri ? '!' + t.pri : '');
    const done = t.subtasks.filter((s) => s.done).length;
    cell(tr, t.subtasks.length ? done + '/' + t.subtasks.length : '');
    table.tBodies[0].append(tr);
  }
  return table;
}

function skipList(groups) {
  const box = el('div', 'importskips');
  box.append(el('h3', '', '건너뛰는 항목'));
  for (const g of groups) {
    const p = el('p', 'importreason', g.text + ' ' + g.items.length + '개');
    const ul = el('ul');
    for (const s of g.items.slice(0, SKIPPED_SHOWN)) {
      const what = s.title ? "'" + s.title + "'" : '(제목 없음)';
      ul.append(el('li', '', s.where + ': ' + what + (s.detail ? ' — ' + s.detail : '')));
    }
    if (g.items.length > SKIPPED_SHOWN)
      ul.append(el('li', '', '… 외 ' + (g.items.length - SKIPPED_SHOWN) + '개'));
    box.append(p, ul);
  }
  return box;
}

// Draws the plan: the count line, the first tasks, the skipped items, the choice to keep the
// duplicates; without a plan, an empty preview and no import.
function drawPlan() {
  const plan = imp.plan;
  const keep = $('#import-keepdup').checked;
  const preview = $('#import-preview');
  const go = $('#import-go');
  const dupes = plan ? plan.entries.filter((e) => e.duplicate).length : 0;
  $('#import-dupbox').hidden = dupes === 0;
  $('#import-dupcount').textContent = dupes ? ' (' + dupes + '개)' : '';
  if (!plan) {
    preview.replaceChildren();
    $('#import-status').textContent = '';
    go.disabled = true;
    return;
  }
  const list = tasksToAdd(plan, keep);
  const groups = skipGroups(plan, keep);
  const summary = list.length ? previewLine(list) : '가져올 할 일이 없어요';
  const parts = [el('p', 'importformat', "'" + imp.name + "' · " + FORMAT_NAMES[plan.format])];
  if (list.length) parts.push(previewTable(list));
  if (groups.length) parts.push(skipList(groups));
  preview.replaceChildren(...parts);
  const line =
    summary + (groups.length ? ' · 건너뜀 ' + groups.reduce((n, g) => n + g.items.length, 0) + '개' : '');
  $('#import-status').textContent = line;
  announce(line);
  const tooLarge = list.length > 0 && saveBytes(rev, [...list, ...tasks]) > SAVE_LIMIT_BYTES;
  if (tooLarge) showMessage('이만큼 가져오면 보드가 8 MB를 넘어 저장되지 않아요. 파일을 나눠서 가져오세요.');
  else showMessage('');
  go.disabled = list.length === 0 || tooLarge;
}

function runImport() {
  const plan = imp.plan;
  if (!plan || !importOpen()) return;
  const list = tasksToAdd(plan, $('#import-keepdup').checked);
  if (!list.length || saveBytes(rev, [...list, ...tasks]) > SAVE_LIMIT_BYTES) return;
  closeImport();
  const say = importTasks(list);
  changed();
  noticeUndo(say);
  setToastReturn({ el: 'import' });
}

// A file dragged over the page: the browser would open it in place of the board.
function carriesFiles(e) {
  return !!e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files');
}

function onFileDragOver(e) {
  if (!carriesFiles(e)) return;
  // Only the page's own handling: the card lists would take it for a card being dragged.
  e.preventDefault();
  e.stopPropagation();
  e.dataTransfer.dropEffect = editing && !importOpen() ? 'none' : 'copy';
}

function onFileDrop(e) {
  if (!carriesFiles(e)) return;
  e.preventDefault();
  e.stopPropagation();
  const file = e.dataTransfer.files && e.dataTransfer.files[0];
  if (!file) return;
  if (!importOpen() && !openImport()) {
    announce('다른 편집을 마친 뒤에 가져올 수 있어요');
    return;
  }
  loadFile(file);
}

export function bindImport() {
  $('#import').addEventListener('click', openImport);
  $('#import-file').addEventListener('change', (e) => {
    const file = e.target.files && e.target.files[0];
    if (file) loadFile(file);
  });
  $('#import-keepdup').addEventListener('change', drawPlan);
  $('#import-go').addEventListener('click', runImport);
  $('#import-cancel').addEventListener('click', closeImport);
  $('#importdlg').addEventListener('close', onImportCloseEvent);
  $('#importdlg').addEventListener('cancel', (e) => {
    e.preventDefault();
    closeImport();
  });
  // In the capture phase, ahead of the card lists' own drag handlers.
  document.addEventListener('dragover', onFileDragOver, true);
  document.addEventListener('drop', onFileDrop, true);
}
