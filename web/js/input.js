// Pointer and key input on the cards, the tag filter, the search and the global shortcuts.
import { announce } from './announce.js';
import { changed, noticeUndo, redraw, undo, undoOffered } from './board.js';
import { $, board, elementOf } from './dom.js';
import { applyDomOrder } from './dnd.js';
import { editDue, openTaskEditor, startSubtaskAdd, startSubtaskEdit } from './editors.js';
import { neighbourOf, withFocus } from './focus.js';
import {
  addTask,
  clearDone,
  cyclePriority,
  deleteSubtask,
  deleteTask,
  moveStatus,
  setPriority,
  setSubtaskDone,
} from './model.js';
import { filterTag, editing, setFilterTag, setQuery, setToastReturn } from './state.js';
import { shortcutsOn } from './theme.js';
import { toast } from './toast.js';
import { quoted, text } from './values.js';

// The quick-add line's Enter or "추가".
export function onAddTask() {
  const field = $('#add');
  const added = addTask(field.value);
  if (added === null) return;
  if (added.error) {
    // Tokens alone make no task: say so and keep the line for the title to be added.
    field.setAttribute('aria-invalid', 'true');
    toast('제목이 필요해요 — 할 일 이름을 함께 적어 주세요');
    return;
  }
  field.removeAttribute('aria-invalid');
  field.value = '';
  changed();
  announce(added.say);
}

function toggleTag(tag) {
  setFilterTag(filterTag === tag ? null : tag);
  announceShown(redraw());
}

// A chip of the tag bar was clicked (or pressed, see activateRoleButton).
export function onTagbarClick(e) {
  const target = elementOf(e.target);
  const chip = target && target.closest('.tagchip');
  if (chip && '_tag' in chip) toggleTag(chip._tag);
}

// A new search text, typed or cleared.
export function search(value) {
  setQuery(value);
  announceShown(redraw());
}

// After a change of the filter or the search: how many tasks the board shows now.
function announceShown(count) {
  announce(count + '개 표시');
}

// Deletes the task of `card`. The focus goes to the card's neighbour; after a delete made with
// the keyboard it goes to the notice's "되돌리기" first, and Escape there leads to the neighbour.
function deleteFromCard(t, card, byKeyboard) {
  const next = neighbourOf(card);
  withFocus(next, () => {
    const say = deleteTask(t);
    changed();
    noticeUndo('삭제됨');
    announce(say);
  });
  setToastReturn(next);
  if (byKeyboard) offerUndo(next);
}

// After a deletion made with the keyboard the focus goes to "되돌리기"; Escape there returns it to
// `back`.
function offerUndo(back) {
  setToastReturn(back);
  if (undoOffered()) $('#toastbtn').focus();
}

export function onClearDone(e) {
  const count = clearDone();
  if (count > 0) {
    changed();
    noticeUndo('완료 ' + count + '개 비움');
  }
  if (e.detail === 0) offerUndo({ el: 'clear-done' });
}

// One step along the stages for the card's task, told; the next occurrence of a repeating task
// that was completed is offered for undo.
function stepStage(t, dir) {
  const moved = moveStatus(t, dir);
  if (!moved) return;
  changed();
  if (moved.notice) noticeUndo(moved.notice);
  announce(moved.say);
}

// Moves a card one place up or down within its column, saved like a drop.
function moveWithinColumn(t, card, dir) {
  // The done column keeps the order of completion: a move there would not show.
  if (t.status === 'done') {
    announce('완료 열은 완료한 순서대로 놓여요');
    return;
  }
  let other = dir < 0 ? card.previousElementSibling : card.nextElementSibling;
  while (other && !other.classList.contains('card')) {
    other = dir < 0 ? other.previousElementSibling : other.nextElementSibling;
  }
  if (!other) return;
  card.parentNode.insertBefore(card, dir < 0 ? other : other.nextSibling);
  const list = Array.from(card.parentNode.children).filter((c) => c.classList.contains('card'));
  const place = list.indexOf(card) + 1;
  withFocus({ id: text(t.id), key: 'card' }, applyDomOrder);
  announce(quoted(t) + ' ' + list.length + '개 중 ' + place + '번째');
}

// ---- commands ---------------------------------------------------------------------------------

function focusCard(id) {
  requestAnimationFrame(() => {
    const card = board.querySelector('.card[data-id="' + CSS.escape(text(id)) + '"]');
    if (card) card.focus();
  });
}

// Clicks inside a card list, on behalf of the card that was clicked.
export function onListClick(e) {
  const target = elementOf(e.target);
  const card = target && target.closest('.card');
  if (!card || !card._task) return;
  const t = card._task;
  const btn = target.closest('button[data-act]');
  if (btn) {
    const act = btn.getAttribute('data-act');
    if (act === 'sub-edit' || act === 'sub-del') {
      const row = btn.closest('.subtask');
      if (!row || !row._sub) return;
      if (act === 'sub-del') {
        const say = deleteSubtask(row._task, row._sub);
        changed();
        noticeUndo('하위 작업 삭제됨');
        announce(say);
        if (e.detail === 0) offerUndo({ id: text(t.id), key: 'card' });
      } else {
        const title = row.querySelector('.subtask-title');
        if (title) startSubtaskEdit(row._task, row._sub, title);
      }
      return;
    }
    e.stopPropagation();
    if (act === 'sub-add') startSubtaskAdd(t, card);
    else if (act === 'prev' || act === 'next') {
      // The card moves to another column: the focus goes with it, not to the button left behind.
      withFocus({ id: text(t.id), key: 'card' }, () => stepStage(t, act === 'prev' ? -1 : 1));
    } else if (act === 'edit') openTaskEditor(t);
    else if (act === 'del') deleteFromCard(t, card, e.detail === 0);
    return;
  }
  if (target.classList.contains('pridot')) {
    cyclePriority(t);
    changed();
  } else if (target.classList.contains('due')) {
    editDue(t);
  } else if (target.classList.contains('repeat')) {
    openTaskEditor(t, 'edit-repeat');
  } else if (target.classList.contains('chip') && '_tag' in target) {
    toggleTag(target._tag);
  }
}

export function onListDblClick(e) {
  const target = elementOf(e.target);
  const card = target && target.closest('.card');
  if (!card || !card._task) return;
  if (target.classList.contains('title') && target.parentNode === card) {
    openTaskEditor(card._task);
  } else if (target.classList.contains('subtask-title')) {
    const row = target.closest('.subtask');
    if (row && row._sub) startSubtaskEdit(row._task, row._sub, target);
  }
}

export function onListChange(e) {
  const box = e.target;
  if (!(box instanceof HTMLInputElement) || box.type !== 'checkbox') return;
  const row = box.closest('.subtask');
  if (!row || !row._sub) return;
  setSubtaskDone(row._task, row._sub, box.checked);
  changed();
}

export function onListKey(e) {
  const card = e.target;
  if (card instanceof HTMLElement && card.classList.contains('card') && card._task)
    onCardKey(e, card._task, card);
  else activateRoleButton(e);
}

// The chips and the priority dot are buttons by role: Enter and Space press them.
export function activateRoleButton(e) {
  const target = e.target;
  if (!(target instanceof HTMLElement) || target.getAttribute('role') !== 'button') return;
  if (e.key !== 'Enter' && e.key !== ' ') return;
  if (e.altKey || e.ctrlKey || e.metaKey) return;
  e.preventDefault();
  target.click();
}

function onCardKey(e, t, card) {
  if (editing || e.target !== card) return;
  if (e.altKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
    e.preventDefault();
    moveWithinColumn(t, card, e.key === 'ArrowUp' ? -1 : 1);
    return;
  }
  switch (e.key) {
    case 'ArrowLeft':
    case 'ArrowRight':
      e.preventDefault();
      stepStage(t, e.key === 'ArrowLeft' ? -1 : 1);
      focusCard(t.id);
      break;
    case 'Delete':
    case 'Backspace':
      e.preventDefault();
      deleteFromCard(t, card, true);
      break;
    case 'Enter':
    case 'F2':
      e.preventDefault();
      openTaskEditor(t);
      break;
    case '0':
    case '1':
    case '2':
    case '3':
      setPriority(t, Number(e.key));
      changed();
      focusCard(t.id);
      break;
    case 'd':
      e.preventDefault();
      editDue(t);
      break;
    default:
      break;
  }
}

export function onGlobalKey(e) {
  const target = e.target;
  const tag = target && target.tagName;
  if (tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA') {
    if (e.key === 'Escape' && (target.id === 'add' || target.id === 'search')) {
      target.value = '';
      if (target.id === 'search') search('');
      target.blur();
    }
    return;
  }
  if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && (e.key === 'z' || e.code === 'KeyZ')) {
    if (undoOffered()) {
      e.preventDefault();
      undo();
    }
    return;
  }
  if (!shortcutsOn()) return;
  if (e.key === 'n') {
    e.preventDefault();
    $('#add').focus();
  } else if (e.key === '/') {
    e.preventDefault();
    $('#search').focus();
  }
}
