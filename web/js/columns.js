// The column switcher of narrow screens: the board shows one column at a time, chosen from a tab
// list that carries the columns' counts. On wide screens the tabs are hidden and the columns are
// labelled regions side by side, as they always were.
import { board, cols, elementOf } from './dom.js';

export const NARROW = window.matchMedia('(max-width: 600px)');

const tabs = cols.map((col) => {
  const tab = document.getElementById('coltab-' + col.status);
  return {
    status: col.status,
    col: col.el,
    count: col.cnt,
    cards: col.cards,
    tab,
    tabCount: tab.querySelector('.tabcnt'),
  };
});

// The id of the card that holds the focus, or held it until a render took it away.
let focusedCard = null;

function entryOf(status) {
  return tabs.find((t) => t.status === status);
}

export function shownColumn() {
  return board.getAttribute('data-shown');
}

export function showColumn(status) {
  if (!entryOf(status)) return;
  board.setAttribute('data-shown', status);
  for (const t of tabs) {
    const on = t.status === status;
    t.tab.setAttribute('aria-selected', String(on));
    t.tab.tabIndex = on ? 0 : -1;
  }
}

// The card list that a tab stands for while a card is carried over it.
export function listOfTab(node) {
  const target = elementOf(node);
  const tab = target && target.closest && target.closest('#coltabs [role="tab"]');
  const entry = tab && tabs.find((t) => t.tab === tab);
  return entry ? entry.cards : null;
}

// Tab panels only while the tabs are shown; otherwise each column is named by its heading.
function applyLayout() {
  for (const t of tabs) {
    if (NARROW.matches) {
      t.col.setAttribute('role', 'tabpanel');
      t.col.setAttribute('aria-labelledby', t.tab.id);
    } else {
      t.col.removeAttribute('role');
      t.col.setAttribute('aria-labelledby', 'col-' + t.status);
    }
  }
}

function copyCounts() {
  for (const t of tabs)
    if (t.tabCount.textContent !== t.count.textContent) t.tabCount.textContent = t.count.textContent;
}

// A card moved to another column by its buttons or keys takes the focus with it; when that
// column is not the one shown, the focus would fall to the page, so the switcher follows it.
function followFocus() {
  if (!NARROW.matches || focusedCard === null) return;
  const active = document.activeElement;
  if (active && active !== document.body && active.getClientRects().length) return;
  const card = board.querySelector('.card[data-id="' + CSS.escape(focusedCard) + '"]');
  const col = card && card.closest('.col');
  if (!col || col.getAttribute('data-status') === shownColumn()) return;
  showColumn(col.getAttribute('data-status'));
  card.focus();
}

function noteFocus(e) {
  const target = elementOf(e.target);
  const card = target && target.closest && target.closest('#board .card');
  focusedCard = card ? card.getAttribute('data-id') : null;
}

function onTabKey(e) {
  const at = tabs.findIndex((t) => t.tab === e.target);
  if (at < 0 || e.altKey || e.ctrlKey || e.metaKey) return;
  const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[e.key];
  if (to === undefined) return;
  e.preventDefault();
  const next = tabs[(to + tabs.length) % tabs.length];
  showColumn(next.status);
  next.tab.focus();
}

// A card carried over a tab opens that tab's column, so that it can be dropped in its place.
function onCarriedOver(x, y) {
  if (!NARROW.matches || !board.querySelector('.card.dragging')) return;
  const under = document.elementFromPoint(x, y);
  const cards = under && listOfTab(under);
  if (cards) showColumn(tabs.find((t) => t.cards === cards).status);
}

// `onDragOver(e, list)` and `onDrop(e, list)` are the card lists' own drag handlers: a tab passes
// a browser drag on to its column's list.
export function bindColumnTabs({ onDragOver, onDrop }) {
  const tablist = document.getElementById('coltabs');
  for (const t of tabs) {
    t.tab.addEventListener('click', () => showColumn(t.status));
    t.tab.addEventListener('dragover', (e) => {
      onDragOver(e, t.cards);
      onCarriedOver(e.clientX, e.clientY);
    });
    t.tab.addEventListener('dragleave', () => t.cards.classList.remove('dragover'));
    t.tab.addEventListener('drop', (e) => onDrop(e, t.cards));
  }
  tablist.addEventListener('keydown', onTabKey);
  document.addEventListener('pointermove', (e) => onCarriedOver(e.clientX, e.clientY));
  document.addEventListener('focusin', noteFocus);
  document.addEventListener('pointerdown', noteFocus, true);
  const observer = new MutationObserver(() => {
    copyCounts();
    followFocus();
  });
  for (const t of tabs) {
    observer.observe(t.count, { childList: true, characterData: true, subtree: true });
    observer.observe(t.cards, { childList: true });
  }
  NARROW.addEventListener('change', applyLayout);
  applyLayout();
  copyCounts();
  showColumn(shownColumn() || tabs[0].status);
}
