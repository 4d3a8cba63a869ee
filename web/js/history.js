// The history dialog: the saved versions by day, one version against the board now with its
// restores, and the trash of the last 90 days; and the notice of a merged conflict copy.
//
// The dialog counts as an open editor: the rows it shows, and what their "복원" does, are worked
// out against the board now, so the poll does not swap the board under it; it adopts once the
// dialog has closed. Changes that do reach the board while it is open (its own restores, their
// undo, a save conflict) redraw the open view.
import { announce } from './announce.js';
import { $, el } from './dom.js';
import {
  countsText,
  diffCounts,
  diffTasks,
  formatValue,
  groupByDay,
  mergedText,
  parseMerged,
  restoreBoard,
  restoreDeleted,
  restoreFields,
  restoreFromVersion,
  shownFields,
  stillDeleted,
  timeLabel,
  whenLabel,
} from './history-diff.js';
import { restoreTasks } from './model.js';
import { taskListOf } from './normalize.js';
import { editing, rev, startEditing, stopEditing, tasks } from './state.js';
import { hideToast, toast } from './toast.js';
import { isObject, quoted, text } from './values.js';

const hist = {
  tab: 'versions',
  // The versions as the server listed them, or null before they arrive, and how many show.
  versions: null,
  versionsLimit: 0,
  // The version being compared: { rev, time, tasks } (tasks normalised like an adopted list).
  chosen: null,
  // The trash as the server listed it, or null before it arrives, and how many of its rows show.
  trash: null,
  trashLimit: 0,
  // Each request made for the dialog carries the next number; an answer whose number is no
  // longer the latest (the dialog closed, or another view was asked for) is dropped.
  seq: 0,
};
// The rows a list shows at first, and (twice as many) with each "더 보기": the versions and the
// trash of a long history come in one request, but are drawn as they are asked for.
const PAGE = 100;
// The merged revision whose notice has been shown, so that each merge is announced once.
let mergedShown = null;

function historyOpen() {
  return !!editing && editing.kind === 'history';
}

function histPanel(tab) {
  return $(tab === 'trash' ? '#history-trash' : '#history-versions');
}

async function fetchJson(path) {
  const res = await fetch(path, { cache: 'no-store' });
  const body = await res.json();
  if (!res.ok) throw new Error(isObject(body) && body.error ? body.error : String(res.status));
  return body;
}

// ---- the dialog -------------------------------------------------------------------------------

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

// Shows a line of text in a panel ("불러오는 중…", a failure with its retry). When the panel had
// the focus, the line (or its retry) takes it, rather than the page.
function panelNote(panel, msg, retry) {
  const had = panel.contains(document.activeElement);
  const p = el('p', 'histnote', msg);
  panel.replaceChildren(p);
  let target = p;
  if (retry) {
    target = el('button', '', '다시 시도');
    target.type = 'button';
    target.addEventListener('click', retry);
    p.append(' ', target);
  }
  if (had) {
    if (target === p) p.tabIndex = -1;
    target.focus();
  }
}

async function loadInto(panel, path, done, retry) {
  const seq = ++hist.seq;
  panelNote(panel, '불러오는 중…');
  let body;
  try {
    body = await fetchJson(path);
  } catch (e) {
    if (seq === hist.seq && historyOpen()) {
      panelNote(panel, '기록을 불러오지 못했어요', retry);
      announce('기록을 불러오지 못했어요');
    }
    return;
  }
  if (seq !== hist.seq || !historyOpen()) return;
  const had = panel.contains(document.activeElement);
  done(body);
  // The note that held the focus is gone: it goes to the first control of what replaced it.
  if (had && !panel.contains(document.activeElement)) {
    const first = panel.querySelector('button:not([hidden]), input:not([hidden])');
    (first || $(hist.tab === 'trash' ? '#tab-trash' : '#tab-versions')).focus();
  }
}

// ---- the versions -----------------------------------------------------------------------------

function loadVersions() {
  hist.chosen = null;
  loadInto(
    histPanel('versions'),
    '/api/history',
    (body) => {
      hist.versions = Array.isArray(body.versions) ? body.versions.filter(isObject) : [];
      hist.versionsLimit = PAGE;
      renderVersions();
      announce('저장된 버전 ' + hist.versions.length + '개');
    },
    loadVersions,
  );
}

// The versions, newest first, a page at a time. `focusRev` names the version whose button takes
// the focus (the one just left, or the first of a page just shown).
function renderVersions(focusRev) {
  const panel = histPanel('versions');
  const all = hist.versions || [];
  if (all.length === 0) {
    panelNote(panel, '아직 저장된 버전이 없어요');
    return;
  }
  const at = focusRev === undefined ? -1 : all.findIndex((v) => v.rev === focusRev);
  hist.versionsLimit = Math.max(hist.versionsLimit, at + 1);
  const list = all.slice(0, hist.versionsLimit);
  const frag = document.createDocumentFragment();
  for (const group of groupByDay(list, new Date())) {
    const ul = el('ul');
    for (const v of group.versions) {
      const btn = el('button', 'histver');
      btn.type = 'button';
      btn.dataset.rev = String(v.rev);
      btn.append(el('span', 'when', timeLabel(v.time) || '—'));
      btn.append(el('span', 'count', '할 일 ' + (Number.isInteger(v.tasks) ? v.tasks : '?') + '개'));
      btn.append(el('span', 'diff', countsText(v)));
      if (v.rev === rev) btn.append(el('span', 'badge', '현재'));
      btn.addEventListener('click', () => chooseVersion(v));
      const li = el('li');
      li.append(btn);
      ul.append(li);
    }
    frag.append(el('h3', '', group.heading), ul);
  }
  if (all.length > list.length) {
    const more = el('button', 'more', '더 보기 (' + (all.length - list.length) + '개 남음)');
    more.type = 'button';
    more.addEventListener('click', () => {
      hist.versionsLimit += PAGE * 2;
      renderVersions(all[list.length].rev);
    });
    frag.append(more);
  }
  panel.replaceChildren(frag);
  if (focusRev !== undefined) {
    const btn = panel.querySelector('.histver[data-rev="' + CSS.escape(String(focusRev)) + '"]');
    if (btn) btn.focus();
  }
}

function versionName(v) {
  return whenLabel(v.time, new Date()) || '시각을 모르는';
}

function chooseVersion(v) {
  loadInto(
    histPanel('versions'),
    '/api/history/' + encodeURIComponent(String(v.rev)),
    (doc) => {
      const limits = { deleted: PAGE, changed: PAGE, added: PAGE };
      hist.chosen = { rev: v.rev, time: v.time, tasks: taskListOf(doc), limits };
      renderChosen({ heading: true });
    },
    () => chooseVersion(v),
  );
}

function backToVersions() {
  const from = hist.chosen ? hist.chosen.rev : undefined;
  hist.chosen = null;
  renderVersions(from);
}

function restoreButton(t, action) {
  const btn = el('button', '', '복원');
  btn.type = 'button';
  btn.dataset.id = text(t.id);
  btn.setAttribute('aria-label', quoted(t) + ' 복원');
  btn.addEventListener('click', action);
  return btn;
}

// One kind of difference: its heading with the count, and the rows `row` makes of the first
// items (as many as its limit; "더 보기" shows more).
function rowSection(frag, key, heading, items, row) {
  if (items.length === 0) return;
  const limit = hist.chosen.limits[key];
  const ul = el('ul');
  for (const item of items.slice(0, limit)) ul.append(row(item));
  frag.append(el('h3', '', heading + ' · ' + items.length), ul);
  if (items.length <= limit) return;
  const more = el('button', 'more', '더 보기 (' + (items.length - limit) + '개 남음)');
  more.type = 'button';
  more.id = 'more-' + key;
  more.addEventListener('click', () => {
    hist.chosen.limits[key] += PAGE * 2;
    renderChosen(panelFocus(histPanel('versions')));
    // The focus goes on to the first of the rows just shown, when it has a button.
    const row = histPanel('versions').querySelectorAll('.histrow.' + key)[limit];
    const next = row && row.querySelector('button');
    if (next) next.focus();
  });
  frag.append(more);
}

// The chosen version against the board now. `keep` says where the focus goes afterwards: the
// heading (just opened), or back to the row it was on (a redraw after a change).
function renderChosen(keep) {
  const panel = histPanel('versions');
  const v = hist.chosen;
  const diff = diffTasks(v.tasks, tasks);
  const frag = document.createDocumentFragment();

  const head = el('div', 'histhead');
  const back = el('button', 'back', '← 버전 목록');
  back.type = 'button';
  back.addEventListener('click', backToVersions);
  const h = el('h3', '', versionName(v) + ' 버전');
  h.id = 'history-version-heading';
  h.tabIndex = -1;
  head.append(back, h);
  const same = diff.added.length + diff.deleted.length + diff.changed.length === 0;
  if (!same) {
    const whole = el('button', 'primary', '이 시점으로 되돌리기');
    whole.type = 'button';
    whole.id = 'history-restore-all';
    whole.addEventListener('click', restoreWholeBoard);
    head.append(whole);
  }
  frag.append(head);
  const summary = same ? '지금 보드와 같아요' : '이 버전 이후: ' + countsText(diffCounts(diff));
  frag.append(el('p', 'histnote', summary));
  if (keep.heading) announce(h.textContent + ', ' + summary);

  rowSection(frag, 'deleted', '삭제됨', diff.deleted, ({ task }) => {
    const li = el('li', 'histrow deleted');
    li.append(el('span', 'rtitle', text(task.title)));
    li.append(restoreButton(task, () => restoreVersionTask(task)));
    li.append(el('span', 'rmeta', '삭제됨 · ' + formatValue('status', task.status)));
    return li;
  });
  rowSection(frag, 'changed', '변경됨', diff.changed, (change) => {
    const li = el('li', 'histrow changed');
    li.append(el('span', 'rtitle', text(change.after.title)));
    li.append(restoreButton(change.after, () => restoreVersionFields(change.before)));
    const fields = el('ul', 'fields');
    for (const f of shownFields(change)) {
      const line = el('li');
      line.append(
        el('b', '', f.label),
        ' ' + f.from + ' → ' + f.to + (f.summary ? ' (' + f.summary + ')' : ''),
      );
      fields.append(line);
    }
    li.append(fields);
    return li;
  });
  rowSection(frag, 'added', '추가됨', diff.added, (t) => {
    const li = el('li', 'histrow added');
    li.append(el('span', 'rtitle', text(t.title)));
    li.append(el('span', 'rmeta', '이 버전 이후에 추가됨'));
    return li;
  });

  const focusAfter = keep.heading ? null : keep;
  panel.replaceChildren(frag);
  panel.scrollTop = keep.scroll || 0;
  if (keep.heading) h.focus();
  else if (focusAfter) refocus(panel, focusAfter, h);
}

// Where the focus is in a panel, to be found again after it is redrawn: a row's button by its
// task id and place, or a control by its id.
function panelFocus(panel) {
  const a = document.activeElement;
  if (!a || !panel.contains(a)) return { scroll: panel.scrollTop };
  const buttons = Array.from(panel.querySelectorAll('button[data-id]'));
  return { id: a.dataset.id, elId: a.id, index: buttons.indexOf(a), scroll: panel.scrollTop };
}

// After a redraw: the same control if it is still there, else the row button that took the place
// of the one that went (the next one, or the last), else `fallback`.
function refocus(panel, where, fallback) {
  if (where.elId) {
    const same = document.getElementById(where.elId);
    if (same && panel.contains(same) && same.getClientRects().length) return same.focus();
  }
  const buttons = Array.from(panel.querySelectorAll('button[data-id]'));
  if (where.id !== undefined) {
    const same = buttons.find((b) => b.dataset.id === where.id);
    if (same) return same.focus();
  }
  if (where.index >= 0 && buttons.length) return buttons[Math.min(where.index, buttons.length - 1)].focus();
  if (where.index >= 0 || where.elId) fallback.focus();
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

// ---- restoring --------------------------------------------------------------------------------

// Every restore is an ordinary change of the list, saved as a new revision, with the undo of a
// deletion: the notice's "되돌리기" (or Ctrl+Z while it shows) puts the board back as it was.
function applyRestore(list, msg) {
  // Leaving the notice (Escape, or its undo) returns to where the restore was made.
  restoreTasks(list, msg, { el: historyOpen() ? historyFocusHome() : 'history' });
}

// The dialog's place for the focus when the control that had it is gone.
function historyFocusHome() {
  if (hist.tab === 'trash') return 'tab-trash';
  return hist.chosen ? 'history-version-heading' : 'tab-versions';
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

// ---- the trash --------------------------------------------------------------------------------

function loadTrash() {
  loadInto(
    histPanel('trash'),
    '/api/history/deleted',
    (body) => {
      hist.trash = isObject(body) && Array.isArray(body.tasks) ? body.tasks : [];
      hist.trashLimit = PAGE;
      buildTrash();
      fillTrash({});
      announce($('#trash-note').textContent);
    },
    loadTrash,
  );
}

// A year of deletions can be thousands of entries: the panel shows the latest ones a page at a
// time, with a search over all of them, so that it opens at once whatever their number.

// The trash panel's lasting parts: the count, the search field, the list and "더 보기". Only the
// list's rows and the texts change as the board or the search does.
function buildTrash() {
  const note = el('p', 'histnote');
  note.id = 'trash-note';
  const search = el('input');
  search.type = 'search';
  search.id = 'trash-search';
  search.autocomplete = 'off';
  search.placeholder = '삭제된 할 일 검색';
  search.setAttribute('aria-label', '삭제된 할 일 검색');
  search.addEventListener('input', () => {
    hist.trashLimit = PAGE;
    fillTrash({});
  });
  const list = el('ul');
  list.id = 'trash-list';
  list.addEventListener('click', (e) => {
    const btn = e.target.closest('button[data-id]');
    const entry =
      btn && hist.trash.find((x) => isObject(x) && isObject(x.task) && text(x.task.id) === btn.dataset.id);
    if (entry) restoreFromTrash(entry);
  });
  const more = el('button', 'more');
  more.type = 'button';
  more.id = 'trash-more';
  more.addEventListener('click', showMoreTrash);
  histPanel('trash').replaceChildren(note, search, list, more);
}

function trashEntries() {
  const words = $('#trash-search').value.trim().toLocaleLowerCase();
  const entries = stillDeleted(hist.trash, tasks).filter((e) => e.task.title);
  return {
    all: entries.length,
    shown: words ? entries.filter((e) => text(e.task.title).toLocaleLowerCase().includes(words)) : entries,
    words,
  };
}

// Draws the rows of the trash (the first hist.trashLimit of those that match the search). `keep`
// as in renderChosen.
function fillTrash(keep) {
  const panel = histPanel('trash');
  const { all, shown, words } = trashEntries();
  const note = $('#trash-note');
  if (all === 0) note.textContent = '지난 90일 동안 삭제된 할 일이 없어요';
  else if (words) note.textContent = '검색 결과 ' + shown.length + '개 (전체 ' + all + '개)';
  else note.textContent = '지난 90일 동안 삭제된 할 일 ' + all + '개, 최근 것부터';
  $('#trash-search').hidden = all === 0;
  const now = new Date();
  const rows = document.createDocumentFragment();
  for (const entry of shown.slice(0, hist.trashLimit)) {
    const li = el('li', 'histrow deleted');
    const btn = el('button', '', '복원');
    btn.type = 'button';
    btn.dataset.id = text(entry.task.id);
    btn.setAttribute('aria-label', quoted(entry.task) + ' 복원');
    li.append(el('span', 'rtitle', text(entry.task.title)), btn);
    li.append(el('span', 'rmeta', '삭제: ' + (whenLabel(entry.deletedAt, now) || '알 수 없음')));
    rows.append(li);
  }
  $('#trash-list').replaceChildren(rows);
  const left = shown.length - Math.min(shown.length, hist.trashLimit);
  const more = $('#trash-more');
  more.hidden = left === 0;
  more.textContent = '더 보기 (' + left + '개 남음)';
  if (keep.scroll !== undefined) panel.scrollTop = keep.scroll;
  refocus(panel, keep, all === 0 ? $('#tab-trash') : $('#trash-search'));
}

function showMoreTrash() {
  const first = $('#trash-list').children.length;
  hist.trashLimit += PAGE * 2;
  fillTrash({});
  const btn = $('#trash-list').children[first];
  if (btn) btn.querySelector('button').focus();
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
    doc = await fetchJson('/api/history/' + encodeURIComponent(String(m.before)));
  } catch (e) {
    toast('합치기 전 버전을 불러오지 못했어요');
    return;
  }
  applyRestore(taskListOf(doc), '충돌 사본을 합치기 전으로 되돌렸어요');
}
