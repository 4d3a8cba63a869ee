// Talking to the server: loading, adopting another tab's document, the delayed save and the poll.
import { announce } from './announce.js';
import { mergeTasks } from './merge.js';
import { taskListOf } from './normalize.js';
import { render, renderFoot } from './render.js';
import {
  rev,
  tasks,
  dirty,
  saving,
  saveTimer,
  saveFailed,
  retrySave,
  baseText,
  conflict,
  editing,
  setRev,
  setDirty,
  setSaving,
  setSaveTimer,
  setSaveFailure,
  setBaseText,
  setConflict,
} from './state.js';
import { adoptTasks, replaceTasks } from './tasklist.js';
import { hideToast, toast } from './toast.js';
import { isObject } from './values.js';

const NO_ANSWER = '저장 실패 — 서버가 종료됐을 수 있어요';
// Browsers refuse a keepalive request whose body exceeds this many bytes.
const KEEPALIVE_MAX = 65536;

export async function apiGet() {
  const res = await fetch('/api/tasks', { cache: 'no-store' });
  return res.json();
}

export function adopt(doc) {
  setRev(doc !== null && typeof doc === 'object' ? doc.rev : undefined);
  adoptTasks(taskListOf(doc));
  setBaseText(JSON.stringify(tasks));
  render();
}

// Every change to the list ends here, and this is also how such a command redraws the board: the
// change is drawn at once and saved after a short quiet spell. The commands that change the list
// and render through it: adding a task (addTask), a stage move (setStatus), a drop or an Alt+arrow
// move (applyDomOrder), the priority dot and digit keys (input.js), the due picker (editDue),
// saving the task dialog (saveEditor), adding, renaming and ticking a subtask (editors.js,
// onListChange), the deletions (deleteTask, deleteSubtask, clearDone), the undo
// (restoreSnapshot) and "apply my changes again" (reapplyMine). A save asked for while another
// is in flight comes back here too (saveNow). Commands that change only the view call render.
export function scheduleSave() {
  setDirty(true);
  render();
  clearTimeout(saveTimer);
  setSaveTimer(
    setTimeout(() => {
      setSaveTimer(null);
      saveNow();
    }, 300),
  );
}

// The page is being hidden or closed: a change still waiting for its delay goes out now, in a
// request that outlives the page where the browser allows it.
export function flushSave() {
  if (!saveTimer) return;
  clearTimeout(saveTimer);
  setSaveTimer(null);
  saveNow(true);
}

// A run of failed saves is announced once; the footer shows it until a save gets through.
function saveFailedWith(msg, retry) {
  if (!saveFailed) {
    toast(msg);
    announce('저장 실패');
  }
  setSaveFailure(true, retry);
}

// A save was answered (stored, or refused as a conflict and the server's list adopted): the
// failures are over, and the page is clean unless a change made during the flight still waits
// for its own save; until that one is confirmed the page stays dirty, or a poll could adopt over it.
function saveAnswered() {
  setSaveFailure(false, false);
  if (!saveTimer) setDirty(false);
}

// Counts saves sent and answered. A poll whose request was out while this moved may carry the
// board from before a save the page has since had answered, and is left for the next tick. Only
// the requests of this module read it, so it stays here.
let saveRounds = 0;

async function saveNow(leaving = false) {
  if (saving) {
    scheduleSave();
    return;
  }
  setSaving(true);
  saveRounds++;
  try {
    // The compact JSON of { rev, tasks }, built around the list's own text, which becomes the
    // confirmed base if the save succeeds.
    const sentText = JSON.stringify(tasks);
    const revText = JSON.stringify(rev);
    const body = '{' + (revText === undefined ? '' : '"rev":' + revText + ',') + '"tasks":' + sentText + '}';
    let res;
    try {
      res = await fetch('/api/tasks', {
        method: 'PUT',
        headers: { 'Content-Type': 'application/json' },
        body,
        keepalive: leaving && new Blob([body]).size <= KEEPALIVE_MAX,
      });
    } catch (e) {
      saveFailedWith(NO_ANSWER, true);
      return;
    }
    let doc;
    let readable = true;
    try {
      doc = await res.json();
    } catch (e) {
      readable = false;
    }
    if (res.status === 409 && readable && isObject(doc)) {
      setConflict({ base: baseText, mine: JSON.stringify(tasks) });
      adopt(doc);
      // The page now shows exactly what the server holds, unless a change made during the
      // flight still waits for its delay (its save goes out on top of the adopted list).
      saveAnswered();
      toast('다른 탭의 변경을 불러왔어요', '내 변경 다시 적용', reapplyMine);
    } else if (res.ok && readable) {
      if (doc !== null && typeof doc === 'object') setRev(doc.rev);
      setBaseText(sentText);
      saveAnswered();
    } else if (res.ok || res.status === 409) {
      // Accepted or conflicting, but the answer cannot be read: the next attempt finds out.
      saveFailedWith(NO_ANSWER, true);
    } else {
      const reason = isObject(doc) && typeof doc.error === 'string' && doc.error ? doc.error : res.status;
      // A refusal of this very request (4xx) would only come again: wait for the next change.
      saveFailedWith('저장 실패 — ' + reason, res.status >= 500);
    }
  } finally {
    saveRounds++;
    setSaving(false);
    renderFoot();
  }
}

// "Apply my changes again": this tab's list from before the conflict, merged onto the list
// shown now against the list both tabs started from, and saved like any change.
function reapplyMine() {
  if (!conflict) return;
  const base = conflict.base === null ? [] : JSON.parse(conflict.base);
  const mine = JSON.parse(conflict.mine);
  setConflict(null);
  replaceTasks(mergeTasks(base, mine, tasks));
  hideToast();
  scheduleSave();
}

// What is told of each document the poll adopts, with the reply's headers (the history module's
// notice of a merged conflict copy, named here at start-up as that module imports this one).
let pollAdopted = null;

export function onPollAdopted(fn) {
  pollAdopted = fn;
}

export async function poll() {
  // After a server error or no answer the unsaved list is offered again at each tick.
  if (retrySave && dirty && !saving && !saveTimer) saveNow();
  const round = saveRounds;
  try {
    const res = await fetch('/api/tasks', { cache: 'no-store' });
    const doc = await res.json();
    if (round !== saveRounds) return;
    if (doc !== null && typeof doc === 'object' && doc.rev !== rev && !dirty && !editing) {
      adopt(doc);
      if (pollAdopted) pollAdopted(doc, res.headers);
    }
  } catch (e) {
    // The next tick tries again.
  }
}
