// Wiring of the page's controls and start-up: the entry of the bundle.
import { flushSave, redraw, tick } from './board.js';
import { bindColumnTabs } from './columns.js';
import { $, cols } from './dom.js';
import { bindPointerDrag, onCardDragStart, onListDragOver, onListDrop } from './dnd.js';
import { closeEditor, onEditorCloseEvent, removeDuePickers, saveEditor } from './editors.js';
import { bindExport } from './export.js';
import { onAddressFragment } from './fragment.js';
import { noticeMerge, onRestoreClick } from './history-restore.js';
import {
  closeHistory,
  onHistoryClick,
  onHistoryCloseEvent,
  onTabKey,
  openHistory,
  selectTab,
} from './history.js';
import { bindImport } from './import-dialog.js';
import {
  activateRoleButton,
  onAddTask,
  onClearDone,
  onGlobalKey,
  onListChange,
  onListClick,
  onListDblClick,
  onListKey,
  onTagbarClick,
  search,
} from './input.js';
import { bindLan } from './lan.js';
import { bindMenu } from './menu.js';
import { CORRUPT } from './served.js';
import { dirty } from './state.js';
import { adopt, apiGet } from './sync.js';
import { applyShortcuts, applyTheme, nextTheme, toggleShortcuts } from './theme.js';
import { bindToast, toast } from './toast.js';

// What the browser tests reach into the page for: the bundle puts these on `window.zelvo`.
export { dirty, findTask } from './state.js';
export { poll } from './sync.js';
export { hideToast, toast } from './toast.js';

$('#addbtn').addEventListener('click', onAddTask);
$('#add').addEventListener('keydown', (e) => {
  if (e.key === 'Enter') onAddTask();
});
$('#search').addEventListener('input', (e) => search(e.target.value));
$('#add').addEventListener('input', (e) => e.target.removeAttribute('aria-invalid'));
$('#tagbar').addEventListener('click', onTagbarClick);
$('#tagbar').addEventListener('keydown', activateRoleButton);
$('#keys').addEventListener('click', toggleShortcuts);
bindToast();
bindLan();
bindPointerDrag();
bindExport();
bindImport();
$('#history').addEventListener('click', openHistory);
$('#history-close').addEventListener('click', closeHistory);
$('#historydlg').addEventListener('close', onHistoryCloseEvent);
$('#historydlg').addEventListener('cancel', (e) => {
  e.preventDefault();
  closeHistory();
});
$('#tab-versions').addEventListener('click', () => selectTab('versions'));
$('#tab-trash').addEventListener('click', () => selectTab('trash'));
$('#history-tabs').addEventListener('keydown', onTabKey);
$('#historydlg').addEventListener('click', onHistoryClick);
$('#historydlg').addEventListener('click', onRestoreClick);
$('#theme').addEventListener('click', nextTheme);
$('#clear-done').addEventListener('click', onClearDone);
$('#editform').addEventListener('submit', saveEditor);
$('#edit-cancel').addEventListener('click', closeEditor);
$('#taskeditor').addEventListener('close', onEditorCloseEvent);
$('#taskeditor').addEventListener('cancel', (e) => {
  e.preventDefault();
  closeEditor();
});
for (const col of cols) {
  const wrap = col.cards;
  wrap.addEventListener('click', onListClick);
  wrap.addEventListener('dblclick', onListDblClick);
  wrap.addEventListener('change', onListChange);
  wrap.addEventListener('keydown', onListKey);
  wrap.addEventListener('dragstart', onCardDragStart);
  wrap.addEventListener('dragover', (e) => onListDragOver(e, wrap));
  wrap.addEventListener('dragleave', () => wrap.classList.remove('dragover'));
  wrap.addEventListener('drop', (e) => onListDrop(e, wrap));
}
bindColumnTabs({ onDragOver: onListDragOver, onDrop: onListDrop });
bindMenu();
document.addEventListener('keydown', onGlobalKey);
// A due picker dismissed without a choice leaves its hidden input behind: the next pointer or
// key action anywhere else removes it.
for (const type of ['pointerdown', 'keydown']) {
  document.addEventListener(
    type,
    (e) => {
      const target = e.target;
      removeDuePickers(target && target.classList && target.classList.contains('due-picker') ? target : null);
    },
    true,
  );
}
applyTheme();
applyShortcuts();
// A change still waiting for its save delay is sent as the page goes out of sight or away, and
// closing the tab with unconfirmed changes asks first.
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') flushSave();
});
window.addEventListener('pagehide', flushSave);
window.addEventListener('beforeunload', (e) => {
  if (!dirty) return;
  e.preventDefault();
  e.returnValue = true;
});

window.addEventListener('hashchange', onAddressFragment);
onAddressFragment();

// Each tick of the poll is also the server's sign of life; a document it adopts may be the merge
// of another device's conflict copy, which the notice tells.
setInterval(async () => {
  const adopted = await tick();
  if (adopted) noticeMerge(adopted.headers.get('Zelvo-Merged'), adopted.doc.rev);
}, 3000);
apiGet()
  .then((doc) => {
    adopt(doc);
    redraw();
    setTimeout(() => document.body.classList.add('ready'), 700);
  })
  .catch(() => toast('서버 연결 실패'));
if (CORRUPT) toast(CORRUPT);
