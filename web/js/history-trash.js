// The trash of the last 90 days in the history dialog: the deleted tasks not on the board, with
// a search over all of them.
import { announce } from './announce.js';
import { $, el } from './dom.js';
import { stillDeleted, whenLabel } from './history-diff.js';
import { PAGE, hist, histPanel, loadInto, refocus } from './history-panel.js';
import { tasks } from './state.js';
import { isObject, quoted, text } from './values.js';

export function loadTrash() {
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
export function fillTrash(keep) {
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
    // Restored by the dialog's restore handler (onRestoreClick), as the entry of this id.
    btn._restore = { kind: 'trash', id: btn.dataset.id };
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
