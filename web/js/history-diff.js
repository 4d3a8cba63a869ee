// Comparing two versions of the task list, and putting parts of an older one back: the logic
// behind the history dialog and the trash, kept free of the page so that it can be tested alone.
// Every function reads its arguments and returns new values; none changes what it is given.
import { dateStr, pad2 } from './dates.js';
import { repeatName } from './repeat.js';
import { STATUS_NAMES, isObject } from './values.js';

const PRI_NAMES = ['없음', '낮음', '중간', '높음'];
const WEEKDAY_NAMES = ['일', '월', '화', '수', '목', '금', '토'];

// The fields a user knows, in the order the dialog lists them; any other field follows these, in
// the order it first appears.
export const FIELD_LABELS = {
  title: '제목',
  status: '상태',
  pri: '우선순위',
  due: '마감',
  repeat: '반복',
  tags: '태그',
  subtasks: '하위 작업',
  createdAt: '만든 때',
  doneAt: '완료한 때',
};
const FIELD_ORDER = Object.keys(FIELD_LABELS);

// Shown for a field that is empty or missing.
const NONE = '없음';
// Display texts longer than this are cut with an ellipsis.
const SHOW_MAX = 80;

function copy(v) {
  return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
}

// JSON text of a value, or undefined for a missing field, so that a field that is missing on one
// side and present on the other differs from it whatever it holds.
function jsonText(v) {
  return v === undefined ? undefined : JSON.stringify(v);
}

// The tasks of a list by id. Entries that are not records or have no id are not tasks to the
// page (it drops them as it adopts a list) and cannot be matched; of a repeated id the first wins.
function tasksById(list) {
  const map = new Map();
  if (!Array.isArray(list)) return map;
  for (const t of list) if (isObject(t) && t.id && !map.has(t.id)) map.set(t.id, t);
  return map;
}

function sortedKeys(keys) {
  const known = FIELD_ORDER.filter((k) => keys.includes(k));
  return known.concat(keys.filter((k) => !FIELD_ORDER.includes(k)));
}

export function fieldLabel(key) {
  return Object.hasOwn(FIELD_LABELS, key) ? FIELD_LABELS[key] : key;
}

function cut(s, max = SHOW_MAX) {
  const chars = Array.from(s);
  return chars.length > max ? chars.slice(0, max - 1).join('') + '…' : s;
}

function validDate(iso) {
  if (typeof iso !== 'string' || iso === '') return null;
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? null : d;
}

// Local HH:MM of an ISO time, or "" for text that is not a time.
export function timeLabel(iso) {
  const d = validDate(iso);
  return d ? pad2(d.getHours()) + ':' + pad2(d.getMinutes()) : '';
}

// The heading of a local day, seen from `now`: "오늘", "어제", else the date with its weekday, and
// the year only when it is not this year.
export function dayHeading(key, now = new Date()) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!m) return '날짜 없음';
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (key === dateStr(today)) return '오늘';
  if (key === dateStr(yesterday)) return '어제';
  const d = new Date(+m[1], +m[2] - 1, +m[3]);
  const date = +m[2] + '월 ' + +m[3] + '일 (' + WEEKDAY_NAMES[d.getDay()] + ')';
  return (+m[1] === now.getFullYear() ? '' : +m[1] + '년 ') + date;
}

// When something happened, short and local: "오늘 10:15", "어제 09:00", "12월 3일 (목) 14:20".
export function whenLabel(iso, now = new Date()) {
  const d = validDate(iso);
  return d ? dayHeading(dateStr(d), now) + ' ' + timeLabel(iso) : '';
}

// Versions (newest first, as the server lists them) in runs of one local day each, keeping their
// order: [{ day: 'YYYY-MM-DD', heading, versions }]. A version without a readable time joins a
// run of its own with the day "".
export function groupByDay(versions, now = new Date()) {
  const groups = [];
  let last = null;
  for (const v of Array.isArray(versions) ? versions : []) {
    const d = validDate(isObject(v) ? v.time : undefined);
    const day = d ? dateStr(d) : '';
    if (!last || last.day !== day) {
      last = { day, heading: dayHeading(day, now), versions: [] };
      groups.push(last);
    }
    last.versions.push(v);
  }
  return groups;
}

// "추가 2 · 삭제 1 · 변경 3" from counts (a version of the history list, or diffCounts), leaving
// out the parts that are zero; "변경 없음" when all are. "" when the counts are not known.
export function countsText(c) {
  const parts = [
    ['추가', c && c.added],
    ['삭제', c && c.deleted],
    ['변경', c && c.changed],
  ];
  if (parts.some(([, n]) => !Number.isInteger(n) || n < 0)) return '';
  const shown = parts.filter(([, n]) => n > 0).map(([word, n]) => word + ' ' + n);
  return shown.length ? shown.join(' · ') : '변경 없음';
}

export function diffCounts(diff) {
  return { added: diff.added.length, deleted: diff.deleted.length, changed: diff.changed.length };
}

function subtaskList(v) {
  return Array.isArray(v) ? v.filter(isObject) : [];
}

function quote(s) {
  return "'" + cut(String(s), 30) + "'";
}

// One kind of subtask change in words: the subtask by name when there is one, else the count.
function subtaskPart(items, verb) {
  if (items.length === 0) return null;
  return (items.length === 1 ? quote(items[0].title) : items.length + '개') + ' ' + verb;
}

// What happened to a checklist between two versions, in a few words: "'우유' 추가 · 2개 완료".
export function subtaskSummary(before, after) {
  const old = subtaskList(before);
  const now = subtaskList(after);
  const oldById = tasksById(old);
  const nowById = tasksById(now);
  const added = now.filter((s) => !oldById.has(s.id));
  const removed = old.filter((s) => !nowById.has(s.id));
  const kept = now.filter((s) => oldById.has(s.id));
  const renamed = kept.filter((s) => oldById.get(s.id).title !== s.title);
  const ticked = kept.filter((s) => !oldById.get(s.id).done && s.done);
  const unticked = kept.filter((s) => oldById.get(s.id).done && !s.done);
  const keptOld = old.filter((s) => nowById.has(s.id)).map((s) => s.id);
  const moved = kept.some((s, i) => s.id !== keptOld[i]);
  const parts = [
    subtaskPart(added, '추가'),
    subtaskPart(removed, '삭제'),
    subtaskPart(renamed, '이름 변경'),
    subtaskPart(ticked, '완료'),
    subtaskPart(unticked, '완료 취소'),
    moved ? '순서 변경' : null,
  ].filter(Boolean);
  return parts.length ? parts.join(' · ') : '변경됨';
}

// A field's value as the dialog shows it.
export function formatValue(key, value) {
  if (value === undefined || value === null || value === '') return NONE;
  switch (key) {
    case 'title':
      return cut(String(value));
    case 'status':
      return Object.hasOwn(STATUS_NAMES, value) ? STATUS_NAMES[value] : cut(String(value));
    case 'pri':
      return Number.isInteger(value) && PRI_NAMES[value]
        ? PRI_NAMES[value]
        : value
          ? cut(String(value))
          : NONE;
    case 'due':
      return cut(String(value));
    case 'repeat':
      return typeof value === 'string' ? repeatName(value) : cut(JSON.stringify(value));
    case 'tags':
      if (!Array.isArray(value)) break;
      return value.length ? cut(value.map((t) => '#' + t).join(' ')) : NONE;
    case 'subtasks': {
      if (!Array.isArray(value)) break;
      const list = subtaskList(value);
      if (list.length === 0) return NONE;
      const done = list.filter((s) => s.done).length;
      return list.length + '개 (' + done + '개 완료)';
    }
    case 'createdAt':
    case 'doneAt': {
      const d = validDate(value);
      return d ? dateStr(d) + ' ' + timeLabel(value) : cut(String(value));
    }
  }
  return cut(typeof value === 'string' ? value : JSON.stringify(value));
}

// The fields in which two versions of a task differ, compared by their JSON text:
// [{ key, label, before, after, from, to }] with the raw values and their display texts; the
// checklist counts as one field, and its `summary` says what happened to it.
export function changedFields(before, after) {
  const keys = sortedKeys(
    Object.keys(before).concat(Object.keys(after).filter((k) => !Object.hasOwn(before, k))),
  ).filter((k) => k !== 'id');
  const out = [];
  for (const key of keys) {
    const b = Object.hasOwn(before, key) ? before[key] : undefined;
    const a = Object.hasOwn(after, key) ? after[key] : undefined;
    if (jsonText(b) === jsonText(a)) continue;
    const field = {
      key,
      label: fieldLabel(key),
      before: b,
      after: a,
      from: formatValue(key, b),
      to: formatValue(key, a),
    };
    if (key === 'subtasks') field.summary = subtaskSummary(b, a);
    out.push(field);
  }
  return out;
}

// The fields worth a line in the dialog: the completion time follows the status, so it is left
// out when the status changed too.
export function shownFields(change) {
  const statusChanged = change.fields.some((f) => f.key === 'status');
  return change.fields.filter((f) => !(statusChanged && f.key === 'doneAt'));
}

// How the list `after` differs from the list `before`, task by task (matched by id):
//   added:   [task] in `after` only, in its order;
//   deleted: [{ task, index }] in `before` only, in its order, with its place there;
//   changed: [{ id, before, after, fields }] in both with some field different, in `after`'s order.
// A task that only moved is not changed.
export function diffTasks(before, after) {
  const oldById = tasksById(before);
  const newById = tasksById(after);
  const added = [];
  const changed = [];
  for (const t of newById.values()) {
    const o = oldById.get(t.id);
    if (!o) {
      added.push(t);
      continue;
    }
    const fields = changedFields(o, t);
    if (fields.length) changed.push({ id: t.id, before: o, after: t, fields });
  }
  const deleted = [];
  (Array.isArray(before) ? before : []).forEach((t, index) => {
    if (isObject(t) && oldById.get(t.id) === t && !newById.has(t.id)) deleted.push({ task: t, index });
  });
  return { added, deleted, changed };
}

// A copy of `list` with `task` (copied) inserted right after the first of `anchors` (ids, nearest
// first) that is in the list, or at the front when none is; null when the list holds the task's
// id already, as there is nothing to bring back.
function insertAfter(list, task, anchors) {
  const ids = new Map();
  list.forEach((t, i) => {
    if (isObject(t) && t.id && !ids.has(t.id)) ids.set(t.id, i);
  });
  if (ids.has(task.id)) return null;
  let at = 0;
  for (const a of anchors) {
    if (a !== null && a !== undefined && ids.has(a)) {
      at = ids.get(a) + 1;
      break;
    }
  }
  const out = list.slice();
  out.splice(at, 0, copy(task));
  return out;
}

// Brings back a task from the trash: after the task `after` (an id, or null) if the list still
// holds it, else at the front. null when the task is on the board already.
export function restoreDeleted(list, task, after) {
  return insertAfter(list, task, [after]);
}

// Brings back the task `id` of an older list: after the nearest task that preceded it there and
// is still on the board, else at the front. null when it is on the board already or the older
// list lacks it.
export function restoreFromVersion(list, versionList, id) {
  const index = versionList.findIndex((t) => isObject(t) && t.id === id);
  if (index < 0) return null;
  const anchors = [];
  for (let i = index - 1; i >= 0; i--) if (isObject(versionList[i])) anchors.push(versionList[i].id);
  return insertAfter(list, versionList[index], anchors);
}

// Puts an older version's fields back into the task of the same id: the given keys, or every
// field that differs. A field the older version lacked is removed. The task keeps its place and
// its key order (a field it lacked goes last). null when the task is gone or nothing differs.
export function restoreFields(list, older, keys) {
  const index = list.findIndex((t) => isObject(t) && t.id === older.id);
  if (index < 0) return null;
  const current = list[index];
  const wanted = keys || changedFields(current, older).map((f) => f.key);
  const differing = wanted.filter((k) => k !== 'id' && jsonText(current[k]) !== jsonText(older[k]));
  if (differing.length === 0) return null;
  const task = copy(current);
  for (const k of differing) {
    if (Object.hasOwn(older, k)) task[k] = copy(older[k]);
    else delete task[k];
  }
  const out = list.slice();
  out[index] = task;
  return out;
}

// The whole board as it was in an older version: a copy of its list (a list that is not an array
// is an empty board, as when the page adopts it).
export function restoreBoard(versionList) {
  return Array.isArray(versionList) ? copy(versionList) : [];
}

// The trash entries whose task is not on the board now: one restored since the server listed it,
// here or in another tab, is no longer deleted.
export function stillDeleted(entries, list) {
  const present = tasksById(list);
  return (Array.isArray(entries) ? entries : []).filter(
    (e) => isObject(e) && isObject(e.task) && e.task.id && !present.has(e.task.id),
  );
}

// The server's note on a document that merged another device's conflict copy,
// "rev=12; before=11; added=2; changed=1; deleted=3", as { rev, before, added, changed, deleted };
// null when the header is absent or any of the first four is missing or not a whole number. A
// server that counted no deletions sends no `deleted`: none are told.
export function parseMerged(header) {
  if (typeof header !== 'string') return null;
  const out = {};
  for (const part of header.split(';')) {
    const m = /^\s*([a-z]+)\s*=\s*(\d{1,15})\s*$/.exec(part);
    if (m) out[m[1]] = Number(m[2]);
  }
  const keys = ['rev', 'before', 'added', 'changed'];
  if (!keys.every((k) => Number.isSafeInteger(out[k]))) return null;
  const deleted = Number.isSafeInteger(out.deleted) ? out.deleted : 0;
  return { rev: out.rev, before: out.before, added: out.added, changed: out.changed, deleted };
}

// "다른 기기의 충돌 사본을 합쳤습니다 (추가 2 · 삭제 1)": the counts that are not zero, or
// "변경 0" when all are.
export function mergedText(m) {
  const parts = [
    ['추가', m.added],
    ['변경', m.changed],
    ['삭제', m.deleted],
  ]
    .filter(([, n]) => n > 0)
    .map(([word, n]) => word + ' ' + n);
  return '다른 기기의 충돌 사본을 합쳤습니다 (' + (parts.length ? parts.join(' · ') : '변경 0') + ')';
}
