// Keyed reordering of a list's children: the wanted order comes out, unwanted children go, and
// nothing moves that did not have to.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { longestIncreasing, reconcile } from '../../../web/js/keyed.js';

// A parent with the three node methods reconcile uses, counting what it does to its children.
class List {
  constructor(names) {
    this.kids = [];
    this.inserts = 0;
    this.removals = 0;
    for (const name of names) this.adopt(node(name));
  }
  adopt(n) {
    n.parent = this;
    this.kids.push(n);
  }
  get firstChild() {
    return this.kids[0] || null;
  }
  sibling(n) {
    return this.kids[this.kids.indexOf(n) + 1] || null;
  }
  detach(n) {
    if (n.parent) n.parent.kids.splice(n.parent.kids.indexOf(n), 1);
    n.parent = null;
  }
  removeChild(n) {
    assert.equal(n.parent, this);
    this.detach(n);
    this.removals++;
  }
  insertBefore(n, ref) {
    this.detach(n);
    n.parent = this;
    this.kids.splice(ref === null ? this.kids.length : this.kids.indexOf(ref), 0, n);
    this.inserts++;
  }
  names() {
    return this.kids.map((n) => n.name);
  }
}
function node(name) {
  const n = {
    name,
    parent: null,
    get nextSibling() {
      return n.parent ? n.parent.sibling(n) : null;
    },
  };
  return n;
}

// xorshift32, seeded so that a failure can be replayed (ZELVO_SEED).
function random(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 2 ** 32;
  };
}

// The length of a longest increasing subsequence by the quadratic definition, as the oracle.
function lisLength(seq) {
  const best = seq.map(() => 0);
  let out = 0;
  seq.forEach((v, i) => {
    if (v < 0) return;
    best[i] = 1;
    for (let j = 0; j < i; j++) if (seq[j] >= 0 && seq[j] < v) best[i] = Math.max(best[i], best[j] + 1);
    out = Math.max(out, best[i]);
  });
  return out;
}

test('longestIncreasing picks an increasing run of the greatest length, skipping negatives', () => {
  const cases = [
    [[], []],
    [[-1, -1], []],
    [
      [0, 1, 2],
      [0, 1, 2],
    ],
    [[2, 1, 0], [2]],
    [
      [3, -1, 0, 1, -1, 2],
      [2, 3, 5],
    ],
    [
      [1, 0, 3, 2, 5, 4],
      [1, 3, 5],
    ],
  ];
  for (const [seq, want] of cases) assert.deepEqual(longestIncreasing(seq), want, JSON.stringify(seq));
});

test('reconcile: the order wanted, with one move for each node outside the longest kept run', () => {
  const cases = [
    { from: 'abcde', want: 'abcde', moves: 0, removals: 0 },
    { from: 'abcde', want: 'bcdea', moves: 1, removals: 0, why: 'one card to the end' },
    { from: 'abcde', want: 'eabcd', moves: 1, removals: 0 },
    { from: 'abcde', want: 'ace', moves: 0, removals: 2, why: 'hiding moves nothing' },
    { from: 'ace', want: 'abcde', moves: 2, removals: 0, why: 'showing inserts only the new' },
    { from: 'abc', want: 'cxb', moves: 1 + 1, removals: 1, why: 'x is new, a goes, b or c moves' },
    { from: '', want: 'ab', moves: 2, removals: 0 },
    { from: 'ab', want: '', moves: 0, removals: 2 },
  ];
  for (const c of cases) {
    const list = new List(c.from);
    const byName = new Map(list.kids.map((n) => [n.name, n]));
    const want = Array.from(c.want, (name) => byName.get(name) || node(name));
    const moved = reconcile(list, want);
    const label = `${c.from} → ${c.want}${c.why ? ' (' + c.why + ')' : ''}`;
    assert.equal(list.names().join(''), c.want, label);
    assert.equal(moved, c.moves, label);
    assert.equal(list.inserts, c.moves, label);
    assert.equal(list.removals, c.removals, label);
  }
});

test('reconcile: random shuffles, subsets and nodes from another list come out in order', () => {
  const seed = Number(process.env.ZELVO_SEED) || Date.now() % 2 ** 31;
  const rnd = random(seed);
  for (let round = 0; round < 300; round++) {
    const n = Math.floor(rnd() * 40);
    const list = new List(Array.from({ length: n }, (_, i) => 'n' + i));
    const other = new List(['o0', 'o1', 'o2']);
    const pool = [...list.kids, ...other.kids, node('new0'), node('new1')].filter(() => rnd() < 0.8);
    for (let i = pool.length - 1; i > 0; i--) {
      const j = Math.floor(rnd() * (i + 1));
      [pool[i], pool[j]] = [pool[j], pool[i]];
    }
    const oldAt = new Map(list.kids.map((k, i) => [k, i]));
    const seq = pool.map((k) => (oldAt.has(k) ? oldAt.get(k) : -1));
    const moved = reconcile(list, pool);
    const msg = `seed ${seed} (ZELVO_SEED to replay), round ${round}`;
    assert.deepEqual(list.kids, pool, msg);
    assert.ok(
      list.kids.every((k) => k.parent === list),
      msg,
    );
    assert.equal(moved, pool.length - lisLength(seq), msg);
  }
});
