// The history dialog: the saved versions by day, one version against the board now with its
// restores, and the trash of the last 90 days (each drawn by a module of its own,
// history-versions.js, history-compare.js and history-trash.js; the restores are
// history-restore.js).
//
// The dialog counts as an open editor: the rows it shows, and what their "복원" does, are worked
// out against the board now, so the poll does not swap the board under it; it adopts once the
// dialog has closed. Changes that do reach the board while it is open (its own restores, their
// undo, a save conflict) redraw the open view.
import { $ } from './dom.js';
import { chooseVersion, renderChosen } from './history-compare.js';
import { hist, histPanel, historyOpen, panelFocus } from './history-panel.js';
import { fillTrash, loadTrash } from './history-trash.js';
import { loadVersions, renderVersions } from './history-versions.js';
import { editing, startEditing, stopEditing } from './state.js';

// The notice and the live region live outside the dialog, where a modal dialog makes everything
// inert and hidden from screen readers: while it is open they move into it, so that the undo of a
// restore can be reached and what happens is still heard.
function hostOverlays(inDialog) {
  const notice = $('#toast');
  const live = $('#announce');
  if (inDialog) $('#historydlg').append(notice, live);
  else $('#taskeditor').before(notice, live);
}

export function openHistory() {
  if (editing) return;
  startEditing('history', null);
  hist.versions = null;
  hist.chosen = null;
  hist.trash = null;
  hostOverlays(true);
  const dlg = $('#historydlg');
  if (typeof dlg.showModal === 'function') dlg.showModal();
  else dlg.setAttribute('open', '');
  selectTab('versions');
  $('#tab-versions').focus();
}

export function closeHistory() {
  const dlg = $('#historydlg');
  if (typeof dlg.close === 'function') dlg.close();
  else dlg.removeAttribute('open');
  if (!historyOpen()) return;
  hist.seq++;
  stopEditing(editing.editor);
  hostOverlays(false);
  $('#history').focus();
}

export function onHistoryCloseEvent() {
  if (!$('#historydlg').open && historyOpen()) closeHistory();
}

export function selectTab(tab) {
  hist.tab = tab;
  for (const [name, id] of [
    ['versions', '#tab-versions'],
    ['trash', '#tab-trash'],
  ]) {
    const on = name === tab;
    $(id).setAttribute('aria-selected', String(on));
    $(id).tabIndex = on ? 0 : -1;
    histPanel(name).hidden = !on;
  }
  if (tab === 'versions') loadVersions();
  else loadTrash();
}

// The tabs are one stop for Tab; the arrow keys, Home and End move between them.
export function onTabKey(e) {
  const order = ['versions', 'trash'];
  const i = order.indexOf(hist.tab);
  let next = null;
  if (e.key === 'ArrowRight' || e.key === 'ArrowDown') next = order[(i + 1) % order.length];
  else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') next = order[(i + order.length - 1) % order.length];
  else if (e.key === 'Home') next = order[0];
  else if (e.key === 'End') next = order[order.length - 1];
  if (!next) return;
  e.preventDefault();
  selectTab(next);
  $(next === 'trash' ? '#tab-trash' : '#tab-versions').focus();
}

// A click in the dialog that moves between its views: a version opened for comparison, or back
// to the list of versions.
export function onHistoryClick(e) {
  const btn = e.target instanceof Element ? e.target.closest('button') : null;
  if (!btn) return;
  if (btn._version) chooseVersion(btn._version);
  else if (btn.classList.contains('back') && hist.chosen) backToVersions();
}

function backToVersions() {
  const from = hist.chosen ? hist.chosen.rev : undefined;
  hist.chosen = null;
  renderVersions(from);
}

// The board changed while the dialog is open: the open view is drawn again against it.
export function refreshHistory() {
  if (!historyOpen()) return;
  if (hist.tab === 'versions' && hist.chosen) {
    renderChosen(panelFocus(histPanel('versions')));
  } else if (hist.tab === 'versions' && hist.versions) {
    const a = document.activeElement;
    renderVersions(a && a.dataset && a.dataset.rev !== undefined ? Number(a.dataset.rev) : undefined);
  } else if (hist.tab === 'trash' && hist.trash && $('#trash-list')) {
    fillTrash(panelFocus(histPanel('trash')));
  }
}
