// The one notice at the bottom of the page, with its optional action button.

function toast(msg, btnText, btnFn) {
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
  // Restart the entrance animation for every message.
  box.classList.remove('show');
  void box.offsetWidth;
  box.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(hideToast, 8000);
}

function hideToast() {
  $('#toast').classList.remove('show');
  clearTimeout(toastTimer);
  toastTimer = null;
}
