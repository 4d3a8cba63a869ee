// The page state: the document as last seen, the view's filters, the save cycle and what is
// open. This module holds all of it, and every write goes through one of its named functions;
// the other modules read the exported bindings, which importers cannot assign. (The mechanics of
// a single gesture or control, a drag in progress or the notice's timer, stay with the one
// module that runs them.)

// ---- the document -----------------------------------------------------------------------------
// The revision this tab's list is based on, and the list. Every entry of `tasks` is a record with
// an id and a title, as normalize.js leaves it.
export let rev = 0;
export let tasks = [];

export function setRev(r) {
  rev = r;
}

export function setTasks(list) {
  tasks = list;
}

export function findTask(id) {
  return tasks.find((t) => t.id === id);
}

// ---- the view ---------------------------------------------------------------------------------
export let filterTag = null;
export let query = '';

export function setFilterTag(tag) {
  filterTag = tag;
}

export function setQuery(text) {
  query = text;
}

// ---- the save cycle ---------------------------------------------------------------------------
export let saveTimer = null;
export let saving = false;
export let dirty = false;
// A save failed and no save has succeeded since: the footer says so instead of "saving".
export let saveFailed = false;
// The last failure (a 5xx or no answer) is worth retrying at each poll tick while dirty.
export let retrySave = false;
// The last task list the server confirmed (loaded, adopted or saved): the common ancestor when
// this tab's changes are applied again after a conflict. null before the first. Its records are
// never changed (a change replaces them), so the list itself is kept; its text is made only for
// a conflict, rather than with every list the page adopts.
export let baseList = null;
// After a conflict: { base, mine } as JSON texts, the confirmed list and this tab's list that
// the adoption replaced, kept for "apply my changes again".
export let conflict = null;

export function setSaveTimer(timer) {
  saveTimer = timer;
}

export function setSaving(on) {
  saving = on;
}

export function setDirty(on) {
  dirty = on;
}

export function setSaveFailure(failed, retry) {
  saveFailed = failed;
  retrySave = retry;
}

export function setBaseList(list) {
  baseList = list;
}

export function setConflict(c) {
  conflict = c;
}

// ---- undo -------------------------------------------------------------------------------------
// The list before the last deletion, and what its restore says and where it puts the focus.
export let undoSlot = null;
export let undoNote = null;

export function setUndo(slot, note) {
  undoSlot = slot;
  undoNote = note;
}

// ---- what is open -----------------------------------------------------------------------------
// What is being edited, or null while nothing is: { kind, id, editor }. kind 'task' is the task
// dialog on the task with that id, 'subtask-new' the add form in that task's card, 'subtask' the
// rename of the subtask with that id, 'history' the history dialog and 'import' the import dialog (id null). editor is the open editor's own record; its `closed` turns
// true once the editor has ended, by its own finishing steps or by a render that removed it.
// Only one editor is open at a time, and an open one blocks the others, the card keys and the
// poll's adoptions.
export let editing = null;
// The control that opened the task editor, where the focus returns when it closes.
export let editorOpener = null;

// Marks an editor of `kind` on `id` as the one open; returns the editor's record.
export function startEditing(kind, id) {
  editing = { kind, id, editor: { closed: false } };
  return editing.editor;
}

// Ends `editor`, releasing the marker when it is the open one; false when it had ended already.
export function stopEditing(editor) {
  if (editor.closed) return false;
  editor.closed = true;
  if (editing && editing.editor === editor) editing = null;
  return true;
}

export function setEditorOpener(d) {
  editorOpener = d;
}

// The id of the task in the open dialog, or null.
export function editTaskId() {
  return editing && editing.kind === 'task' ? editing.id : null;
}

// ---- focus ------------------------------------------------------------------------------------
// Where the keyboard focus goes with the next render (a focus description, see focus.js), set
// only for the length of one command; otherwise a render keeps the focused control.
export let pendingFocus = null;
// Where the focus goes back to from the notice (Escape, or the notice hiding under it).
export let toastReturn = null;

export function setPendingFocus(d) {
  pendingFocus = d;
}

export function setToastReturn(d) {
  toastReturn = d;
}
