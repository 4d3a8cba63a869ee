// The editors: the due picker, the task dialog and the inline subtask forms.
import { announce } from './announce.js';
import { changed, redraw } from './board.js';
import { localDate, todayStr } from './dates.js';
import { $, el } from './dom.js';
import { describeFocus, withFocus } from './focus.js';
import { addSubtask, editTask, renameSubtask, setDue } from './model.js';
import { parseTags } from './parse.js';
import { REPEAT_CHOICES, repeatChoice, repeatForChoice, repeatName } from './repeat.js';
import {
  tasks,
  editing,
  editorOpener,
  findTask,
  startEditing,
  stopEditing,
  editTaskId,
  setEditorOpener,
} from './state.js';
import { quoted, text } from './values.js';

export function removeDuePickers(except) {
  for (const input of document.querySelectorAll('body > input.due-picker')) {
    if (input !== except) input.remove();
  }
}

export function editDue(t) {
  removeDuePickers(null);
  // The hidden input may hold the focus while the picker is open: it goes back to the card's
  // control that opened the picker.
  const opener = describeFocus(document.activeElement);
  const input = document.createElement('input');
  input.type = 'date';
  input.className = 'due-picker';
  input.setAttribute('aria-label', quoted(t) + ' 마감일');
  input.value = t.due ? text(t.due) : todayStr();
  input.style.position = 'fixed';
  input.style.opacity = '0';
  document.body.appendChild(input);
  input.addEventListener('change', () => {
    input.remove();
    // The list may have been replaced while the picker was open: the date goes to the task
    // that carries this id now, and nowhere when that task is gone.
    const live = tasks.includes(t) ? t : findTask(t.id);
    if (!live) return;
    setDue(live, input.value || '');
    withFocus(opener, changed);
  });
  input.addEventListener('blur', () => setTimeout(() => input.remove(), 100));
  // Browsers that report a picker dismissed without a choice get their input removed at once.
  input.addEventListener('cancel', () => input.remove());
  if (typeof input.showPicker === 'function') {
    try {
      input.showPicker();
      return;
    } catch (e) {
      // No user activation (or not allowed): fall back to the focus.
    }
  }
  input.focus();
}

// The repeat field's value for a rule that none of its choices makes: the rule stays as it is.
const KEEP_RULE = 'keep';
// The value the repeat field showed when the dialog opened.
let shownRepeat = '';

// Fills the repeat field for a task: its choice, or the task's own rule as an extra option.
function fillRepeatField(t) {
  const field = $('#edit-repeat');
  const options = REPEAT_CHOICES.map(([value, label]) => {
    const o = el('option', '', label);
    o.value = value;
    return o;
  });
  const choice = repeatChoice(t.repeat, text(t.due));
  if (choice === null) {
    const own = el('option', '', repeatName(t.repeat));
    own.value = KEEP_RULE;
    own.title = t.repeat;
    options.push(own);
  }
  field.replaceChildren(...options);
  shownRepeat = choice === null ? KEEP_RULE : choice;
  field.value = shownRepeat;
}

// The dialog's rule and due date: a rule kept as it was leaves both alone; a choice derives its
// rule from the due date, or makes the first occurrence from today the due date when there is none
// (unless the field was left as it was: a save without changes then changes nothing).
function repeatFields(due) {
  const value = $('#edit-repeat').value;
  if (value === KEEP_RULE || (value === shownRepeat && !localDate(due))) return { due };
  const r = repeatForChoice(value, due, todayStr());
  return { due: r.due, repeat: r.rule };
}

// Opens the dialog on task `t` with the focus in the title, or in the field `focusId`.
export function openTaskEditor(t, focusId) {
  if (editing) return;
  startEditing('task', t.id);
  setEditorOpener(describeFocus(document.activeElement) || { id: text(t.id), key: 'card' });
  const dlg = $('#taskeditor');
  $('#edit-title').value = text(t.title);
  $('#edit-pri').value = String(t.pri || 0);
  if ($('#edit-pri').selectedIndex < 0) $('#edit-pri').value = '0';
  $('#edit-due').value = t.due ? text(t.due) : '';
  $('#edit-tags').value = t.tags.map(text).join(', ');
  fillRepeatField(t);
  if (typeof dlg.showModal === 'function') dlg.showModal();
  else dlg.setAttribute('open', '');
  if (focusId) {
    $('#' + focusId).focus();
    return;
  }
  const title = $('#edit-title');
  title.focus();
  title.select();
}

function editorOpen() {
  return editTaskId() !== null;
}

function endEditor() {
  stopEditing(editing.editor);
  // The focus goes back to the control that opened the dialog, in its card as drawn now.
  withFocus(editorOpener, redraw);
}

// Chrome delivers the close event of an Escape-closed dialog only after a noticeable delay, so the
// page ends the editing itself as it closes the dialog; the late close event then finds nothing
// left to do (and must not end an editor opened in the meantime).
export function closeEditor() {
  const dlg = $('#taskeditor');
  if (typeof dlg.close === 'function') dlg.close();
  else dlg.removeAttribute('open');
  if (editorOpen()) endEditor();
}

export function onEditorCloseEvent() {
  if (!$('#taskeditor').open && editorOpen()) endEditor();
}

export function saveEditor(e) {
  e.preventDefault();
  const field = $('#edit-title');
  const id = editTaskId();
  const t = id === null ? undefined : findTask(id);
  const title = field.value.trim();
  if (!t || !title) {
    field.focus();
    return;
  }
  const pri = Number($('#edit-pri').value);
  editTask(t, {
    title,
    pri: Number.isFinite(pri) ? pri : 0,
    tags: parseTags($('#edit-tags').value),
    ...repeatFields($('#edit-due').value || ''),
  });
  closeEditor();
  withFocus(editorOpener, changed);
}

// A text field of the inline subtask editors.
function subtaskField(label, value) {
  const field = document.createElement('input');
  field.type = 'text';
  field.setAttribute('aria-label', label);
  field.maxLength = 500;
  field.value = value;
  field.autocomplete = 'off';
  return field;
}

// Opens an inline editor of `kind` on `id` whose text is `field`, once `place` has put the field
// in the card. Returns its finish(save): the first call ends the editor and runs end(save); later
// calls, and calls after a render removed the editor, do nothing. Escape in the field finishes
// without saving.
function openInlineEditor(kind, id, field, place, end) {
  const editor = startEditing(kind, id);
  const finish = (save) => {
    if (stopEditing(editor)) end(save);
  };
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      finish(false);
    }
  });
  place();
  field.focus();
  return finish;
}

export function startSubtaskAdd(t, card) {
  if (editing) return;
  // The card no longer shows only its task: the next render draws it anew.
  card._edited = true;
  card.draggable = false;
  const form = el('form', 'subtask-editor');
  const field = subtaskField('새 하위 작업', '');
  field.placeholder = '하위 작업 입력';
  const add = el('button', '', '추가');
  add.type = 'submit';
  const cancel = el('button', '', '취소');
  cancel.type = 'button';
  form.append(field, add, cancel);

  // However the form ends, the focus returns to its opener, the card's "+ 하위 작업".
  const opener = { id: text(t.id), key: 'sub-add' };
  const finish = openInlineEditor(
    'subtask-new',
    t.id,
    field,
    () => card.insertBefore(form, card.querySelector(':scope > .acts')),
    (save) => {
      const title = field.value.trim();
      form.remove();
      if (save && title) {
        addSubtask(t, title);
        withFocus(opener, changed);
        announce("하위 작업 '" + title + "' 추가됨");
      } else {
        withFocus(opener, redraw);
      }
    },
  );
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    finish(true);
  });
  cancel.addEventListener('click', () => finish(false));
}

export function startSubtaskEdit(t, subtask, titleEl) {
  if (editing) return;
  const field = subtaskField('하위 작업 이름', text(subtask.title));
  field.className = 'title-edit';
  const card = titleEl.closest('.card');
  if (card) card._edited = true;

  // Enter and Escape give the focus back to the row's "수정"; leaving the field by Tab or a click
  // on another control lets that control keep it.
  let after = { id: text(t.id), key: 'sub-edit', sub: subtask.id };
  const finish = openInlineEditor(
    'subtask',
    subtask.id,
    field,
    () => titleEl.replaceWith(field),
    (save) => {
      const value = field.value.trim();
      const renamed = save && value && value !== subtask.title;
      if (renamed) renameSubtask(t, subtask, value);
      withFocus(after, renamed ? changed : redraw);
    },
  );
  let enterPressed = false;
  field.addEventListener('blur', (e) => {
    if (!enterPressed) after = e.relatedTarget ? describeFocus(e.relatedTarget) : null;
    finish(true);
  });
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      enterPressed = true;
      field.blur();
    }
  });
  field.select();
}
