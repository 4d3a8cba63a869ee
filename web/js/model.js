// The task list itself: normalising what the server sends, the quick-add parser, and every change to tasks, undo included.

// The one check of the task list's shape, made as a list is adopted: afterwards every entry of
// `tasks` is a record with an id and a title, whose `tags` is an array and whose `subtasks` is an
// array of { id, title, done } records with a title. Every change keeps it so, and the rest of the
// page relies on it. Returns what is not a record unchanged, for the caller to drop.
function normalizeTask(t) {
  if (!isObject(t)) return t;
  if (!Array.isArray(t.tags)) t.tags = [];
  if (Array.isArray(t.subtasks)) {
    t.subtasks = t.subtasks
      .map((s) => {
        if (typeof s === 'string') return { id: newId(), title: s.trim(), done: false };
        const o = s !== null && typeof s === 'object' ? s : {};
        return {
          id: o.id ? String(o.id) : newId(),
          title: o.title ? String(o.title).trim() : '',
          done: !!o.done,
        };
      })
      .filter((s) => s.title !== '');
  } else {
    t.subtasks = [];
  }
  return t;
}

// Weekday words, Sunday first as the browser counts them.
const WEEKDAYS = [
  ['일', '일요일', 'sun'],
  ['월', '월요일', 'mon'],
  ['화', '화요일', 'tue'],
  ['수', '수요일', 'wed'],
  ['목', '목요일', 'thu'],
  ['금', '금요일', 'fri'],
  ['토', '토요일', 'sat'],
];

function parseDateToken(tok) {
  if (tok === '오늘' || tok === 'today') return todayStr();
  if (tok === '내일' || tok === 'tomorrow') return todayStr(1);
  if (tok === '모레') return todayStr(2);
  const wd = WEEKDAYS.findIndex((words) => words.includes(tok));
  if (wd >= 0) {
    // The next such day, never today: "@금" on a Friday means a week ahead.
    const ahead = (wd - new Date().getDay() + 7) % 7;
    return todayStr(ahead === 0 ? 7 : ahead);
  }
  let m = /^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})$/.exec(tok);
  if (m) return m[1] + '-' + pad2(m[2]) + '-' + pad2(m[3]);
  m = /^([0-9]{1,2})[-/]([0-9]{1,2})$/.exec(tok);
  if (m) {
    const year = new Date().getFullYear();
    const md = '-' + pad2(m[1]) + '-' + pad2(m[2]);
    const d = String(year).padStart(4, '0') + md;
    return d < todayStr() ? String(year + 1).padStart(4, '0') + md : d;
  }
  return undefined;
}

function parseInput(raw) {
  const tags = [];
  let pri = 0;
  let due = '';
  let s = String(raw);
  s = s.replace(/(?<=^|\s)#([^\s#!@]+)/g, (_, tag) => {
    tags.push(tag);
    return '';
  });
  s = s.replace(/(?<=^|\s)!([123])(?=\s|$)/g, (_, d) => {
    pri = Number(d);
    return '';
  });
  s = s.replace(/(?<=^|\s)@(\S+)/g, (whole, tok) => {
    const d = parseDateToken(tok);
    if (d === undefined) return whole;
    due = d;
    return '';
  });
  const title = s.replace(/\s+/g, ' ').trim();
  return { title, tags, pri, due };
}

function addTask() {
  const field = $('#add');
  const p = parseInput(field.value);
  if (!p.title) {
    // Tokens alone make no task: say so and keep the line for the title to be added.
    if (field.value.trim()) {
      field.setAttribute('aria-invalid', 'true');
      toast('제목이 필요해요 — 할 일 이름을 함께 적어 주세요');
    }
    return;
  }
  field.removeAttribute('aria-invalid');
  tasks.unshift({
    id: newId(),
    title: p.title,
    status: 'todo',
    pri: p.pri,
    due: p.due,
    tags: p.tags,
    subtasks: [],
    createdAt: new Date().toISOString(),
    doneAt: null,
  });
  field.value = '';
  scheduleSave();
  announce(quoted(tasks[0]) + ' 추가됨');
}

// Moves the task to another stage: entering "done" stamps the time in doneAt, leaving it clears
// the stamp. False when the task is at that stage already (its stamp stays).
function changeStatus(t, status) {
  if (t.status === status) return false;
  t.status = status;
  t.doneAt = status === 'done' ? new Date().toISOString() : null;
  return true;
}

function setStatus(t, status) {
  if (!changeStatus(t, status)) return;
  scheduleSave();
  announce(quoted(t) + ' → ' + STATUS_NAMES[status]);
}

function moveStatus(t, dir) {
  const i = STATUSES.indexOf(t.status) + dir;
  if (i < 0 || i > 2) return;
  setStatus(t, STATUSES[i]);
}

function parseTags(s) {
  const out = [];
  for (let piece of s.split(/[,\s]+/)) {
    if (piece.startsWith('#')) piece = piece.slice(1);
    piece = piece.trim();
    if (piece && !out.includes(piece)) out.push(piece);
  }
  return out;
}

function deleteSubtask(t, subtask) {
  snapshot();
  t.subtasks = t.subtasks.filter((s) => s.id !== subtask.id);
  scheduleSave();
  toast('하위 작업 삭제됨', '되돌리기', restoreSnapshot);
  undoNote = {
    say: "하위 작업 '" + text(subtask.title) + "' 복원됨",
    focus: { id: text(t.id), key: 'card' },
  };
  announce("하위 작업 '" + text(subtask.title) + "' 삭제됨");
}

function snapshot() {
  undoSlot = JSON.parse(JSON.stringify(tasks));
}

function deleteTask(t) {
  snapshot();
  tasks = tasks.filter((x) => x.id !== t.id);
  scheduleSave();
  toast('삭제됨', '되돌리기', restoreSnapshot);
  undoNote = { say: quoted(t) + ' 복원됨', focus: { id: text(t.id), key: 'card' } };
  announce(quoted(t) + ' 삭제됨');
}

function clearDone() {
  const count = tasks.filter((t) => t.status === 'done').length;
  if (count === 0) return;
  snapshot();
  tasks = tasks.filter((t) => t.status !== 'done');
  scheduleSave();
  toast('완료 ' + count + '개 비움', '되돌리기', restoreSnapshot);
  undoNote = { say: '완료 ' + count + '개 복원됨', focus: { el: 'clear-done' } };
}

function restoreSnapshot() {
  if (!undoSlot) return;
  tasks = undoSlot;
  undoSlot = null;
  const note = undoNote || { say: '되돌림', focus: null };
  undoNote = null;
  // The focus goes to what came back when it was on the notice or nowhere.
  const idle = document.activeElement === document.body || $('#toast').contains(document.activeElement);
  withFocus(idle ? note.focus : null, scheduleSave);
  toastReturn = note.focus;
  hideToast();
  announce(note.say);
}

// ---- merging after a conflict -----------------------------------------------------------------

// Equality of JSON values, blind to key order (the other tab may have written keys in its order).
function sameJson(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => Object.hasOwn(b, k) && sameJson(a[k], b[k]));
}

// One task changed on both sides: per field, this tab's value where it differs from the base,
// the other tab's otherwise. A field removed on the winning side stays removed.
function mergeTask(base, mine, theirs) {
  const b = isObject(base) ? base : {};
  const out = {};
  const keys = Object.keys(theirs).concat(Object.keys(mine).filter((k) => !Object.hasOwn(theirs, k)));
  for (const k of keys) {
    const changedHere = Object.hasOwn(mine, k) !== Object.hasOwn(b, k) || !sameJson(mine[k], b[k]);
    const side = changedHere ? mine : theirs;
    if (Object.hasOwn(side, k)) out[k] = side[k];
  }
  return out;
}

// Three-way merge of task lists by id: this tab's changes (mine against base) applied onto the
// other tab's list (theirs). Where both changed the same thing, this tab wins; a task deleted
// on one side goes unless the other side changed it. Tasks that only this tab holds keep their
// place after the task they followed here. Pure: reads its arguments, returns a new list.
function mergeTasks(base, mine, theirs) {
  const byId = (list) => {
    const map = new Map();
    for (const t of list) if (isObject(t) && t.id && !map.has(t.id)) map.set(t.id, t);
    return map;
  };
  const baseById = byId(base);
  const mineById = byId(mine);
  const theirsById = byId(theirs);
  const out = [];
  for (const t of theirs) {
    const id = isObject(t) ? t.id : undefined;
    if (!id || theirsById.get(id) !== t) {
      out.push(t);
      continue;
    }
    const m = mineById.get(id);
    const b = baseById.get(id);
    if (m) out.push(mergeTask(b, m, t));
    else if (!b || !sameJson(b, t)) out.push(t); // not deleted here, or changed there since
  }
  const placed = new Set(out.filter(isObject).map((t) => t.id));
  mine.forEach((m, i) => {
    if (!isObject(m) || !m.id || mineById.get(m.id) !== m || theirsById.has(m.id)) return;
    const b = baseById.get(m.id);
    if (b && sameJson(b, m)) return; // deleted there, untouched here
    let j = i - 1;
    while (j >= 0 && !(isObject(mine[j]) && placed.has(mine[j].id))) j--;
    const at = j < 0 ? 0 : out.findIndex((t) => isObject(t) && t.id === mine[j].id) + 1;
    out.splice(at, 0, m);
    placed.add(m.id);
  });
  return out;
}
