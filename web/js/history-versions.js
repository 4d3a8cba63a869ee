// The history dialog's list of saved versions, newest first, by day.
import { announce } from './announce.js';
import { el } from './dom.js';
import { countsText, groupByDay, timeLabel } from './history-diff.js';
import { PAGE, hist, histPanel, loadInto, panelNote } from './history-panel.js';
import { rev } from './state.js';
import { isObject } from './values.js';

export function loadVersions() {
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
export function renderVersions(focusRev) {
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
      // Opened by the dialog's click handler (onHistoryClick).
      btn._version = v;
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
