// What every command ends with: the page state settled, the board (and the history dialog when
// it is open) drawn again, and a change of the list saved after a short quiet spell, with what
// the save brought shown and told.
import { announce } from './announce.js';
import { $ } from './dom.js';
import { withFocus } from './focus.js';
import { refreshHistory } from './history.js';
import { reapplyMine, restoreSnapshot, settleView } from './model.js';
import { render, renderFoot } from './render.js';
import { dirty, retrySave, saveTimer, saving, setDirty, setSaveTimer, setToastReturn } from './state.js';
import { poll, saveNow } from './sync.js';
import { hideToast, offeredAction, toast } from './toast.js';

// Draws everything that shows the board from the page state; returns how many tasks the filters
// let through, which the view's announcements report.
export function redraw() {
  settleView();
  const shown = render();
  refreshHistory();
  return shown;
}

// Every change to the list ends here: the change is drawn at once and saved after a short quiet
// spell. A save asked for while another is in flight comes back here too. Commands that change
// only the view call redraw.
export function changed() {
  setDirty(true);
  redraw();
  clearTimeout(saveTimer);
  setSaveTimer(
    setTimeout(() => {
      setSaveTimer(null);
      save(false);
    }, 300),
  );
}

// The page is being hidden or closed: a change still waiting for its delay goes out now, in a
// request that outlives the page where the browser allows it.
export function flushSave() {
  if (!saveTimer) return;
  clearTimeout(saveTimer);
  setSaveTimer(null);
  save(true);
}

async function save(leaving) {
  const result = await saveNow(leaving);
  if (result.kind === 'busy') {
    changed();
    return;
  }
  if (result.kind === 'conflict') {
    redraw();
    toast('다른 탭의 변경을 불러왔어요', '내 변경 다시 적용', reapplyAgain);
  } else if (result.kind === 'failed' && result.first) {
    toast(result.msg);
    announce('저장 실패');
  }
  renderFoot();
}

function reapplyAgain() {
  if (!reapplyMine()) return;
  hideToast();
  changed();
}

// One tick of the poll: after a server error or no answer the unsaved list is offered again;
// then the board is asked for. Returns what poll returns (the adopted document and the reply's
// headers, or null), once the board shows it.
export async function tick() {
  if (retrySave && dirty && !saving && !saveTimer) save(false);
  const adopted = await poll();
  if (adopted) redraw();
  return adopted;
}

// Offers the undo of what the model just did (a deletion, a completion, a restore) on the
// notice, with `msg`.
export function noticeUndo(msg) {
  toast(msg, '되돌리기', undo);
}

// The notice's "되돌리기" (and Ctrl+Z while it shows): the list from before comes back.
export function undo() {
  const note = restoreSnapshot();
  if (!note) return;
  // The focus goes to what came back when it was on the notice or nowhere.
  const idle = document.activeElement === document.body || $('#toast').contains(document.activeElement);
  withFocus(idle ? note.focus : null, changed);
  setToastReturn(note.focus);
  hideToast();
  announce(note.say);
}

// Whether the notice on screen offers the undo.
export function undoOffered() {
  return offeredAction() === undo;
}
