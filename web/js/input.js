// Pointer and key input on the cards, the tag filter and the global shortcuts.

function toggleTag(tag) {
  filterTag = filterTag === tag ? null : tag;
  render();
}

// ---- commands ---------------------------------------------------------------------------------

function focusCard(id) {
  requestAnimationFrame(() => {
    const card = board.querySelector('.card[data-id="' + CSS.escape(text(id)) + '"]');
    if (card) card.focus();
  });
}

// Clicks inside a card list, on behalf of the card that was clicked.
function onListClick(e) {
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
      if (act === 'sub-del') deleteSubtask(row._task, row._sub);
      else {
        const title = row.querySelector('.subtask-title');
        if (title) startSubtaskEdit(row._task, row._sub, title);
      }
      return;
    }
    e.stopPropagation();
    if (act === 'sub-add') startSubtaskAdd(t, card);
    else if (act === 'prev') moveStatus(t, -1);
    else if (act === 'next') moveStatus(t, 1);
    else if (act === 'edit') openTaskEditor(t);
    else if (act === 'del') deleteTask(t);
    return;
  }
  if (target.classList.contains('pridot')) {
    t.pri = ((Number(t.pri) || 0) + 1) % 4;
    scheduleSave();
  } else if (target.classList.contains('due')) {
    editDue(t);
  } else if (target.classList.contains('chip') && '_tag' in target) {
    toggleTag(target._tag);
  }
}

function onListDblClick(e) {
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

function onListChange(e) {
  const box = e.target;
  if (!(box instanceof HTMLInputElement) || box.type !== 'checkbox') return;
  const row = box.closest('.subtask');
  if (!row || !row._sub) return;
  row._sub.done = box.checked;
  scheduleSave();
}

function onListKey(e) {
  const card = e.target;
  if (card instanceof HTMLElement && card.classList.contains('card') && card._task)
    onCardKey(e, card._task, card);
}

function onCardKey(e, t, card) {
  if (editingId || e.target !== card) return;
  switch (e.key) {
    case 'ArrowLeft':
    case 'ArrowRight':
      e.preventDefault();
      moveStatus(t, e.key === 'ArrowLeft' ? -1 : 1);
      focusCard(t.id);
      break;
    case 'Delete':
    case 'Backspace':
      e.preventDefault();
      deleteTask(t);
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
      t.pri = Number(e.key);
      scheduleSave();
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

function onGlobalKey(e) {
  const target = e.target;
  const tag = target && target.tagName;
  if (tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA') {
    if (e.key === 'Escape' && (target.id === 'add' || target.id === 'search')) {
      target.value = '';
      if (target.id === 'search') {
        q = '';
        render();
      }
      target.blur();
    }
    return;
  }
  if (e.key === 'n') {
    e.preventDefault();
    $('#add').focus();
  } else if (e.key === '/') {
    e.preventDefault();
    $('#search').focus();
  }
}
