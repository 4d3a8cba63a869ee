// The address fragment "#add", at which the desktop entry's "새 할 일" action opens the board:
// the quick add takes the focus, and the fragment leaves the address, so that a reload or a
// bookmark of the page does not ask again.
import { $ } from './dom.js';
import { editing } from './state.js';

export function onAddressFragment() {
  if (location.hash !== '#add') return;
  window.history.replaceState(window.history.state, '', location.pathname + location.search);
  const dialog = document.querySelector('dialog[open]');
  if (!editing && !dialog) {
    $('#add').focus();
    return;
  }
  // An open dialog keeps the focus, the quick add being behind it; the browser's move to the
  // fragment's element, which the dialog makes inert, may have dropped it to the page.
  if (dialog && !dialog.contains(document.activeElement)) {
    const first = dialog.querySelector('input:not([hidden]), button:not([disabled]), select');
    if (first) first.focus();
  }
}
