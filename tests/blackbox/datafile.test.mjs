// The data file under outside hands: changes made by other programs while zelvo runs, file
// modes, symlinks at the data path and beside it, a quarantine that cannot be made, data paths
// that are no regular file, and a start from a deleted working directory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  mkdirSync,
  writeFileSync,
  readFileSync,
  renameSync,
  unlinkSync,
  symlinkSync,
  lstatSync,
  statSync,
  chmodSync,
  utimesSync,
  readlinkSync,
  existsSync,
  linkSync,
} from 'node:fs';
import net from 'node:net';
import { join } from 'node:path';
import {
  BIN,
  runCli,
  getDoc,
  putRaw,
  listDir,
  historyVersions,
  sleep,
  spawnWatched,
  URL_LINE,
  serverFor,
  withDir,
  stderrLines,
  until,
} from './bb-helpers.mjs';

const ADOPTED = /^zelvo: 데이터 파일이 바깥에서 바뀌어 다시 읽었습니다 \(rev (\d+)\): .+$/;
const QUARANTINED =
  /^zelvo: 데이터 파일이 손상되어 (tasks\.json\.corrupt-\d{8}-\d{6}) 로 옮겨두고 새로 시작합니다$/;

// Sets a file's modification time `seconds` into the past, as if written a while ago.
function age(path, seconds = 30) {
  const then = new Date(Date.now() - seconds * 1000);
  utimesSync(path, then, then);
}

test('an outside rewrite is adopted by the next GET above both revisions; a stale PUT gets 409', async (t) => {
  const cases = [
    ['rewritten in place, lower rev', (p) => writeFileSync(p, '{"rev":2,"tasks":["outside"]}'), 2],
    [
      'replaced by rename, higher rev',
      (p) => {
        writeFileSync(p + '.new', '{ "rev": 40, "tasks": ["outside"] }');
        renameSync(p + '.new', p);
      },
      40,
    ],
    ['pretty-printed with no rev', (p) => writeFileSync(p, '{\n  "tasks": ["outside"]\n}\n'), 1],
  ];
  for (const [what, change, fileRev] of cases) {
    await t.test(what, async (t) => {
      const server = await serverFor(t, { initial: '{"rev":7,"tasks":["ours"]}' });
      assert.equal((await getDoc(server)).doc.rev, 7);
      change(server.dataPath);
      const written = readFileSync(server.dataPath, 'utf8');
      const rev = Math.max(fileRev, 7) + 1;
      assert.equal((await getDoc(server)).raw, `{"rev":${rev},"tasks":["outside"]}\n`);
      // The poll after it finds nothing new, and the adoption is told once.
      assert.equal((await getDoc(server)).doc.rev, rev);
      await server.stderrLine();
      const lines = stderrLines(server);
      assert.equal(lines.length, 1, server.stderr);
      assert.equal(ADOPTED.exec(lines[0])?.[1], String(rev), server.stderr);

      const stale = await putRaw(server, '{"rev":7,"tasks":["stale tab"]}');
      assert.equal(stale.status, 409);
      assert.equal(stale.text, `{"rev":${rev},"tasks":["outside"]}\n`);
      assert.equal(readFileSync(server.dataPath, 'utf8'), written, 'a refused PUT touched the file');

      const saved = await putRaw(server, `{"rev":${rev},"tasks":["next"]}`);
      assert.equal(saved.status, 200);
      assert.equal(readFileSync(server.dataPath, 'utf8'), `{"rev":${rev + 1},"tasks":["next"]}`);
      // The run's first save kept the outside version as the backup.
      assert.equal(readFileSync(server.dataPath + '.bak', 'utf8'), written);
    });
  }
});

// Whether the GETs right after a change, with no pause between them, come to show `raw`. The
// first one normally does; one that the server took up before its loop had read the change's
// event (a thread kept off the processor by a busy machine) still shows the board before it.
async function seenAtOnce(server, raw) {
  const end = Date.now() + 5000;
  while (Date.now() < end) {
    if ((await getDoc(server)).raw === raw) return true;
  }
  return false;
}

test('every outside edit is seen by the GETs right after it, whichever way the file was reached', async (t) => {
  const cases = [
    ['written in place', (server) => (text) => writeFileSync(server.dataPath, text)],
    [
      'written through a hard link in another directory',
      (server, dir) => {
        const link = join(dir, 'elsewhere', 'link.json');
        mkdirSync(join(dir, 'elsewhere'));
        linkSync(server.dataPath, link);
        const edit = (text) => writeFileSync(link, text);
        // A save replaces the file: the old link no longer reaches it.
        edit.relink = () => {
          unlinkSync(link);
          linkSync(server.dataPath, link);
        };
        return edit;
      },
    ],
    [
      'replaced by a file moved in from another directory',
      (server, dir) => {
        mkdirSync(join(dir, 'elsewhere'));
        return (text) => {
          writeFileSync(join(dir, 'elsewhere', 'next.json'), text);
          renameSync(join(dir, 'elsewhere', 'next.json'), server.dataPath);
        };
      },
    ],
    [
      'written through the symlink at the data path',
      (server) => (text) => writeFileSync(server.shownPath, text),
      true,
    ],
  ];
  for (const [what, editorFor, linked] of cases) {
    await t.test(what, async (t) => {
      const dir = withDir(t);
      let dataPath;
      if (linked) {
        mkdirSync(join(dir, 'dotfiles'));
        writeFileSync(join(dir, 'dotfiles', 'zelvo.json'), '{"rev":1,"tasks":[]}');
        dataPath = join(dir, 'tasks.json');
        symlinkSync('dotfiles/zelvo.json', dataPath);
      } else {
        writeFileSync(join(dir, 'tasks.json'), '{"rev":1,"tasks":[]}');
      }
      const server = await serverFor(t, { dir, dataPath });
      const edit = editorFor(server, dir);
      assert.equal((await getDoc(server)).doc.rev, 1);
      // Edits in a row, of the same size and within one tick of the file system's clock, each
      // followed at once by GETs: none may be missed.
      for (let i = 1; i <= 20; i++) {
        edit(`{"rev":1,"tasks":[${i}]}`);
        assert.equal(await seenAtOnce(server, `{"rev":${i + 1},"tasks":[${i}]}\n`), true, `edit ${i}`);
      }
      // The server's own save is no outside change: the next GET adopts nothing.
      assert.equal((await putRaw(server, '{"rev":21,"tasks":["mine"]}')).status, 200);
      assert.equal((await getDoc(server)).raw, '{"rev":22,"tasks":["mine"]}\n');
      if (edit.relink) {
        edit.relink();
        assert.equal((await getDoc(server)).doc.rev, 22);
      }
      edit('{"rev":1,"tasks":["after the save"]}');
      assert.equal(await seenAtOnce(server, '{"rev":23,"tasks":["after the save"]}\n'), true);
    });
  }
});

test('a rewrite in place that keeps the size and the modification time is adopted all the same', async (t) => {
  const server = await serverFor(t, { initial: '{"rev":1,"tasks":["a"]}' });
  age(server.dataPath, 100);
  const { mtime } = statSync(server.dataPath);
  assert.equal((await getDoc(server)).doc.rev, 1);
  writeFileSync(server.dataPath, '{"rev":1,"tasks":["b"]}');
  utimesSync(server.dataPath, mtime, mtime);
  assert.equal(await seenAtOnce(server, '{"rev":2,"tasks":["b"]}\n'), true);
  assert.equal((await putRaw(server, '{"rev":1,"tasks":["stale"]}')).status, 409);
  assert.equal(readFileSync(server.dataPath, 'utf8'), '{"rev":1,"tasks":["b"]}');
});

test('a change made just before a PUT is adopted and the PUT refused, without a GET between', async (t) => {
  const server = await serverFor(t, { initial: '{"rev":3,"tasks":["ours"]}' });
  writeFileSync(server.dataPath, '{"rev":3,"tasks":["theirs"]}');
  const res = await putRaw(server, '{"rev":3,"tasks":["mine"]}');
  assert.equal(res.status, 409);
  assert.equal(res.text, '{"rev":4,"tasks":["theirs"]}\n');
  assert.equal(readFileSync(server.dataPath, 'utf8'), '{"rev":3,"tasks":["theirs"]}');
});

test('a file touched without a change is not an adoption', async (t) => {
  const server = await serverFor(t, { initial: '{"rev":5,"tasks":[1]}' });
  age(server.dataPath, 100);
  assert.equal((await getDoc(server)).raw, '{"rev":5,"tasks":[1]}\n');
  // Proves that nothing happens: an adoption's console line would follow the poll by then.
  await sleep(100);
  assert.equal(server.stderr, '');
  assert.equal((await putRaw(server, '{"rev":5,"tasks":[2]}')).status, 200);
});

test('an outside write that is not a board is moved aside and the board kept', async (t) => {
  const server = await serverFor(t, { initial: '{"rev":6,"tasks":["kept"]}' });
  writeFileSync(server.dataPath, '{"rev":6,"tasks":[');

  // Just written: its writer may not be done, so it is neither adopted, moved nor written over.
  assert.equal((await getDoc(server)).raw, '{"rev":6,"tasks":["kept"]}\n');
  const early = await putRaw(server, '{"rev":6,"tasks":["mine"]}');
  assert.equal(early.status, 500, early.text);
  assert.match(JSON.parse(early.text).error, /does not read as a board/);
  assert.equal(readFileSync(server.dataPath, 'utf8'), '{"rev":6,"tasks":[');

  age(server.dataPath);
  assert.equal((await getDoc(server)).raw, '{"rev":6,"tasks":["kept"]}\n');
  await server.stderrLine();
  const lines = stderrLines(server);
  assert.equal(lines.length, 1, server.stderr);
  const m = QUARANTINED.exec(lines[0]);
  assert.ok(m, server.stderr);
  await historyVersions(server);
  assert.deepEqual(listDir(server.dir), [m[1], 'tasks.json.history']);
  assert.equal(readFileSync(join(server.dir, m[1]), 'utf8'), '{"rev":6,"tasks":[');

  // The next save writes the kept board back.
  const saved = await putRaw(server, '{"rev":6,"tasks":["mine"]}');
  assert.equal(saved.status, 200);
  assert.equal(readFileSync(server.dataPath, 'utf8'), '{"rev":7,"tasks":["mine"]}');
});

test('an outside write that is not a board and cannot be moved aside is never written over', async (t) => {
  const dir = withDir(t);
  // The quarantine suffix takes the name past the file system's 255 bytes.
  const dataPath = join(dir, 'y'.repeat(240) + '.json');
  const server = await serverFor(t, { dir, dataPath, initial: '{"rev":2,"tasks":["kept"]}' });
  writeFileSync(dataPath, 'not a board');
  age(dataPath);
  for (let i = 0; i < 3; i++) {
    assert.equal((await getDoc(server)).raw, '{"rev":2,"tasks":["kept"]}\n');
  }
  for (let i = 0; i < 2; i++) {
    const res = await putRaw(server, '{"rev":2,"tasks":["mine"]}');
    assert.equal(res.status, 500, res.text);
    assert.match(
      JSON.parse(res.text).error,
      /^cannot move the corrupt data file aside: rename .+: file name too long$/,
    );
  }
  assert.equal(readFileSync(dataPath, 'utf8'), 'not a board');
  await server.stderrLine();
  assert.equal(stderrLines(server).length, 1, `told more than once: ${server.stderr}`);
  assert.match(server.stderr, /^zelvo: cannot move the corrupt data file aside: /);

  // Once the user puts a board back, it is adopted and saving goes on.
  writeFileSync(dataPath, '{"rev":1,"tasks":["restored"]}');
  assert.equal((await getDoc(server)).raw, '{"rev":3,"tasks":["restored"]}\n');
  assert.equal((await putRaw(server, '{"rev":3,"tasks":["mine"]}')).status, 200);
});

test('a deleted data file leaves the board in memory and is written by the next save', async (t) => {
  const dir = withDir(t);
  writeFileSync(join(dir, 'tasks.json'), '{"rev":9,"tasks":["a","b"]}', { mode: 0o600 });
  const server = await serverFor(t, { dir });
  unlinkSync(server.dataPath);
  assert.equal((await getDoc(server)).raw, '{"rev":9,"tasks":["a","b"]}\n');
  const stale = await putRaw(server, '{"rev":8,"tasks":[]}');
  assert.equal(stale.status, 409);
  assert.equal(existsSync(server.dataPath), false, 'a refused PUT wrote the file');
  const saved = await putRaw(server, '{"rev":9,"tasks":["a","b","c"]}');
  assert.equal(saved.status, 200);
  assert.equal(readFileSync(server.dataPath, 'utf8'), '{"rev":10,"tasks":["a","b","c"]}');
  assert.equal(statSync(server.dataPath).mode & 0o777, 0o600, 'the file written again lost its mode');
  await historyVersions(server);
  assert.deepEqual(listDir(server.dir), ['tasks.json', 'tasks.json.history']);
});

test('a replaced data file keeps its mode and the backup gets it; new files keep 0644 under the umask', async (t) => {
  const mode = (p) => statSync(p).mode & 0o777;
  for (const m of [0o600, 0o640, 0o604]) {
    const server = await serverFor(t, { initial: '{"rev":1,"tasks":[]}' });
    chmodSync(server.dataPath, m);
    assert.equal((await putRaw(server, '{"rev":1,"tasks":[1]}')).status, 200);
    assert.equal(mode(server.dataPath), m, `data file, mode ${m.toString(8)}`);
    assert.equal(mode(server.dataPath + '.bak'), m, `backup, mode ${m.toString(8)}`);
    assert.equal((await putRaw(server, '{"rev":2,"tasks":[2]}')).status, 200);
    assert.equal(mode(server.dataPath), m, `second save, mode ${m.toString(8)}`);
  }
  const fresh = await serverFor(t, {});
  assert.equal((await putRaw(fresh, '{"rev":1,"tasks":[]}')).status, 200);
  assert.equal(mode(fresh.dataPath), 0o644 & ~process.umask());
});

test('a symlinked data file stays a link and its target takes the saves', async (t) => {
  for (const dangling of [false, true]) {
    await t.test(dangling ? 'a link whose target is not there yet' : 'a link to a board', async (t) => {
      const dir = withDir(t);
      mkdirSync(join(dir, 'dotfiles'));
      const target = join(dir, 'dotfiles', 'zelvo.json');
      if (!dangling) writeFileSync(target, '{"rev":2,"tasks":["x"]}');
      const link = join(dir, 'tasks.json');
      symlinkSync('dotfiles/zelvo.json', link);
      const server = await serverFor(t, { dir, dataPath: link });
      assert.equal(server.shownPath, link, 'the URL line names the path as given');
      const rev = dangling ? 1 : 2;
      const res = await putRaw(server, `{"rev":${rev},"tasks":["saved"]}`);
      assert.equal(res.status, 200, res.text);
      assert.ok(lstatSync(link).isSymbolicLink(), 'the link was replaced');
      assert.equal(readlinkSync(link), 'dotfiles/zelvo.json');
      assert.equal(readFileSync(target, 'utf8'), `{"rev":${rev + 1},"tasks":["saved"]}`);
      await historyVersions(server);
      assert.deepEqual(listDir(dir), ['dotfiles', 'tasks.json']);
      // The history, like the backup, lives beside the file that the link names.
      assert.deepEqual(
        listDir(join(dir, 'dotfiles')),
        dangling
          ? ['zelvo.json', 'zelvo.json.history']
          : ['zelvo.json', 'zelvo.json.bak', 'zelvo.json.history'],
      );
    });
  }
});

test('planted .tmp and .bak symlinks are replaced, never followed', async (t) => {
  const dir = withDir(t);
  const victims = join(dir, 'victims');
  mkdirSync(victims);
  writeFileSync(join(victims, 'tmp-target'), 'must stay');
  writeFileSync(join(victims, 'bak-target'), 'must stay too');
  const boardDir = join(dir, 'board');
  mkdirSync(boardDir);
  const dataPath = join(boardDir, 'tasks.json');
  symlinkSync(join(victims, 'tmp-target'), dataPath + '.tmp');
  symlinkSync(join(victims, 'bak-target'), dataPath + '.bak');
  const server = await serverFor(t, { dir, dataPath, initial: '{"rev":1,"tasks":["old"]}' });
  assert.equal((await putRaw(server, '{"rev":1,"tasks":["new"]}')).status, 200);
  assert.equal(readFileSync(join(victims, 'tmp-target'), 'utf8'), 'must stay');
  assert.equal(readFileSync(join(victims, 'bak-target'), 'utf8'), 'must stay too');
  assert.equal(lstatSync(dataPath + '.bak').isFile(), true);
  assert.equal(readFileSync(dataPath + '.bak', 'utf8'), '{"rev":1,"tasks":["old"]}');
  assert.equal(readFileSync(dataPath, 'utf8'), '{"rev":2,"tasks":["new"]}');
  await historyVersions(server);
  assert.deepEqual(listDir(boardDir), ['tasks.json', 'tasks.json.bak', 'tasks.json.history']);
});

test('a corrupt data file that cannot be moved aside stops start-up and stays as it was', async (t) => {
  const dir = withDir(t);
  // The quarantine suffix takes the name past the file system's 255 bytes.
  const long = join(dir, 'x'.repeat(240) + '.json');
  writeFileSync(long, '{"rev":1,"tasks":[');
  age(long, 1000);
  const before = statSync(long);
  const r = await runCli(['-no-browser', '-data', long]);
  assert.equal(r.code, 1, r.stderr);
  assert.equal(r.stdout, '');
  assert.match(r.stderr, /^zelvo: cannot move the corrupt data file aside: rename .+: file name too long\n$/);
  assert.equal(readFileSync(long, 'utf8'), '{"rev":1,"tasks":[');
  const after = statSync(long);
  assert.deepEqual([after.ino, after.mtimeMs, after.mode], [before.ino, before.mtimeMs, before.mode]);
  assert.deepEqual(listDir(dir), ['x'.repeat(240) + '.json']);
});

test('a data path that is not a regular file ends start-up at once', async (t) => {
  const dir = withDir(t);
  execFileSync('mkfifo', [join(dir, 'fifo')]);
  const sock = net.createServer();
  await new Promise((ok) => sock.listen(join(dir, 'sock'), ok));
  t.after(() => sock.close());
  const cases = [
    ['a FIFO', join(dir, 'fifo'), 'a named pipe'],
    ['a socket', join(dir, 'sock'), 'a socket'],
    ['a device', '/dev/null', 'a device'],
  ];
  for (const [what, path, kind] of cases) {
    const r = await runCli(['-no-browser', '-data', path], { timeout: 5000 });
    assert.equal(r.timedOut, false, `${what}: start-up blocked`);
    assert.equal(r.code, 1, `${what}: ${r.stderr}`);
    assert.equal(r.stderr, `zelvo: open ${path}: not a regular file but ${kind}\n`, what);
  }
});

// Runs the binary with `args` from a working directory that is deleted just before the start.
function startFromDeletedDir(dir, args) {
  const script = 'mkdir gone && cd gone && rmdir ../gone && exec "$0" "$@"';
  return spawnWatched('sh', ['-c', script, BIN, ...args], { cwd: dir });
}

test('a start from a deleted working directory needs it only for a relative data path', async (t) => {
  const dir = withDir(t);
  const data = join(dir, 'tasks.json');
  const run = startFromDeletedDir(dir, ['-no-browser', '-data', data]);
  t.after(() => run.proc.kill('SIGKILL'));
  await until(() => run.stdout.includes('\n') || run.proc.exitCode !== null, 5000, 'the URL line');
  const m = URL_LINE.exec(run.stdout);
  assert.ok(m, `no URL line; stderr ${run.stderr}`);
  assert.equal(m[2], data);
  assert.equal((await putRaw({ port: Number(m[1]) }, '{"rev":1,"tasks":[]}')).status, 200);
  assert.equal(readFileSync(data, 'utf8'), '{"rev":2,"tasks":[]}');

  const relative = startFromDeletedDir(dir, ['-no-browser', '-data', 'tasks.json']);
  assert.equal(await relative.exited, 1);
  assert.equal(relative.stdout, '');
  assert.match(relative.stderr, /^zelvo: getwd: .+\n$/);
});
