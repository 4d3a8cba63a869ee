// The file system as a trace of the fault library (faultfs) leaves it: a directory snapshot taken
// before the traced calls, then every call replayed on a model that knows what has been flushed.
// From it come the state that is certainly on the device at a moment (nothing unflushed kept: what a
// reply of success may rely on), and the states a power cut may leave (each unflushed write kept,
// dropped or torn at a 4 KiB boundary; the directory changes since the directory's last flush lost
// from some point on).
import { readFileSync, readdirSync, lstatSync, mkdirSync, writeFileSync, linkSync } from 'node:fs';
import { join, dirname, basename } from 'node:path';
import { createHash } from 'node:crypto';

export const CREATED = 1 << 30;
const PAGE = 4096;

// The trace's lines as objects, each write with its bytes.
export function readTrace(path) {
  let text;
  let data;
  try {
    text = readFileSync(path, 'utf8');
    data = readFileSync(`${path}.data`);
  } catch {
    return [];
  }
  const out = [];
  for (const line of text.split('\n')) {
    if (!line) continue;
    const [head, path1, path2] = line.split('\t');
    const f = head.split(' ');
    const e = {
      seq: Number(f[0]),
      window: Number(f[1]),
      ord: Number(f[2]),
      tid: Number(f[3]),
      call: f[4],
      fd: Number(f[5]),
      ino: Number(f[6]),
      off: Number(f[7]),
      len: Number(f[8]),
      dataOff: Number(f[9]),
      flags: Number(f[10]),
      ret: Number(f[11]),
      err: Number(f[12]),
      inject: Number(f[13]),
      path: path1,
      path2: path2 || '',
    };
    if (e.len > 0) e.data = data.subarray(e.dataOff, e.dataOff + e.len);
    out.push(e);
  }
  return out;
}

export const isSync = (e) => e.call === 'fsync' || e.call === 'fdatasync';
export const isWriteLike = (e) => e.call === 'write' || e.call === 'pwrite' || e.call === 'writev';
export const failed = (e) => e.ret < 0;

// A directory's files before the trace: name -> { ino, bytes } (regular files only), with the
// directory's own inode number.
export function snapshot(dir) {
  const files = new Map();
  for (const name of readdirSync(dir)) {
    const st = lstatSync(join(dir, name));
    if (st.isFile()) files.set(name, { ino: st.ino, bytes: readFileSync(join(dir, name)) });
  }
  return { dir, ino: lstatSync(dir).ino, files };
}

// One file's identity: what it held before the trace and every change since, each with whether a
// flush has made it durable ('synced'), may still reach the device ('pending'), or came before a
// flush that failed and so is never known to be there ('doomed': the kernel may have dropped it).
class Inode {
  constructor(base) {
    this.base = base;
    this.changes = [];
  }
}

// The model after replaying `events` on `snap`. Only the snapshot's directory is followed.
export class Model {
  constructor(snap) {
    this.dir = snap.dir;
    this.dirIno = snap.ino;
    this.byIno = new Map();
    this.entries = new Map(); // the directory as the snapshot had it: name -> Inode
    for (const [name, f] of snap.files) {
      let node = this.byIno.get(f.ino);
      if (!node) {
        node = new Inode(f.bytes);
        this.byIno.set(f.ino, node);
      }
      this.entries.set(name, node);
    }
    this.ops = []; // directory changes in order
    this.syncedOps = 0; // how many of them a flush of the directory has made durable
    this.replyAt = []; // the index of each HTTP reply, with its status
    this.count = 0;
  }

  inDir(path) {
    return dirname(path) === this.dir ? basename(path) : null;
  }

  // The current name -> Inode map, with the first `upTo` directory changes applied.
  names(upTo = this.ops.length) {
    const m = new Map(this.entries);
    for (const op of this.ops.slice(0, upTo)) {
      if (op.kind === 'create' || op.kind === 'link') m.set(op.name, op.node);
      else if (op.kind === 'unlink') m.delete(op.name);
      else if (op.kind === 'rename') {
        const node = m.get(op.from);
        m.delete(op.from);
        if (node) m.set(op.name, node);
      }
    }
    return m;
  }

  node(ino) {
    let n = this.byIno.get(ino);
    if (!n) {
      // A file outside the snapshot's directory, or one opened without a name the model follows.
      n = new Inode(Buffer.alloc(0));
      n.outside = true;
      this.byIno.set(ino, n);
    }
    return n;
  }

  apply(e) {
    this.count++;
    if (e.call === 'reply') {
      this.replyAt.push({ at: this.count, status: e.ret });
      return;
    }
    if (failed(e)) {
      if (isSync(e) && e.ino !== this.dirIno) {
        for (const c of this.node(e.ino).changes) if (c.state === 'pending') c.state = 'doomed';
      }
      return;
    }
    switch (e.call) {
      case 'open': {
        const name = this.inDir(e.path);
        if (e.flags & CREATED) {
          const node = new Inode(Buffer.alloc(0));
          this.byIno.set(e.ino, node);
          if (name !== null) this.ops.push({ kind: 'create', name, node });
          else node.outside = true;
        } else if (e.flags & 0o1000 /* O_TRUNC */) {
          this.node(e.ino).changes.push({ kind: 'trunc', len: 0, state: 'pending' });
        }
        break;
      }
      case 'write':
      case 'pwrite':
      case 'writev':
        if (e.len > 0) {
          this.node(e.ino).changes.push({ kind: 'write', off: e.off, data: e.data, state: 'pending' });
        }
        break;
      case 'ftruncate':
        this.node(e.ino).changes.push({ kind: 'trunc', len: e.off, state: 'pending' });
        break;
      case 'fsync':
      case 'fdatasync':
        if (e.ino === this.dirIno) this.syncedOps = this.ops.length;
        else for (const c of this.node(e.ino).changes) if (c.state === 'pending') c.state = 'synced';
        break;
      case 'rename': {
        const from = this.inDir(e.path);
        const to = this.inDir(e.path2);
        if (from !== null && to !== null) this.ops.push({ kind: 'rename', from, name: to });
        break;
      }
      case 'link': {
        const to = this.inDir(e.path2);
        if (to !== null) this.ops.push({ kind: 'link', name: to, node: this.node(e.ino) });
        break;
      }
      case 'unlink': {
        const name = this.inDir(e.path);
        if (name !== null) this.ops.push({ kind: 'unlink', name });
        break;
      }
      default:
        break;
    }
  }

  // Every change not yet durable, in order: the ones a crash state chooses for.
  unsynced() {
    const out = [];
    for (const node of new Set(this.byIno.values())) {
      if (node.outside) continue;
      for (const c of node.changes) if (c.state !== 'synced') out.push(c);
    }
    return out;
  }

  // A file's bytes in a crash state: its base, every synced change, and each other change as
  // `choice(change)` says ('keep', 'drop' or 'tear').
  bytesOf(node, choice) {
    let buf = Buffer.from(node.base);
    for (const c of node.changes) {
      const how = c.state === 'synced' ? 'keep' : choice(c);
      if (how === 'drop') continue;
      if (c.kind === 'trunc') {
        buf =
          c.len <= buf.length
            ? buf.subarray(0, c.len)
            : Buffer.concat([buf, Buffer.alloc(c.len - buf.length)]);
        continue;
      }
      let data = c.data;
      if (how === 'tear') data = data.subarray(0, tearLength(c));
      const end = c.off + data.length;
      if (end > buf.length) buf = Buffer.concat([buf, Buffer.alloc(end - buf.length)]);
      else buf = Buffer.from(buf);
      data.copy(buf, c.off);
    }
    return buf;
  }

  // The files in a crash state: the durable directory changes and `keptOps` more of the rest.
  state(keptOps, choice) {
    const names = this.names(this.syncedOps + keptOps);
    const files = new Map();
    const cache = new Map();
    for (const [name, node] of names) {
      if (!cache.has(node)) cache.set(node, this.bytesOf(node, choice));
      files.set(name, { node, bytes: cache.get(node) });
    }
    return files;
  }

  // What is certainly on the device now: nothing unflushed.
  durable() {
    return this.state(0, () => 'drop');
  }

  // The bytes a name holds now, as a read would see them.
  current(name) {
    const node = this.names().get(name);
    return node ? this.bytesOf(node, () => 'keep') : null;
  }
}

// A torn write keeps its bytes up to the first 4 KiB boundary of the file inside it.
export function tearLength(c) {
  const boundary = (Math.floor(c.off / PAGE) + 1) * PAGE;
  return Math.min(c.data.length, boundary - c.off);
}
const tearable = (c) => c.kind === 'write' && tearLength(c) < c.data.length;

// A small seeded generator (mulberry32), so that a sampled run can be repeated.
export function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The crash states of the model as it stands: every count of the unflushed directory changes
// kept, with every unflushed change kept, every one dropped, and each one alone dropped or torn;
// then `extra` random choices from `rand`. Distinct states only (by the bytes of every name).
export function crashStates(model, rand, extra) {
  const pending = model.unsynced();
  const choices = [() => 'keep', () => 'drop'];
  for (const c of pending) {
    choices.push((x) => (x === c ? 'drop' : 'keep'));
    if (tearable(c)) choices.push((x) => (x === c ? 'tear' : 'keep'));
  }
  for (let i = 0; i < extra && pending.length > 0; i++) {
    const picked = new Map(
      pending.map((c) => [c, ['keep', 'drop', tearable(c) ? 'tear' : 'drop'][Math.floor(rand() * 3)]]),
    );
    choices.push((x) => picked.get(x) ?? 'keep');
  }
  const rest = model.ops.length - model.syncedOps;
  const seen = new Set();
  const out = [];
  for (let kept = 0; kept <= rest; kept++) {
    for (const choice of choices) {
      const files = model.state(kept, choice);
      const h = createHash('sha256');
      for (const [name, f] of [...files].sort((a, b) => (a[0] < b[0] ? -1 : 1))) {
        h.update(name).update('\0').update(String(f.bytes.length)).update('\0').update(f.bytes);
      }
      const key = h.digest('hex');
      if (seen.has(key)) continue;
      seen.add(key);
      out.push({ keptOps: kept, files });
    }
  }
  return out;
}

// Writes a state's files into `dir` (hard links stay links).
export function materialize(files, dir) {
  mkdirSync(dir, { recursive: true });
  const first = new Map();
  for (const [name, f] of files) {
    const path = join(dir, name);
    if (first.has(f.node)) linkSync(first.get(f.node), path);
    else {
      writeFileSync(path, f.bytes);
      first.set(f.node, path);
    }
  }
}
