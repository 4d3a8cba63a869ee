// Putting back what the history dialog shows: a deleted or changed task of a version, a whole
// version, a task from the trash, the board from before a merged conflict copy. Every restore is
// an ordinary change of the list, saved as a new revision, with the undo of a deletion: the
// notice's "되돌리기" (or Ctrl+Z while it shows) puts the board back as it was.
import { announce } from './announce.js';
import { getJson } from './api.js';
import { changed, noticeUndo } from './board.js';
import {
  mergedText,
  parseMerged,
  restoreBoard,
  restoreDeleted,
  restoreFields,
  restoreFromVersion,
} from './history-diff.js';
import { hist, historyFocusHome, historyOpen, versionName } from './history-panel.js';
import { closeHistory } from './history.js';
import { restoreTasks } from './model.js';
import { taskListOf } from './normalize.js';
import { tasks, setToastReturn } from './state.js';
import { hideToast, toast } from './toast.js';
import { isObject, quoted, text } from './values.js';

// The merged revision whose notice has been shown, so that each merge is announced once.
let mergedShown = null;

// A click in the dialog on a restore button (the rows of a version and of the trash, and the
// whole version's button carry what they restore in _restore).
export function onRestoreClick(e) {
  const btn = e.target instanceof Element ? e.target.closest('button') : null;
  const what = btn && btn._restore;
  if (!what) return;
  if (what.kind === 'deleted') restoreVersionTask(what.task);
  else if (what.kind === 'fields') restoreVersionFields(what.task);
  else if (what.kind === 'board') restoreWholeBoard();
  else if (what.kind === 'trash') {
    const entry = hist.trash.find((x) => isObject(x) && isObject(x.task) && text(x.task.id) === what.id);
    if (entry) restoreFromTrash(entry);
  }
}

function applyRestore(list, msg) {
  // Leaving the notice (Escape, or its undo) returns to where the restore was made.
  const back = { el: historyOpen() ? historyFocusHome() : 'history' };
  restoreTasks(list, back);
  changed();
  noticeUndo(msg);
  setToastReturn(back);
}

function restoreVersionTask(task) {
  const list = restoreFromVersion(tasks, hist.chosen.tasks, task.id);
  if (!list) announce('이미 보드에 있어요: ' + quoted(task));
  else applyRestore(list, quoted(task) + ' 복원됨');
}

function restoreVersionFields(older) {
  const list = restoreFields(tasks, older);
  if (!list) announce('이미 그 버전과 같아요: ' + quoted(older));
  else applyRestore(list, quoted(older) + ' 복원됨');
}

// The whole board as it was: the dialog closes on the board it brought back, with the undo on
// the notice.
function restoreWholeBoard() {
  const v = hist.chosen;
  closeHistory();
  applyRestore(restoreBoard(v.tasks), versionName(v) + ' 시점으로 되돌렸어요');
}

function restoreFromTrash(entry) {
  const [task] = taskListOf({ tasks: [JSON.parse(JSON.stringify(entry.task))] });
  const list = task ? restoreDeleted(tasks, task, entry.after) : null;
  if (!list) announce('이미 보드에 있어요: ' + quoted(entry.task));
  else applyRestore(list, quoted(task) + ' 복원됨');
}

// ---- a merged conflict copy -------------------------------------------------------------------

// The poll adopted a document: when the server says it is the merge of another device's conflict
// copy, the notice says so once, with the way back to the version before the merge.
export function noticeMerge(header, adoptedRev) {
  const m = parseMerged(header);
  if (!m || m.rev !== adoptedRev || m.rev === mergedShown) return;
  mergedShown = m.rev;
  toast(mergedText(m), '되돌리기', () => undoMerge(m));
}

async function undoMerge(m) {
  hideToast();
  let doc;
  try {
    doc = await getJson('/api/history/' + encodeURIComponent(String(m.before)));
  } catch (e) {
    toast('합치기 전 버전을 불러오지 못했어요');
    return;
  }
  applyRestore(taskListOf(doc), '충돌 사본을 합치기 전으로 되돌렸어요');
}
