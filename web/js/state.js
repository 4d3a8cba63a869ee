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

// The open inline subtask editor (add form or rename), so a render that removes it can release
// editingId; a removed editor's own finishing steps never run.
let inlineEditor = null;
// The card being dragged, and whether the current drag ended in a drop on a card list.
let dragCard = null;
let dropped = false;
// The action of the toast's button.
let toastAction = null;

// ---- helpers ----------------------------------------------------------------------------------
