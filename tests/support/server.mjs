// The fixtures that every Node test of the real binary shares (black-box, browser, reliability,
// install): where the binary is, waiting on a condition, and the server started on a free port
// with its data file in a temporary directory.
import { spawn } from 'node:child_process';
import {
  mkdtempSync,
  rmSync,
  writeFileSync,
  mkdirSync,
  readFileSync,
  existsSync,
  readdirSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// libfaketime, for preloading directly (null when it is not installed). The faketime wrapper
// names a semaphore after its own pid and fails when one is left over from a killed run.
export const LIBFAKETIME =
  readdirSync('/usr/lib', { withFileTypes: true })
    .filter((d) => d.isDirectory())
    .map((d) => join('/usr/lib', d.name, 'faketime', 'libfaketime.so.1'))
    .find((p) => existsSync(p)) ?? null;

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const BIN = process.env.ZELVO_BIN || resolve(REPO, 'build', 'zelvo');
export const URL_LINE = /^zelvo: http:\/\/127\.0\.0\.1:(\d+)\/ · 데이터: ([^\n]*)\n$/;

export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// Waits until `fn` (may be async) returns a truthy value and returns that value; throws after
// `ms` milliseconds, naming `what`.
export async function until(fn, ms = 5000, what = 'condition') {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(10);
  }
}

export function tempDir(prefix = 'zelvo-test-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

// The servers started here that have not ended yet.
const liveServers = new Set();

// A temporary directory that the test `t` removes when it ends. A test's clean-ups run in the
// order they were added, so this one comes before those of the servers the test starts in the
// directory afterwards; it stops them first, since a server may still be writing beside its data
// file (the history is written after the reply), and a directory removed under it stays behind.
export function withDir(t, prefix) {
  const dir = tempDir(prefix);
  t.after(async () => {
    const inside = [...liveServers].filter((s) => s.dataPath.startsWith(dir + '/'));
    await Promise.all(inside.map((s) => s.stop()));
    rmSync(dir, { recursive: true, force: true });
  });
  return dir;
}

// An environment for the child without the caller's configuration directories, so that no test
// touches the real board of whoever runs them.
export function childEnv(extra = {}) {
  const env = { ...process.env };
  delete env.XDG_CONFIG_HOME;
  env.HOME = '/nonexistent-zelvo-home';
  for (const [k, v] of Object.entries(extra)) {
    if (v === undefined) delete env[k];
    else env[k] = v;
  }
  return env;
}

// Starts the server and waits for its URL line. `initial` (string, Buffer or object) is written
// to the data file first. The data file is tasks.json in a new temporary directory unless
// `dataPath` names another one. `args` replaces the whole argument list, `extraArgs` is added
// to the usual one. `wrapper` (command words, e.g. faketime) runs the binary as its child; the
// two then share a process group of their own, which stop() ends as a whole. The returned handle
// knows the port, the console output and how to stop; `exited` resolves with the exit code and the
// signal; `started` and `endedAt` are the moments (performance.now()) of the start and the end.
export async function startServer({
  initial,
  dataPath,
  dir,
  args,
  extraArgs = [],
  env = childEnv(),
  cwd,
  noBrowser = true,
  port = 0,
  wrapper = [],
} = {}) {
  const ownDir = dir === undefined;
  dir = dir ?? tempDir();
  dataPath = dataPath ?? join(dir, 'tasks.json');
  if (initial !== undefined) {
    mkdirSync(dirname(dataPath), { recursive: true });
    writeFileSync(
      dataPath,
      typeof initial === 'string' || Buffer.isBuffer(initial) ? initial : JSON.stringify(initial),
    );
  }
  const argv = args ?? [
    ...(noBrowser ? ['-no-browser'] : []),
    '-port',
    String(port),
    '-data',
    dataPath,
    ...extraArgs,
  ];
  const grouped = wrapper.length > 0;
  const started = performance.now();
  const proc = grouped
    ? spawn(wrapper[0], [...wrapper.slice(1), BIN, ...argv], {
        env,
        cwd,
        stdio: ['ignore', 'pipe', 'pipe'],
        detached: true,
      })
    : spawn(BIN, argv, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  const running = () => proc.exitCode === null && proc.signalCode === null;
  const server = {
    proc,
    dir,
    dataPath,
    started,
    stdout: '',
    stderr: '',
    endedAt: undefined,
    exited: new Promise((ok) =>
      proc.on('close', (code, signal) => {
        server.endedAt = performance.now();
        liveServers.delete(server);
        ok({ code, signal });
      }),
    ),
    running,
    async stop(signal = 'SIGKILL') {
      if (running()) {
        if (grouped) process.kill(-proc.pid, signal);
        else proc.kill(signal);
      }
      await server.exited;
    },
    async cleanup() {
      await server.stop();
      if (ownDir) rmSync(dir, { recursive: true, force: true });
    },
    // The console output of stderr once it holds a complete line: stderr and stdout are separate
    // pipes, so a warning written before the URL line can still be on its way when that arrives.
    async stderrLine(ms = 5000) {
      await until(() => server.stderr.includes('\n'), ms, 'a line on stderr').catch(() => {});
      return server.stderr;
    },
    // The data file as parsed JSON, or null when it does not exist yet.
    readData() {
      return existsSync(dataPath) ? JSON.parse(readFileSync(dataPath, 'utf8')) : null;
    },
    async getDoc() {
      return (await fetch(server.url + 'api/tasks')).json();
    },
    async putDoc(rev, tasks) {
      const r = await fetch(server.url + 'api/tasks', {
        method: 'PUT',
        body: JSON.stringify({ rev, tasks }),
      });
      return { status: r.status, body: await r.json() };
    },
  };
  if (running()) liveServers.add(server);
  proc.stdout.setEncoding('utf8');
  proc.stderr.setEncoding('utf8');
  proc.stderr.on('data', (d) => {
    server.stderr += d;
  });
  await new Promise((ok, fail) => {
    const timer = setTimeout(
      () => fail(new Error(`no URL line within 10 s; stderr: ${server.stderr}`)),
      10000,
    );
    proc.stdout.on('data', (d) => {
      server.stdout += d;
      const m = /^zelvo: http:\/\/127\.0\.0\.1:(\d+)\/ · 데이터: ([^\n]*)\n/m.exec(server.stdout);
      if (m) {
        clearTimeout(timer);
        server.port = Number(m[1]);
        server.shownPath = m[2];
        server.url = `http://127.0.0.1:${server.port}/`;
        ok();
      }
    });
    proc.on('error', (e) => {
      clearTimeout(timer);
      fail(e);
    });
    proc.on('close', (code) => {
      clearTimeout(timer);
      fail(new Error(`server exited with ${code} before its URL line; stderr: ${server.stderr}`));
    });
  });
  server.host = `127.0.0.1:${server.port}`;
  return server;
}
