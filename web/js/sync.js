// Talking to the server about the board: loading, adopting another tab's document, the save and
// the poll. Nothing here draws or tells: each step returns what happened, for its caller to show.
import { getTasks, pollTasks, putTasks } from './api.js';
import { adoptTasks } from './model.js';
import { taskListOf } from './normalize.js';
import {
  rev,
  tasks,
  dirty,
  saving,
  saveTimer,
  saveFailed,
  baseList,
  editing,
  setRev,
  setSaving,
  setDirty,
  setSaveFailure,
  setBaseList,
  setConflict,
} from './state.js';
import { isObject } from './values.js';

const NO_ANSWER = '저장 실패 — 서버가 종료됐을 수 있어요';
// Browsers refuse a keepalive request whose body exceeds this many bytes.
const KEEPALIVE_MAX = 65536;

export async function apiGet() {
  return (await getTasks(null)).doc;
}

// Takes `doc` (the server's document) as the board's: its revision, its list (each unchanged
// record kept as it is shown), the confirmed base of a later merge.
export function adopt(doc) {
  setRev(doc !== null && typeof doc === 'object' ? doc.rev : undefined);
  adoptTasks(taskListOf(doc));
  setBaseList(tasks);
}

// A run of failed saves is told once; the footer shows it until a save gets through. Returns the
// outcome of the failed save.
function saveFailedWith(msg, retry) {
  const first = !saveFailed;
  setSaveFailure(true, retry);
  return { kind: 'failed', msg, first };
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

// Sends the list. Returns { kind }: 'busy' (a save is in flight: ask again after the delay),
// 'saved', 'conflict' (the server's newer document was adopted), or 'failed' with the notice
// `msg` and `first` (the first failure of a run, to be told).
export async function saveNow(leaving = false) {
  if (saving) return { kind: 'busy' };
  setSaving(true);
  saveRounds++;
  try {
    // The compact JSON of { rev, tasks }, built around the list's own text; the list becomes the
    // confirmed base if the save succeeds.
    const sent = tasks;
    const sentText = JSON.stringify(sent);
    const revText = JSON.stringify(rev);
    const body = '{' + (revText === undefined ? '' : '"rev":' + revText + ',') + '"tasks":' + sentText + '}';
    let res;
    try {
      res = await putTasks(body, leaving && new Blob([body]).size <= KEEPALIVE_MAX);
    } catch (e) {
      return saveFailedWith(NO_ANSWER, true);
    }
    let doc;
    let readable = true;
    try {
      doc = await res.json();
    } catch (e) {
      readable = false;
    }
    if (res.status === 409 && readable && isObject(doc)) {
      setConflict({ base: baseList === null ? null : JSON.stringify(baseList), mine: JSON.stringify(tasks) });
      adopt(doc);
      // The page now shows exactly what the server holds, unless a change made during the
      // flight still waits for its delay (its save goes out on top of the adopted list).
      saveAnswered();
      return { kind: 'conflict' };
    }
    if (res.ok && readable) {
      if (doc !== null && typeof doc === 'object') setRev(doc.rev);
      setBaseList(sent);
      saveAnswered();
      return { kind: 'saved' };
    }
    if (res.ok || res.status === 409) {
      // Accepted or conflicting, but the answer cannot be read: the next attempt finds out.
      return saveFailedWith(NO_ANSWER, true);
    }
    const reason = isObject(doc) && typeof doc.error === 'string' && doc.error ? doc.error : res.status;
    // A refusal of this very request (4xx) would only come again: wait for the next change.
    return saveFailedWith('저장 실패 — ' + reason, res.status >= 500);
  } finally {
    saveRounds++;
    setSaving(false);
  }
}

// The server's board that the page holds, as its tag and revision: named in the poll, so that an
// unchanged board costs a 304. Kept only while the page's revision is that board's; a board the
// poll could not adopt (the page was dirty or editing) is not held, so the next poll brings it
// again instead of a 304.
let held = null;

// Asks for the board. Returns { doc, headers } when a newer document was adopted (only while the
// page has nothing unsaved and no editor open), else null.
export async function poll() {
  const round = saveRounds;
  try {
    const answer = await pollTasks(held && held.rev === rev ? held.etag : null);
    if (answer.unchanged) return null;
    const doc = answer.doc;
    const isDoc = doc !== null && typeof doc === 'object';
    let adopted = null;
    if (round === saveRounds && isDoc && doc.rev !== rev && !dirty && !editing) {
      adopt(doc);
      adopted = { doc, headers: answer.headers };
    }
    held = isDoc && doc.rev === rev && answer.etag ? { etag: answer.etag, rev } : null;
    return adopted;
  } catch (e) {
    // The next tick tries again.
  }
  return null;
}
