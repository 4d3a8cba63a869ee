// Drag and drop of cards between and within the columns.

function onCardDragStart(e) {
  const target = elementOf(e.target);
  if (!target) return;
  if (target.closest('button, input, select')) {
    e.preventDefault();
    return;
  }
  const card = target.closest('.card');
  if (!card || !card._task) return;
  e.dataTransfer.setData('text/plain', text(card._task.id));
  e.dataTransfer.effectAllowed = 'move';
  card.classList.add('dragging');
  dragCard = card;
  dropped = false;
  // On the card itself: its dragend still arrives when a render has taken it out of the page.
  card.addEventListener('dragend', () => onCardDragEnd(card), { once: true });
}

function onCardDragEnd(card) {
  card.classList.remove('dragging');
  const wasDropped = dropped;
  if (dragCard === card) dragCard = null;
  dropped = false;
  // The live move may have left the card somewhere else: put the board back as the list says.
  if (!wasDropped) render();
}

function dragAfterElement(wrap, y) {
  let best = null;
  let bestOffset = -Infinity;
  for (const child of wrap.children) {
    if (!child.classList.contains('card') || child.classList.contains('dragging')) continue;
    const box = child.getBoundingClientRect();
    const offset = y - (box.top + box.height / 2);
    if (offset < 0 && offset > bestOffset) {
      bestOffset = offset;
      best = child;
    }
  }
  return best;
}

function onListDragOver(e, wrap) {
  e.preventDefault();
  if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
  wrap.classList.add('dragover');
  if (!dragCard || !dragCard.isConnected) return;
  const after = dragAfterElement(wrap, e.clientY);
  if (after === null) {
    if (wrap.lastChild !== dragCard) wrap.appendChild(dragCard);
  } else if (dragCard.nextSibling !== after) {
    wrap.insertBefore(dragCard, after);
  }
}

function onListDrop(e, wrap) {
  e.preventDefault();
  wrap.classList.remove('dragover');
  dropped = true;
  applyDomOrder();
}

function applyDomOrder() {
  // Cards are matched to the task object they were built from, so tasks that share an id each
  // keep their own place; a card from before a list replacement falls back to the id.
  const live = new Set(tasks);
  const seen = new Set();
  const next = [];
  for (const col of cols) {
    for (const card of col.cards.children) {
      if (!card.classList.contains('card')) continue;
      let t = card._task;
      if (!live.has(t)) t = findTask(card.getAttribute('data-id'));
      if (!t || seen.has(t)) continue;
      seen.add(t);
      if (t.status !== col.status) {
        t.status = col.status;
        t.doneAt = col.status === 'done' ? new Date().toISOString() : null;
      }
      next.push(t);
    }
  }
  for (const t of tasks) if (!seen.has(t)) next.push(t);
  tasks = next;
  scheduleSave();
}
