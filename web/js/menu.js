// The header's actions behind one button on narrow screens. The actions stay the header's own
// buttons, so they work the same in both layouts; the menu button only shows and hides them.
// The menu stays open while an action's dialog is open, since closing the dialog gives the focus
// back to the action's button. A click elsewhere closes it once that click has done its own
// work: closing it on the press would move what lies below it before the finger is lifted.
import { $, elementOf } from './dom.js';
import { NARROW } from './columns.js';

const button = $('#menubtn');
const panel = $('#actions');

function isOpen() {
  return button.getAttribute('aria-expanded') === 'true';
}

function setOpen(open) {
  button.setAttribute('aria-expanded', String(open));
}

function onMenuKey(e) {
  if (e.key !== 'Escape' || !isOpen()) return;
  e.preventDefault();
  setOpen(false);
  button.focus();
}

function onClickAnywhere(e) {
  const target = elementOf(e.target);
  // The page's own clicks (the export's download link) are no press of the user's.
  if (!isOpen() || !target || !e.isTrusted) return;
  if (button.contains(target) || panel.contains(target) || target.closest('dialog')) return;
  setOpen(false);
}

export function bindMenu() {
  button.addEventListener('click', () => setOpen(!isOpen()));
  button.addEventListener('keydown', onMenuKey);
  panel.addEventListener('keydown', onMenuKey);
  document.addEventListener('click', onClickAnywhere);
  NARROW.addEventListener('change', () => setOpen(false));
}
