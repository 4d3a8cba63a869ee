// One saved version against the board now, with the restores of what differs.
import { announce } from './announce.js';
import { el } from './dom.js';
import { countsText, diffCounts, diffTasks, formatValue, shownFields } from './history-diff.js';
import { PAGE, hist, histPanel, loadInto, panelFocus, refocus, versionName } from './history-panel.js';
import { taskListOf } from './normalize.js';
import { tasks } from './state.js';
import { quoted, text } from './values.js';

export function chooseVersion(v) {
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

// A row's "복원" for task `t`; `what` is what it restores, for the dialog's restore handler
// (onRestoreClick).
function restoreButton(t, what) {
  const btn = el('button', '', '복원');
  btn.type = 'button';
  btn.dataset.id = text(t.id);
  btn.setAttribute('aria-label', quoted(t) + ' 복원');
  btn._restore = what;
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
export function renderChosen(keep) {
  const panel = histPanel('versions');
  const v = hist.chosen;
  const diff = diffTasks(v.tasks, tasks);
  const frag = document.createDocumentFragment();

  const head = el('div', 'histhead');
  const back = el('button', 'back', '← 버전 목록');
  back.type = 'button';
  const h = el('h3', '', versionName(v) + ' 버전');
  h.id = 'history-version-heading';
  h.tabIndex = -1;
  head.append(back, h);
  const same = diff.added.length + diff.deleted.length + diff.changed.length === 0;
  if (!same) {
    const whole = el('button', 'primary', '이 시점으로 되돌리기');
    whole.type = 'button';
    whole.id = 'history-restore-all';
    whole._restore = { kind: 'board' };
    head.append(whole);
  }
  frag.append(head);
  const summary = same ? '지금 보드와 같아요' : '이 버전 이후: ' + countsText(diffCounts(diff));
  frag.append(el('p', 'histnote', summary));
  if (keep.heading) announce(h.textContent + ', ' + summary);

  rowSection(frag, 'deleted', '삭제됨', diff.deleted, ({ task }) => {
    const li = el('li', 'histrow deleted');
    li.append(el('span', 'rtitle', text(task.title)));
    li.append(restoreButton(task, { kind: 'deleted', task }));
    li.append(el('span', 'rmeta', '삭제됨 · ' + formatValue('status', task.status)));
    return li;
  });
  rowSection(frag, 'changed', '변경됨', diff.changed, (change) => {
    const li = el('li', 'histrow changed');
    li.append(el('span', 'rtitle', text(change.after.title)));
    li.append(restoreButton(change.after, { kind: 'fields', task: change.before }));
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
