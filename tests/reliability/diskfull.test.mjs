// A full disk: the data file lives on a small tmpfs that the test fills up. A save that cannot be
// written answers 500 with a JSON error, memory and file stay on the last good revision, and the
// same save succeeds once space is freed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  mkdirSync,
  openSync,
  writeSync,
  closeSync,
  rmSync,
  readFileSync,
  unlinkSync,
  truncateSync,
  existsSync,
} from 'node:fs';
import { join } from 'node:path';
import { startServer, tempDir, putTasks, request, fileForm, replyForm, taskList } from './rel-helpers.mjs';

// Mounts a tmpfs of `size` at a new directory; returns it, or the reason it cannot be done.
function mountTmpfs(size) {
  const dir = tempDir('zelvo-full-');
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'zelvo-full', dir], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    return { dir };
  } catch (e) {
    rmSync(dir, { recursive: true, force: true });
    return { reason: (e.stderr?.toString() || e.message).trim() };
  }
}

function unmount(dir) {
  try {
    execFileSync('umount', [dir], { stdio: 'ignore' });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Writes a filler file until the file system refuses, then gives back `leave` bytes of it.
// Returns the filler's path.
function fill(dir, leave) {
  const path = join(dir, 'filler');
  const fd = openSync(path, 'w');
  const block = Buffer.alloc(4096, 0x61);
  let written = 0;
  try {
    for (;;) {
      try {
        written += writeSync(fd, block);
      } catch (e) {
        if (e.code !== 'ENOSPC') throw e;
        break;
      }
    }
  } finally {
    closeSync(fd);
  }
  if (leave > 0) {
    truncateSync(path, Math.max(0, written - leave));
  }
  return path;
}

function assertErrorReply(res, what) {
  assert.equal(res.status, 500, `${what}: status (body ${res.text})`);
  assert.equal(res.headers['content-type'], 'text/plain; charset=utf-8', `${what}: Content-Type`);
  assert.equal(res.headers['x-content-type-options'], 'nosniff', `${what}: nosniff`);
  assert.equal(res.headers['cache-control'], 'no-store', `${what}: Cache-Control`);
  assert.ok(res.text.endsWith('}\n'), `${what}: body ends with the object and a line feed`);
  const body = JSON.parse(res.text);
  assert.deepEqual(Object.keys(body), ['error'], `${what}: body ${res.text}`);
  assert.equal(typeof body.error, 'string');
  assert.ok(body.error.length > 0, `${what}: empty error text`);
}

test('a save that does not fit on the disk fails cleanly and succeeds after space is freed', async (t) => {
  const mounted = mountTmpfs('2m');
  if (!mounted.dir) {
    t.skip(`cannot mount a tmpfs to fill up (${mounted.reason}); run as root where mount is permitted`);
    return;
  }
  const mnt = mounted.dir;
  t.after(() => unmount(mnt));
  const dataPath = join(mnt, 'board', 'tasks.json');

  const small = taskList('small', 2_000);
  const big = taskList('big', 300_000);

  // Room left on the disk when the big save comes. Each case runs against a new process, so its
  // failing save is also the process's first, which makes the backup first: that backup is
  // whole (the previous data file) or the older one is left as it was, never a fragment.
  const cases = [
    { name: 'nothing left', leave: 0 },
    { name: 'room for part of the temporary file', leave: 64 * 1024 },
  ];

  let rev = 1;
  let current = '[]';
  {
    const server = await startServer({ dataPath, dir: mnt });
    const res = await putTasks(server.port, rev, small);
    assert.equal(res.status, 200, `first save on the tmpfs: ${res.text}`);
    rev += 1;
    current = small;
    await server.cleanup();
  }

  for (const c of cases) {
    await t.test(c.name, async () => {
      mkdirSync(join(mnt, 'board'), { recursive: true });
      const server = await startServer({ dataPath, dir: mnt });
      try {
        assert.equal(server.stderr, '', 'console warning at start-up');
        const olderBackup = existsSync(dataPath + '.bak') ? readFileSync(dataPath + '.bak', 'utf8') : null;
        const filler = fill(mnt, c.leave);

        const failed = await putTasks(server.port, rev, big);
        assertErrorReply(failed, 'save on a full disk');
        const backup = readFileSync(dataPath + '.bak', 'utf8');
        assert.ok(
          backup === fileForm(rev, current) || backup === olderBackup,
          `the backup is neither the previous data file nor the older backup: ${backup.length} bytes`,
        );
        assert.equal(existsSync(dataPath + '.tmp'), false, 'a fragment of the temporary file stays');

        const after = await request(server.port, 'GET', '/api/tasks');
        assert.equal(after.status, 200);
        assert.equal(after.text, replyForm(rev, current), 'memory moved past the last good revision');
        assert.equal(readFileSync(dataPath, 'utf8'), fileForm(rev, current), 'data file changed');

        // The revision did not move: a PUT naming the next one is a conflict.
        const ahead = await putTasks(server.port, rev + 1, big);
        assert.equal(ahead.status, 409);
        assert.equal(ahead.text, replyForm(rev, current));

        unlinkSync(filler);
        const retried = await putTasks(server.port, rev, big);
        assert.equal(retried.status, 200, `the same save after freeing space: ${retried.text}`);
        assert.equal(retried.text, replyForm(rev + 1, big));
        rev += 1;
        current = big;
        assert.equal(readFileSync(dataPath, 'utf8'), fileForm(rev, current));

        // Shrink the board again so that the next case has a small file to back up.
        const shrunk = await putTasks(server.port, rev, small);
        assert.equal(shrunk.status, 200);
        rev += 1;
        current = small;
      } finally {
        await server.cleanup();
      }
    });
  }

  // A new process loads the last good file without a corruption notice.
  const server = await startServer({ dataPath, dir: mnt });
  try {
    assert.equal(server.stderr, '');
    const res = await request(server.port, 'GET', '/api/tasks');
    assert.equal(res.text, replyForm(rev, current));
  } finally {
    await server.cleanup();
  }
});
