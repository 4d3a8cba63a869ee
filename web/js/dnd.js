// Drag and drop of cards between and within the columns.
import { changed, noticeUndo, redraw } from './board.js';
import { listOfTab } from './columns.js';
import { cols, elementOf } from './dom.js';
import { placeInOrder } from './model.js';
import { tasks, findTask } from './state.js';
import { text } from './values.js';

// The card being dragged, and whether the current drag ended in a drop on a card list.
let dragCard = null;
let dropped = false;
// A card carried by a finger or a pen, or null.
let pointerDrag = null;

export function onCardDragStart(e) {
  const target = elementOf(e.target);
  if (!target) return;
  if (target.closest('button, input, select')) {
    e.preventDefault();
    return;
  }
  const card = target.closest('.card');
  if (!card || !card._task) return;
  // The browser's own drag won the race against a held touch: it carries the card from here.
  if (pointerDrag) endPointerDrag(false);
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
  if (!wasDropped) redraw();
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

export function onListDragOver(e, wrap) {
  e.preventDefault();
  if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
  wrap.classList.add('dragover');
  placeDragCard(wrap, e.clientY);
}

// Moves the dragged card live to where it would land in `wrap`.
function placeDragCard(wrap, y) {
  if (!dragCard || !dragCard.isConnected) return;
  const after = dragAfterElement(wrap, y);
  if (after === null) {
    if (wrap.lastChild !== dragCard) wrap.appendChild(dragCard);
  } else if (dragCard.nextSibling !== after) {
    wrap.insertBefore(dragCard, after);
  }
}

export function onListDrop(e, wrap) {
  e.preventDefault();
  wrap.classList.remove('dragover');
  dropped = true;
  applyDomOrder();
}

// The board's order as the cards stand now (after a drop, or a card moved with the keys) goes to
// the model, which places the tasks without a card after them.
export function applyDomOrder() {
  // Cards are matched to the task object they were built from, so tasks that share an id each
  // keep their own place; a card from before a list replacement falls back to the id.
  const live = new Set(tasks);
  const columns = cols.map((col) => {
    const cards = [];
    for (const card of col.cards.children) {
      if (!card.classList.contains('card')) continue;
      const t = live.has(card._task) ? card._task : findTask(card.getAttribute('data-id'));
      if (t) cards.push(t);
    }
    return { status: col.status, cards };
  });
  const notice = placeInOrder(columns);
  changed();
  if (notice) noticeUndo(notice);
}

// ---- touch and pen --------------------------------------------------------------------------
// Browsers start no drag and drop from a finger or a pen (or only after a long press on some
// systems). A press held still on a card for a moment picks it up; the pointer then carries it
// like a drag, and lifting it drops the card where it is. Moving before the hold is a scroll.
const HOLD_MS = 250;

// The card list under a point; over a column tab of narrow screens, that tab's list.
function listUnder(x, y) {
  const under = document.elementFromPoint(x, y);
  return under ? under.closest('#board .cards') || listOfTab(under) : null;
}

function onCardPointerDown(e) {
  if (e.pointerType === 'mouse' || !e.isPrimary || pointerDrag) return;
  const target = elementOf(e.target);
  if (!target || target.closest('button, input, select, form, [role="button"]')) return;
  const card = target.closest('.card');
  if (!card || !card._task || !card.draggable) return;
  const drag = { card, id: e.pointerId, x: e.clientX, y: e.clientY, active: false, list: null };
  drag.timer = setTimeout(() => {
    if (pointerDrag !== drag || !card.isConnected) return;
    drag.active = true;
    card.classList.add('dragging');
    dragCard = card;
  }, HOLD_MS);
  pointerDrag = drag;
}

function onPointerDragMove(e) {
  const drag = pointerDrag;
  if (!drag || e.pointerId !== drag.id) return;
  if (!drag.active) {
    if (Math.hypot(e.clientX - drag.x, e.clientY - drag.y) > 8) endPointerDrag(false);
    return;
  }
  e.preventDefault();
  const wrap = listUnder(e.clientX, e.clientY);
  if (drag.list && drag.list !== wrap) drag.list.classList.remove('dragover');
  drag.list = wrap;
  if (!wrap) return;
  wrap.classList.add('dragover');
  placeDragCard(wrap, e.clientY);
}

function onPointerDragUp(e) {
  const drag = pointerDrag;
  if (!drag || e.pointerId !== drag.id) return;
  const wrap = drag.active ? listUnder(e.clientX, e.clientY) : null;
  endPointerDrag(drag.active && !wrap);
  if (wrap) applyDomOrder();
}

// Ends a touch or pen drag; `rerender` puts back a card that was carried but not dropped.
function endPointerDrag(rerender) {
  const drag = pointerDrag;
  if (!drag) return;
  pointerDrag = null;
  clearTimeout(drag.timer);
  if (drag.list) drag.list.classList.remove('dragover');
  drag.card.classList.remove('dragging');
  if (dragCard === drag.card) dragCard = null;
  if (rerender) redraw();
}

export function bindPointerDrag() {
  for (const col of cols) col.cards.addEventListener('pointerdown', onCardPointerDown);
  document.addEventListener('pointermove', onPointerDragMove);
  document.addEventListener('pointerup', onPointerDragUp);
  document.addEventListener('pointercancel', (e) => {
    if (pointerDrag && e.pointerId === pointerDrag.id) endPointerDrag(pointerDrag.active);
  });
  // Once the card is held, the finger moves it instead of scrolling the page or the column.
  document.addEventListener(
    'touchmove',
    (e) => {
      if (pointerDrag && pointerDrag.active && e.cancelable) e.preventDefault();
    },
    { passive: false },
  );
  document.addEventListener('contextmenu', (e) => {
    if (pointerDrag) e.preventDefault();
  });
}
