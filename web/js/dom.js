// The page's permanent elements and small element helpers.

export const $ = (sel) => document.querySelector(sel);
export const board = $('#board');
export const cols = Array.from(board.querySelectorAll('.col'), (el) => ({
  el,
  status: el.getAttribute('data-status'),
  cnt: el.querySelector('.cnt'),
  cards: el.querySelector('.cards'),
}));

export function el(tag, cls, txt) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (txt !== undefined) e.textContent = txt;
  return e;
}

// The element an event happened on, also when its target is a text node.
export function elementOf(node) {
  return node && node.nodeType === 1 ? node : node && node.parentElement;
}
