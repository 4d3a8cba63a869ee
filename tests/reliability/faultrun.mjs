// The server under the fault library (faultfs): started with the library preloaded, a control file
// that opens and closes the window in which calls are counted, and the fixtures the fault sweep and
// the power-cut test share.
import { existsSync, writeFileSync, renameSync, cpSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { startServer, childEnv, REPO, LIBFAKETIME } from '../support/server.mjs';
import { request, putTasks, taskList, fileForm } from './rel-helpers.mjs';

export const FAULTFS = process.env.ZELVO_FAULTFS || resolve(REPO, 'build', 'tests', 'libzelvo_faultfs.so');
export const haveFaultfs = () => existsSync(FAULTFS);

// Replaced whole, so that the library never reads half of it.
export function setControl(path, window, n = 0, error = 'EIO', mode = 'once') {
  writeFileSync(`${path}.new`, `${window} ${n} ${error} ${mode}\n`);
  renameSync(`${path}.new`, path);
}

export function faultEnv(dir, extra = {}) {
  return childEnv({
    LD_PRELOAD: FAULTFS,
    FAULTFS_CONTROL: join(dir, 'control'),
    FAULTFS_TRACE: join(dir, 'trace'),
    ...extra,
  });
}

// The server on `board/tasks.json` under `dir`, the library preloaded; its control file and
// trace lie in `dir`, outside the board's directory. Resolves with the server, or with
// { failed: error } when it ended before its URL line.
export async function startFaulty(dir) {
  try {
    return await startServer({ dir, dataPath: join(dir, 'board', 'tasks.json'), env: faultEnv(dir) });
  } catch (e) {
    return { failed: e };
  }
}

export function startClean(dir) {
  return startServer({ dir, dataPath: join(dir, 'board', 'tasks.json') });
}

export async function getText(port, path) {
  const res = await request(port, 'GET', path);
  return res;
}

// The history's versions, newest first, each with its text as GET /api/history/N gives it.
export async function historyOf(port) {
  const res = await request(port, 'GET', '/api/history');
  if (res.status !== 200) return null;
  const out = new Map();
  for (const v of JSON.parse(res.text).versions) {
    const item = await request(port, 'GET', `/api/history/${v.rev}`);
    out.set(v.rev, item.status === 200 ? item.text : null);
  }
  return out;
}

// Boards big enough that a write spans 4 KiB pages, each telling which save made it.
export const board = (tag) => taskList(tag, 9000);

// A board directory with a data file at revision 3, a backup (revision 1) and a history of
// revisions 1 to 3, made by a server without the library. Returns what it holds.
export async function saveFixture(dir) {
  const dataPath = join(dir, 'board', 'tasks.json');
  const server = await startServer({ dir, dataPath, initial: fileForm(1, board('one')) });
  try {
    for (const [rev, tag] of [
      [1, 'two'],
      [2, 'three'],
    ]) {
      const res = await putTasks(server.port, rev, board(tag));
      if (res.status !== 200) throw new Error(`fixture save: ${res.status} ${res.text}`);
    }
    const history = await historyOf(server.port);
    return {
      rev: 3,
      old: fileForm(3, board('three')),
      olderBackup: fileForm(1, board('one')),
      history,
    };
  } finally {
    await server.stop();
  }
}

// A history with versions from weeks ago (so that the start thins it out) and a torn tail (so that
// the start cuts it off), under a data file that differs from its last version (so that the start
// records it). LIBFAKETIME is required.
export async function agedHistoryFixture(dir) {
  const dataPath = join(dir, 'board', 'tasks.json');
  let rev = 1;
  let first = true;
  for (const days of [40, 30, 20, 9, 8]) {
    const env = childEnv({
      LD_PRELOAD: LIBFAKETIME,
      FAKETIME: `-${days}d`,
      FAKETIME_DONT_FAKE_MONOTONIC: '1',
    });
    const server = await startServer({
      dir,
      dataPath,
      env,
      initial: first ? fileForm(1, board('aged-1')) : undefined,
    });
    first = false;
    try {
      for (let i = 0; i < 2; i++) {
        const res = await putTasks(server.port, rev, board(`aged-${rev + 1}`));
        if (res.status !== 200) throw new Error(`fixture save: ${res.status} ${res.text}`);
        rev++;
      }
      await request(server.port, 'GET', '/api/history');
    } finally {
      await server.stop();
    }
  }
  const historyPath = `${dataPath}.history`;
  writeFileSync(historyPath, Buffer.concat([readFileSync(historyPath), Buffer.alloc(10, 1)]));
  writeFileSync(dataPath, fileForm(rev, board('edited-outside')));
  return { rev };
}

export function copyFixture(from, to) {
  cpSync(from, to, { recursive: true });
}

// The name of the sync tool's conflict copy that the start-up cases leave beside the board.
export const CONFLICT_COPY = 'tasks.sync-conflict-20260101-000000-ABCDEFG.json';

// The save fixture in `from` copied to `to` with a conflict copy waiting beside the board: the
// other device's board is the fixture's with one task added. Returns the copy's text.
export function conflictCopyFixture(from, to) {
  copyFixture(from, to);
  const theirs = JSON.parse(board('three'));
  theirs.push({
    id: 'theirs',
    title: 'from the other device',
    status: 'todo',
    pri: 1,
    tags: [],
    subtasks: [],
  });
  const copyText = JSON.stringify({ rev: 3, tasks: theirs });
  writeFileSync(join(to, 'board', CONFLICT_COPY), copyText);
  return copyText;
}
