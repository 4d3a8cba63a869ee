// Fails when the page's modules import each other in a loop. esbuild reads every module of the
// directory (each one an entry, so that none is missed for not being reached from main.js) and
// lists each module's imports in its metafile; a depth-first walk of that graph finds the loops.
//
//   node tests/lint/import-cycles.mjs [DIR]     (DIR: web/js; env ESBUILD: the esbuild command)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// The loops of a graph given as Map(module → [imported modules]), each as the path that closes
// it ([a, b, a]); empty when there is none.
export function findCycles(graph) {
  const cycles = [];
  const state = new Map(); // module → 'open' while on the walk's path, 'done' after
  const path = [];
  const visit = (m) => {
    state.set(m, 'open');
    path.push(m);
    for (const next of graph.get(m) || []) {
      if (state.get(next) === 'open') cycles.push([...path.slice(path.indexOf(next)), next]);
      else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(m, 'done');
  };
  for (const m of [...graph.keys()].sort()) if (!state.has(m)) visit(m);
  return cycles;
}

// The import graph of the .js modules in `dir`, with paths relative to the working directory.
export function importGraph(dir, esbuild = process.env.ESBUILD || 'esbuild') {
  const entries = readdirSync(dir)
    .filter((f) => f.endsWith('.js'))
    .map((f) => join(dir, f));
  const out = mkdtempSync(join(tmpdir(), 'zelvo-imports-'));
  try {
    const meta = join(out, 'meta.json');
    execFileSync(
      esbuild,
      [
        ...entries,
        '--bundle',
        '--format=esm',
        '--log-level=error',
        `--outdir=${out}/js`,
        `--metafile=${meta}`,
      ],
      { stdio: ['ignore', 'inherit', 'inherit'] },
    );
    const { inputs } = JSON.parse(readFileSync(meta, 'utf8'));
    return new Map(Object.entries(inputs).map(([m, info]) => [m, info.imports.map((i) => i.path)]));
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2] || 'web/js';
  const graph = importGraph(dir);
  const cycles = findCycles(graph);
  for (const c of cycles) console.error('import cycle: ' + c.map((m) => relative(dir, m)).join(' → '));
  if (cycles.length) process.exit(1);
  console.log(`${graph.size} modules in ${dir}, no import cycle`);
}
