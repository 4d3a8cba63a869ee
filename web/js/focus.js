// Keeping the keyboard focus on the work: a render draws anew the card of a changed task (and a
// command may name where the focus goes), so the focused control is described by what it is
// (which task, which control) and found again in the cards as drawn.
import { $, board, cols, elementOf } from './dom.js';
import { setPendingFocus } from './state.js';
import { text } from './values.js';

// A description of a focusable element of the board or the tag bar, or null.
export function describeFocus(node) {
  const target = elementOf(node);
  if (!target || !target.closest) return null;
  if (target.id === 'clear-done' || target.id === 'toastbtn') return { el: target.id };
  const chip = target.closest('#tagbar .tagchip');
  if (chip) return { tagbar: chip._tag };
  if (target.classList.contains('col')) return { col: target.getAttribute('data-status') };
  const card = target.closest('#board .card');
  if (!card) return null;
  const d = { id: card.getAttribute('data-id'), key: 'card' };
  if (target === card) return d;
  const row = target.closest('.subtask');
  if (target.closest('form.subtask-editor')) d.key = 'sub-add';
  else if (row && row._sub) {
    d.sub = row._sub.id;
    d.key = target.type === 'checkbox' ? 'sub-done' : target.getAttribute('data-act') || 'sub-edit';
  } else if (target.hasAttribute('data-act')) {
    d.key = target.getAttribute('data-act');
    if (d.key === 'tag') d.tag = target._tag;
  }
  return d;
}

function cardOf(id) {
  return board.querySelector('.card[data-id="' + CSS.escape(text(id)) + '"]');
}

// The element a description names now, falling back to its card; null when it is gone.
function resolveFocus(d) {
  if (!d) return null;
  if (d.el) return document.getElementById(d.el);
  if ('tagbar' in d) {
    for (const chip of $('#tagbar').children) if (chip._tag === d.tagbar) return chip;
    return null;
  }
  if (d.col) {
    const col = cols.find((c) => c.status === d.col);
    return col ? col.el : null;
  }
  const card = cardOf(d.id);
  if (!card || d.key === 'card') return card;
  let found = null;
  if (d.sub !== undefined) {
    const row = Array.from(card.querySelectorAll('.subtask')).find((r) => r._sub && r._sub.id === d.sub);
    if (row)
      found =
        d.key === 'sub-done' ? row.querySelector('input') : row.querySelector('[data-act="' + d.key + '"]');
  } else if (d.key === 'tag') {
    found = Array.from(card.querySelectorAll('[data-act="tag"]')).find((c) => c._tag === d.tag);
  } else {
    found = card.querySelector('[data-act="' + d.key + '"]');
  }
  return found || card;
}

export function focusTo(d, options) {
  const target = resolveFocus(d);
  if (target && target.isConnected) target.focus(options);
  return !!target;
}

// Runs a command whose render is to leave the focus at `d` (when that still exists).
export function withFocus(d, fn) {
  setPendingFocus(d);
  try {
    fn();
  } finally {
    setPendingFocus(null);
  }
}

// Where the focus goes when the card goes: the next card of its column, else the previous one,
// else the column itself.
export function neighbourOf(card) {
  let n = card.nextElementSibling;
  while (n && !n.classList.contains('card')) n = n.nextElementSibling;
  if (!n) {
    n = card.previousElementSibling;
    while (n && !n.classList.contains('card')) n = n.previousElementSibling;
  }
  if (n) return { id: n.getAttribute('data-id'), key: 'card' };
  const col = card.closest('.col');
  return col ? { col: col.getAttribute('data-status') } : null;
}
