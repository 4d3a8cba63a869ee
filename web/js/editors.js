// The editors: the due picker, the task dialog and the inline subtask forms.

function removeDuePickers(except) {
  for (const input of document.querySelectorAll('body > input.due-picker')) {
    if (input !== except) input.remove();
  }
}

function editDue(t) {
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
    live.due = input.value || '';
    withFocus(opener, scheduleSave);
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

function openTaskEditor(t) {
  if (editingId) return;
  editingId = 'task:' + text(t.id);
  editTaskId = t.id;
  editorOpener = describeFocus(document.activeElement) || { id: text(t.id), key: 'card' };
  const dlg = $('#taskeditor');
  $('#edit-title').value = text(t.title);
  $('#edit-pri').value = String(t.pri || 0);
  if ($('#edit-pri').selectedIndex < 0) $('#edit-pri').value = '0';
  $('#edit-due').value = t.due ? text(t.due) : '';
  $('#edit-tags').value = tagsOf(t).map(text).join(', ');
  if (typeof dlg.showModal === 'function') dlg.showModal();
  else dlg.setAttribute('open', '');
  const title = $('#edit-title');
  title.focus();
  title.select();
}

function editorOpen() {
  return editTaskId !== null || (typeof editingId === 'string' && editingId.startsWith('task:'));
}

function endEditor() {
  editingId = null;
  editTaskId = null;
  // The focus goes back to the control that opened the dialog, now in the re-rendered card.
  withFocus(editorOpener, render);
}

// Chrome delivers the close event of an Escape-closed dialog only after a noticeable delay, so the
// page ends the editing itself as it closes the dialog; the late close event then finds nothing
// left to do (and must not end an editor opened in the meantime).
function closeEditor() {
  const dlg = $('#taskeditor');
  if (typeof dlg.close === 'function') dlg.close();
  else dlg.removeAttribute('open');
  if (editorOpen()) endEditor();
}

function onEditorCloseEvent() {
  if (!$('#taskeditor').open && editorOpen()) endEditor();
}

function saveEditor(e) {
  e.preventDefault();
  const field = $('#edit-title');
  const t = editTaskId === null ? undefined : findTask(editTaskId);
  const title = field.value.trim();
  if (!t || !title) {
    field.focus();
    return;
  }
  t.title = title;
  const pri = Number($('#edit-pri').value);
  t.pri = Number.isFinite(pri) ? pri : 0;
  t.due = $('#edit-due').value || '';
  t.tags = parseTags($('#edit-tags').value);
  closeEditor();
  withFocus(editorOpener, scheduleSave);
}

function startSubtaskAdd(t, card) {
  if (editingId) return;
  editingId = 'subtask-new:' + text(t.id);
  card.draggable = false;
  const form = el('form', 'subtask-editor');
  const field = document.createElement('input');
  field.type = 'text';
  field.placeholder = '하위 작업 입력';
  field.maxLength = 500;
  field.setAttribute('aria-label', '새 하위 작업');
  field.autocomplete = 'off';
  const add = el('button', '', '추가');
  add.type = 'submit';
  const cancel = el('button', '', '취소');
  cancel.type = 'button';
  form.append(field, add, cancel);

  const editor = { closed: false };
  // However the form ends, the focus returns to its opener, the card's "+ 하위 작업".
  const opener = { id: text(t.id), key: 'sub-add' };
  const finish = (save) => {
    if (editor.closed || !form.isConnected) return;
    editor.closed = true;
    const title = field.value.trim();
    form.remove();
    if (inlineEditor === editor) inlineEditor = null;
    editingId = null;
    if (save && title) {
      if (!Array.isArray(t.subtasks)) t.subtasks = [];
      t.subtasks.push({ id: newId(), title, done: false });
      withFocus(opener, scheduleSave);
      announce("하위 작업 '" + title + "' 추가됨");
    } else {
      withFocus(opener, render);
    }
  };
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    finish(true);
  });
  cancel.addEventListener('click', () => finish(false));
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      finish(false);
    }
  });
  card.insertBefore(form, card.querySelector(':scope > .acts'));
  inlineEditor = editor;
  field.focus();
}

function startSubtaskEdit(t, subtask, titleEl) {
  if (editingId) return;
  editingId = 'subtask:' + text(subtask.id);
  const field = document.createElement('input');
  field.type = 'text';
  field.className = 'title-edit';
  field.setAttribute('aria-label', '하위 작업 이름');
  field.maxLength = 500;
  field.value = text(subtask.title);
  field.autocomplete = 'off';

  const editor = { closed: false };
  // Enter and Escape give the focus back to the row's "수정"; leaving the field by Tab or a click
  // on another control lets that control keep it.
  let after = { id: text(t.id), key: 'sub-edit', sub: subtask.id };
  const finish = (save) => {
    if (editor.closed) return;
    editor.closed = true;
    if (inlineEditor === editor) inlineEditor = null;
    editingId = null;
    const value = field.value.trim();
    const changed = save && value && value !== subtask.title;
    if (changed) subtask.title = value;
    withFocus(after, changed ? scheduleSave : render);
  };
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
    } else if (e.key === 'Escape') {
      e.preventDefault();
      finish(false);
    }
  });
  titleEl.replaceWith(field);
  inlineEditor = editor;
  field.focus();
  field.select();
}
