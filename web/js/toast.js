// The one notice at the bottom of the page, with its optional action button.
import { announce } from './announce.js';
import { $ } from './dom.js';
import { focusTo } from './focus.js';
import { toastReturn } from './state.js';

// The notice stays while the pointer rests on it or the focus is in it; its 8 s start again after.
const toastHold = { pointer: false, focus: false };
let toastTimer = null;
// The action of the notice's button.
let toastAction = null;

function toastShown() {
  return $('#toast').classList.contains('show');
}

function armToastTimer() {
  clearTimeout(toastTimer);
  toastTimer = toastHold.pointer || toastHold.focus ? null : setTimeout(hideToast, 8000);
}

export function toast(msg, btnText, btnFn) {
  const box = $('#toast');
  const btn = $('#toastbtn');
  $('#toastmsg').textContent = msg;
  if (btnText) {
    btn.textContent = btnText;
    btn.hidden = false;
    toastAction = btnFn || null;
  } else {
    btn.hidden = true;
  }
  // Every message enters anew: on a notice already shown, the entrance switches to its second
  // name (see motion.css), which restarts it without a forced layout.
  if (box.classList.contains('show')) box.classList.toggle('again');
  else box.classList.add('show');
  announce(msg);
  armToastTimer();
}

export function hideToast() {
  const box = $('#toast');
  const hadFocus = box.contains(document.activeElement);
  box.classList.remove('show');
  clearTimeout(toastTimer);
  toastTimer = null;
  toastHold.pointer = false;
  toastHold.focus = false;
  if (hadFocus) focusTo(toastReturn);
}

// The action the notice on screen offers with its button, or null.
export function offeredAction() {
  return toastShown() && !$('#toastbtn').hidden ? toastAction : null;
}

export function bindToast() {
  const box = $('#toast');
  const hold = (what, on) => {
    toastHold[what] = on;
    if (toastShown()) armToastTimer();
  };
  box.addEventListener('pointerenter', () => hold('pointer', true));
  box.addEventListener('pointerleave', () => hold('pointer', false));
  box.addEventListener('focusin', () => hold('focus', true));
  box.addEventListener('focusout', (e) => {
    if (!box.contains(e.relatedTarget)) hold('focus', false);
  });
  // Escape leaves the notice for where the work was.
  box.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    if (!focusTo(toastReturn)) $('#add').focus();
  });
  $('#toastbtn').addEventListener('click', () => {
    if (toastAction) toastAction();
  });
}
