// Trello's board export (JSON): the open cards of the open lists, list by list as the board
// shows them. A list's name picks the stage (To Do, Doing, Done, or the board's own column
// names), any other list is 실행 전; labels become tags, `due` the due date on this machine's
// calendar, and the card's checklists, one after another, its subtasks. Closed cards and the
// cards of archived lists are left out and counted.
import { dateStr } from './dates.js';
import { row, stageOfName } from './import-rows.js';
import { isObject, text } from './values.js';

export function isTrelloBoard(doc) {
  return isObject(doc) && Array.isArray(doc.cards) && Array.isArray(doc.lists);
}

const byPos = (a, b) => (Number(a.pos) || 0) - (Number(b.pos) || 0);

// Trello writes a due moment in UTC; the task is due on the day it falls on here. Text that is no
// time is kept as written, to be reported as a date that does not exist.
function dueOf(v) {
  if (v === null || v === undefined || v === '') return '';
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? text(v) : dateStr(d);
}

// A label with no name is known by its colour.
function tagsOf(card) {
  if (!Array.isArray(card.labels)) return [];
  return card.labels
    .filter(isObject)
    .map((l) => text(l.name).trim() || text(l.color).trim())
    .filter(Boolean);
}

function subtasksOf(card, checklists) {
  const own = checklists.filter((c) => c.idCard === card.id);
  const order = Array.isArray(card.idChecklists) ? card.idChecklists : [];
  // The card's own order of its checklists where it gives one, else their positions.
  own.sort((a, b) => {
    const ia = order.indexOf(a.id);
    const ib = order.indexOf(b.id);
    return ia >= 0 && ib >= 0 ? ia - ib : byPos(a, b);
  });
  const subtasks = [];
  for (const c of own) {
    const items = Array.isArray(c.checkItems) ? c.checkItems.filter(isObject).sort(byPos) : [];
    for (const item of items)
      subtasks.push({ title: text(item.name).trim(), done: item.state === 'complete' });
  }
  return subtasks;
}

export function readTrello(doc) {
  const lists = doc.lists.filter(isObject).sort(byPos);
  const rank = new Map(lists.map((l, i) => [l.id, i]));
  const listOf = new Map(lists.map((l) => [l.id, l]));
  const checklists = Array.isArray(doc.checklists) ? doc.checklists.filter(isObject) : [];
  // Cards of a list that the file does not hold come last.
  const cards = doc.cards
    .filter(isObject)
    .map((card, i) => ({ card, i }))
    .sort((a, b) => {
      const ra = rank.has(a.card.idList) ? rank.get(a.card.idList) : lists.length;
      const rb = rank.has(b.card.idList) ? rank.get(b.card.idList) : lists.length;
      return ra - rb || byPos(a.card, b.card) || a.i - b.i;
    })
    .map((x) => x.card);
  const rows = [];
  const skipped = [];
  for (const card of cards) {
    const list = listOf.get(card.idList);
    const where = list ? "목록 '" + text(list.name) + "'" : '목록 없음';
    const title = text(card.name);
    if (list && list.closed) {
      skipped.push({ where, title, reason: 'archived' });
    } else if (card.closed) {
      skipped.push({ where, title, reason: 'closed' });
    } else {
      rows.push(
        row(where, {
          title,
          status: (list && stageOfName(text(list.name))) || 'todo',
          due: dueOf(card.due),
          tags: tagsOf(card),
          subtasks: subtasksOf(card, checklists),
        }),
      );
    }
  }
  return { rows, skipped };
}
