// The address fragment "#add", at which the desktop entry's "새 할 일" action opens the board:
// the quick add takes the focus, and the fragment leaves the address, so that a reload or a
// bookmark of the page does not ask again.
import { $ } from './dom.js';
import { editing } from './state.js';

export function onAddressFragment() {
  if (location.hash !== '#add') return;
  window.history.replaceState(window.history.state, '', location.pathname + location.search);
  // An open editor or dialog keeps the focus: the quick add is behind it.
  if (!editing && !document.querySelector('dialog[open]')) $('#add').focus();
}
