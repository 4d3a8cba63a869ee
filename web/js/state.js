// Page state: the document as last seen, the view's filters, the save cycle and what is open.

const DATA_PATH = __DATAPATH__;
const CORRUPT = __CORRUPT__;
const VERSION = __VERSION__;
const STATUSES = ['todo', 'doing', 'done'];
const DONE_SHOW_MAX = 100;

let rev = 0;
let tasks = [];
let filterTag = null;
let q = '';
let saveTimer = null;
let saving = false;
let dirty = false;
// A save failed and no save has succeeded since: the footer says so instead of "saving".
let saveFailed = false;
// The last failure (a 5xx or no answer) is worth retrying at each poll tick while dirty.
let retrySave = false;
// JSON text of the last task list the server confirmed (loaded, adopted or saved): the common
// ancestor when this tab's changes are applied again after a conflict. null before the first.
let baseText = null;
// After a conflict: { base, mine } as JSON texts, the confirmed list and this tab's list that
// the adoption replaced, kept for "apply my changes again".
let conflict = null;
let undoSlot = null;
// What is being edited, or null while nothing is: { kind, id, editor }. kind 'task' is the task
// dialog on the task with that id, 'subtask-new' the add form in that task's card, 'subtask' the
// rename of the subtask with that id. editor is the open editor's own record; its `closed` turns
// true once the editor has ended, by its own finishing steps or by a render that removed it
// (see editors.js). Only one editor is open at a time, and an open one blocks the others, the
// card keys and the poll's adoptions.
let editingId = null;
let toastTimer = null;

// The card being dragged, and whether the current drag ended in a drop on a card list.
let dragCard = null;
let dropped = false;
// A card carried by a finger or a pen (see dnd.js), or null.
let pointerDrag = null;
// The action of the toast's button.
let toastAction = null;

// ---- helpers ----------------------------------------------------------------------------------
// Where the keyboard focus goes with the next render (a focus description, see focus.js), set
// only for the length of one command; otherwise a render keeps the focused control.
let pendingFocus = null;
// Where the focus goes back to from the toast (Escape, or the toast hiding under it).
let toastReturn = null;
// What the undo restores, so the restore can say so and put the focus on it.
let undoNote = null;
// The control that opened the task editor, where the focus returns when it closes.
let editorOpener = null;
