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
let undoSlot = null;
let editingId = null;
let editTaskId = null;
let toastTimer = null;
// The last save attempt failed; the footer says so until a save succeeds.
let saveFailed = false;

// The open inline subtask editor (add form or rename), so a render that removes it can release
// editingId; a removed editor's own finishing steps never run.
let inlineEditor = null;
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
