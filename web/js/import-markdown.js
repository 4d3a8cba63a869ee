// Markdown checklists: every "- [ ]" or "- [x]" item is a task, the items indented below it are
// its subtasks, and a heading that names a column ("## 실행 중", "## Done") puts the items under
// it in that stage. The item's text is read like a quick-add line (#tags, !priority, @due date,
// @repeat), and "(~YYYY-MM-DD)", the due date as the board's own export writes it, is read too,
// so that an exported board reads back into the same tasks.
import { row, stageOfName } from './import-rows.js';
import { parseInput } from './parse.js';

const HEADING = /^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$/;
const ITEM = /^([ \t]*)(?:[-*+]|\d{1,9}[.)])[ \t]+\[([ xX])\](?:[ \t]+(.*))?$/;
const EXPORT_DUE = /(?<=^|\s)\(~([^()\s]+)\)(?=\s|$)/g;

// Whether a text holds a checklist item at all.
export function hasChecklist(source) {
  return source.split(/\r\n|\n|\r/).some((line) => ITEM.test(line));
}

// The width of an indentation, a tab counting as four spaces.
function widthOf(indent) {
  let w = 0;
  for (const c of indent) w = c === '\t' ? w + 4 - (w % 4) : w + 1;
  return w;
}

function taskFields(body, done, stage, now) {
  let due = '';
  const rest = body.replace(EXPORT_DUE, (_, d) => {
    due = d;
    return '';
  });
  const p = parseInput(rest, now);
  const fields = { title: p.title, status: done ? 'done' : stage || 'todo', pri: p.pri, tags: p.tags };
  fields.due = p.repeat || !due ? p.due : due;
  if (p.repeat) fields.repeat = p.repeat;
  return fields;
}

export function readMarkdown(source, now = new Date()) {
  const rows = [];
  let stage = null;
  let stageLevel = 0;
  // The last task item and its indentation: deeper items are its subtasks.
  let current = null;
  let currentWidth = 0;
  source.split(/\r\n|\n|\r/).forEach((line, i) => {
    const h = HEADING.exec(line);
    if (h) {
      const named = stageOfName(h[2]);
      if (named) {
        stage = named;
        stageLevel = h[1].length;
      } else if (h[1].length <= stageLevel) {
        // A heading of the same rank or above ends the column's section; one below stays in it.
        stage = null;
        stageLevel = 0;
      }
      current = null;
      return;
    }
    const m = ITEM.exec(line);
    if (!m) return;
    const width = widthOf(m[1]);
    const done = m[2] !== ' ';
    const body = m[3] || '';
    if (current && width > currentWidth) {
      current.subtasks.push({ title: body.trim(), done });
      return;
    }
    current = row(i + 1 + '번째 줄', taskFields(body, done, stage, now));
    currentWidth = width;
    rows.push(current);
  });
  return { rows, skipped: [] };
}
