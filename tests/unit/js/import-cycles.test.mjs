// The check that keeps the page's modules free of import cycles finds one where there is one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { findCycles } from '../../lint/import-cycles.mjs';

const script = resolve(dirname(fileURLToPath(import.meta.url)), '../../lint/import-cycles.mjs');

test('findCycles: loops of any length are found, shared imports are not loops', () => {
  const g = (edges) => new Map(Object.entries(edges));
  const cases = [
    [{ main: ['a', 'b'], a: ['c'], b: ['c'], c: [] }, []],
    [{ a: ['a'] }, [['a', 'a']]],
    [{ main: ['a'], a: ['b'], b: ['a'] }, [['a', 'b', 'a']]],
    [{ a: ['b'], b: ['c'], c: ['d'], d: ['b'] }, [['b', 'c', 'd', 'b']]],
  ];
  for (const [edges, want] of cases) assert.deepEqual(findCycles(g(edges)), want, JSON.stringify(edges));
});

test('the command fails on a directory of modules with a cycle, and passes without', (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-cycle-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  writeFileSync(join(dir, 'main.js'), "import { a } from './a.js';\na();\n");
  writeFileSync(join(dir, 'a.js'), "import { b } from './b.js';\nexport const a = () => b;\n");
  writeFileSync(join(dir, 'b.js'), 'export const b = 1;\n');
  const clean = spawnSync(process.execPath, [script, dir], { encoding: 'utf8' });
  assert.equal(clean.status, 0, clean.stderr);
  // b.js, reached from nowhere but a.js, closes the loop.
  writeFileSync(join(dir, 'b.js'), "import { a } from './a.js';\nexport const b = () => a;\n");
  const looped = spawnSync(process.execPath, [script, dir], { encoding: 'utf8' });
  assert.equal(looped.status, 1);
  assert.match(looped.stderr, /import cycle: a\.js → b\.js → a\.js/);
});
