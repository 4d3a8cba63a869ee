// What the history dialog's panels share: the dialog's state, the loading of a panel's content
// with its notes, and keeping the focus in a panel that is drawn again.
import { announce } from './announce.js';
import { getJson } from './api.js';
import { $, el } from './dom.js';
import { editing } from './state.js';
import { whenLabel } from './history-diff.js';

export const hist = {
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
export const PAGE = 100;

export function historyOpen() {
  return !!editing && editing.kind === 'history';
}

export function histPanel(tab) {
  return $(tab === 'trash' ? '#history-trash' : '#history-versions');
}

export function versionName(v) {
  return whenLabel(v.time, new Date()) || '시각을 모르는';
}

// The dialog's place for the focus when the control that had it is gone.
export function historyFocusHome() {
  if (hist.tab === 'trash') return 'tab-trash';
  return hist.chosen ? 'history-version-heading' : 'tab-versions';
}

// Shows a line of text in a panel ("불러오는 중…", a failure with its retry). When the panel had
// the focus, the line (or its retry) takes it, rather than the page.
export function panelNote(panel, msg, retry) {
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

export async function loadInto(panel, path, done, retry) {
  const seq = ++hist.seq;
  panelNote(panel, '불러오는 중…');
  let body;
  try {
    body = await getJson(path);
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

// Where the focus is in a panel, to be found again after it is redrawn: a row's button by its
// task id and place, or a control by its id.
export function panelFocus(panel) {
  const a = document.activeElement;
  if (!a || !panel.contains(a)) return { scroll: panel.scrollTop };
  const buttons = Array.from(panel.querySelectorAll('button[data-id]'));
  return { id: a.dataset.id, elId: a.id, index: buttons.indexOf(a), scroll: panel.scrollTop };
}

// After a redraw: the same control if it is still there, else the row button that took the place
// of the one that went (the next one, or the last), else `fallback`.
export function refocus(panel, where, fallback) {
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
