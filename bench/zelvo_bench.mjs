// Client side of the benchmarks (bench/run drives it). Each subcommand prints one JSON line of
// figures on standard output; nothing here judges them.
//
//   node zelvo_bench.mjs doc BYTES OUT        write a realistic task list of about BYTES bytes
//   node zelvo_bench.mjs startup BIN RUNS     spawn-to-URL-line times, and the same for a baseline
//   node zelvo_bench.mjs rss BIN DOC POLLS    VmRSS after start-up and after POLLS polls of DOC
//   node zelvo_bench.mjs put BIN CLIENT DOC RUNS [minimal]
//                                             PUTs of DOC timed by CLIENT (put_client) on a
//                                             keep-alive socket, the server's CPU time per PUT,
//                                             and the floor: the same bytes written, flushed
//                                             and renamed in the same directory, between PUTs;
//                                             with "minimal", asking for the short answer
//   node zelvo_bench.mjs conns BIN N          VmRSS idle, with N idle connections open, and
//                                             after they are closed
//   node zelvo_bench.mjs gets BIN DOC COUNT   COUNT GETs of DOC, and the server's CPU time per GET
//   node zelvo_bench.mjs history BIN DATA RUNS
//                                             the server started on the data file DATA (and the
//                                             history beside it): GET /api/history and
//                                             /api/history/deleted timed, the first and the
//                                             median of RUNS
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';

const URL_LINE = /^zelvo: http:\/\/127\.0\.0\.1:(\d+)\/ /m;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function summary(xs) {
  return {
    median: +median(xs).toFixed(3),
    min: +Math.min(...xs).toFixed(3),
    max: +Math.max(...xs).toFixed(3),
    runs: xs.length,
  };
}

// A task list like the page writes: compact JSON, Korean and ASCII titles, tags, subtasks, dates,
// and a few characters that the server escapes ("<", ">", "&").
function makeTasks(bytes) {
  const statuses = ['todo', 'doing', 'done'];
  const titles = [
    '보고서 쓰기',
    '장보기 <우유 & 빵>',
    'Fix the login page',
    '회의 준비: 3분기 계획',
    'Call the bank',
  ];
  const tasks = [];
  let size = 2;
  for (let i = 0; size < bytes; i++) {
    const task = {
      id: `t${i.toString(36)}-${((i * 2654435761) % 4294967296).toString(16)}`,
      title: `${titles[i % titles.length]} #${i}`,
      status: statuses[i % 3],
      pri: i % 4,
      due: i % 5 === 0 ? '' : `2026-0${1 + (i % 9)}-${10 + (i % 18)}`,
      tags: i % 2 ? ['업무', 'q3'] : ['집'],
      subtasks: Array.from({ length: i % 4 }, (_, k) => ({
        id: `s${i}-${k}`,
        title: `하위 작업 ${k}`,
        done: k % 2 === 0,
      })),
      createdAt: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString(),
      doneAt: i % 3 === 2 ? new Date(Date.UTC(2026, 1, 1, 0, 0, i)).toISOString() : null,
    };
    const text = JSON.stringify(task);
    size += Buffer.byteLength(text) + 1;
    tasks.push(text);
  }
  return `[${tasks.join(',')}]`;
}

function startServer(bin, dataPath) {
  return new Promise((ok, fail) => {
    const t0 = process.hrtime.bigint();
    const proc = spawn(bin, ['-no-browser', '-port', '0', '-data', dataPath], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    proc.stdout.setEncoding('utf8');
    proc.stdout.on('data', (d) => {
      out += d;
      const m = URL_LINE.exec(out);
      if (m) ok({ proc, port: Number(m[1]), ms: Number(process.hrtime.bigint() - t0) / 1e6 });
    });
    proc.on('error', fail);
    proc.on('close', (code) => fail(new Error(`${bin} exited with ${code}`)));
  });
}

// The time to the first line of output of any program: the cost of spawning from here.
function firstLine(cmd, args) {
  return new Promise((ok, fail) => {
    const t0 = process.hrtime.bigint();
    const proc = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    proc.stdout.once('data', () => ok(Number(process.hrtime.bigint() - t0) / 1e6));
    proc.on('error', fail);
  });
}

function stop(proc) {
  return new Promise((ok) => {
    if (proc.exitCode !== null || proc.signalCode !== null) return ok();
    proc.removeAllListeners('close');
    proc.on('close', ok);
    proc.kill('SIGKILL');
  });
}

function request(agent, port, method, body, path = '/api/tasks') {
  return new Promise((ok, fail) => {
    const req = http.request(
      {
        host: '127.0.0.1',
        port,
        method,
        path,
        agent,
        headers: body ? { 'Content-Length': Buffer.byteLength(body) } : {},
      },
      (res) => {
        const parts = [];
        res.on('data', (d) => parts.push(d));
        res.on('end', () => ok({ status: res.statusCode, text: Buffer.concat(parts).toString('utf8') }));
      },
    );
    req.on('error', fail);
    req.end(body);
  });
}

// User plus system CPU time of a process so far, in ms (kernel clock ticks of 10 ms).
function cpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

function rssKiB(pid) {
  return Number(/^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

const sleepMs = (ms) => new Promise((ok) => setTimeout(ok, ms));

// One keep-alive connection that sends prepared request bytes and reads a Content-Length reply,
// with as little client work as possible between the two.
class RawClient {
  static open(port) {
    return new Promise((ok, fail) => {
      const sock = net.connect({ host: '127.0.0.1', port }, () => ok(new RawClient(sock)));
      sock.once('error', fail);
    });
  }

  constructor(sock) {
    this.sock = sock;
    this.parts = [];
    this.size = 0;
    this.waiter = null;
    this.failer = null;
    sock.on('data', (d) => {
      this.parts.push(d);
      this.size += d.length;
      this.waiter?.();
    });
    sock.on('error', (e) => this.failer?.(e));
  }

  // Sends one request and resolves with the reply's status once the whole reply is in. The
  // pieces of the reply are only counted as they come: joining them at each arrival would copy a
  // big reply over and over, and time the client instead of the server.
  exchange(bytes) {
    return new Promise((ok, fail) => {
      this.parts = [];
      this.size = 0;
      this.failer = fail;
      let total = -1;
      this.waiter = () => {
        if (total < 0) {
          const buf = this.parts.length === 1 ? this.parts[0] : Buffer.concat(this.parts);
          this.parts = [buf];
          const end = buf.indexOf('\r\n\r\n');
          if (end < 0) return;
          const head = buf.subarray(0, end).toString('latin1');
          total = end + 4 + Number(/\r\ncontent-length: *(\d+)/i.exec(head)[1]);
          this.status = Number(head.slice(9, 12));
        }
        if (this.size < total) return;
        this.waiter = null;
        ok(this.status);
      };
      this.sock.write(bytes);
    });
  }

  close() {
    this.sock.destroy();
  }
}

function withTempDir(fn) {
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-bench-'));
  return fn(dir).finally(() => rmSync(dir, { recursive: true, force: true }));
}

const commands = {
  async doc(bytes, out) {
    const text = makeTasks(Number(bytes));
    writeFileSync(out, text);
    return { bytes: Buffer.byteLength(text) };
  },

  async startup(bin, runs) {
    return withTempDir(async (dir) => {
      const zelvo = [];
      const baseline = [];
      for (let i = 0; i < Number(runs); i++) {
        const s = await startServer(bin, join(dir, 'tasks.json'));
        zelvo.push(s.ms);
        await stop(s.proc);
        baseline.push(await firstLine('/bin/echo', ['zelvo:']));
      }
      return { zelvo_ms: summary(zelvo), spawn_echo_ms: summary(baseline) };
    });
  },

  async rss(bin, docPath, polls) {
    return withTempDir(async (dir) => {
      const s = await startServer(bin, join(dir, 'tasks.json'));
      try {
        const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
        const idle = rssKiB(s.proc.pid);
        const put = await request(agent, s.port, 'PUT', `{"rev":1,"tasks":${readFileSync(docPath, 'utf8')}}`);
        if (put.status !== 200) throw new Error(`PUT answered ${put.status}`);
        const afterPut = rssKiB(s.proc.pid);
        for (let i = 0; i < Number(polls); i++) {
          const r = await request(agent, s.port, 'GET');
          if (r.status !== 200) throw new Error(`GET answered ${r.status}`);
        }
        agent.destroy();
        return {
          idle_kib: idle,
          after_put_kib: afterPut,
          after_polls_kib: rssKiB(s.proc.pid),
          polls: Number(polls),
        };
      } finally {
        await stop(s.proc);
      }
    });
  },

  // The timing itself is the lean native client's (put_client), so that the figure is the
  // server's and not this script's.
  async put(bin, client, docPath, runs, prefer) {
    return withTempDir(async (dir) => {
      const s = await startServer(bin, join(dir, 'tasks.json'));
      try {
        const out = await new Promise((ok, fail) => {
          const args = [String(s.port), String(s.proc.pid), docPath, String(runs), dir];
          execFile(client, prefer === 'minimal' ? [...args, 'minimal'] : args, (e, stdout) =>
            e ? fail(e) : ok(stdout),
          );
        });
        return JSON.parse(out);
      } finally {
        await stop(s.proc);
      }
    });
  },

  async conns(bin, count) {
    return withTempDir(async (dir) => {
      const s = await startServer(bin, join(dir, 'tasks.json'));
      try {
        await sleepMs(200);
        const idle = rssKiB(s.proc.pid);
        const conns = [];
        for (let i = 0; i < Number(count); i++) conns.push(await RawClient.open(s.port));
        // Half of them have served a request and sit in keep-alive; the others never sent a byte.
        for (const c of conns.slice(0, conns.length >> 1)) {
          const status = await c.exchange(
            Buffer.from(`GET /api/tasks HTTP/1.1\r\nHost: 127.0.0.1:${s.port}\r\n\r\n`),
          );
          if (status !== 200) throw new Error(`GET answered ${status}`);
        }
        await sleepMs(200);
        const open = rssKiB(s.proc.pid);
        conns.forEach((c) => c.close());
        await sleepMs(1000);
        return { idle_kib: idle, open_kib: open, closed_kib: rssKiB(s.proc.pid), connections: Number(count) };
      } finally {
        await stop(s.proc);
      }
    });
  },
};

// GETs of DOC over a few keep-alive connections: the server's CPU time per GET, from /proc.
commands.gets = async (bin, docPath, count) => {
  const tasks = readFileSync(docPath, 'utf8');
  return withTempDir(async (dir) => {
    const s = await startServer(bin, join(dir, 'tasks.json'));
    try {
      const agent = new http.Agent({ keepAlive: true, maxSockets: 4 });
      const put = await request(agent, s.port, 'PUT', `{"rev":1,"tasks":${tasks}}`);
      if (put.status !== 200) throw new Error(`PUT answered ${put.status}`);
      const total = Number(count);
      let next = 0;
      const worker = async () => {
        while (next < total) {
          next += 1;
          const r = await request(agent, s.port, 'GET');
          if (r.status !== 200) throw new Error(`GET answered ${r.status}`);
        }
      };
      const cpuStart = cpuMs(s.proc.pid);
      const t0 = process.hrtime.bigint();
      await Promise.all(Array.from({ length: 8 }, worker));
      const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
      const cpu = cpuMs(s.proc.pid) - cpuStart;
      agent.destroy();
      return {
        gets: total,
        gets_per_s: Math.round(total / seconds),
        server_cpu_us_per_get: +((cpu * 1000) / total).toFixed(2),
      };
    } finally {
      await stop(s.proc);
    }
  });
};

commands.history = async (bin, dataPath, runs) => {
  const s = await startServer(bin, dataPath);
  try {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    const timed = async (path) => {
      const times = [];
      let text = '';
      for (let i = 0; i < Number(runs); i++) {
        const t0 = process.hrtime.bigint();
        const r = await request(agent, s.port, 'GET', undefined, path);
        times.push(Number(process.hrtime.bigint() - t0) / 1e6);
        if (r.status !== 200) throw new Error(`GET ${path} answered ${r.status}`);
        text = r.text;
      }
      return { first_ms: +times[0].toFixed(3), ms: summary(times), bytes: Buffer.byteLength(text), text };
    };
    const list = await timed('/api/history');
    const trash = await timed('/api/history/deleted');
    agent.destroy();
    return {
      versions: JSON.parse(list.text).versions.length,
      list: { first_ms: list.first_ms, median_ms: list.ms.median, bytes: list.bytes },
      deleted: JSON.parse(trash.text).tasks.length,
      trash: { first_ms: trash.first_ms, median_ms: trash.ms.median, bytes: trash.bytes },
    };
  } finally {
    await stop(s.proc);
  }
};

const [name, ...args] = process.argv.slice(2);
if (!commands[name]) {
  console.error(`usage: node zelvo_bench.mjs ${Object.keys(commands).join('|')} ...`);
  process.exit(2);
}
console.log(JSON.stringify(await commands[name](...args)));
