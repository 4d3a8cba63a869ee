// A private D-Bus session bus (dbus-daemon with a configuration of its own, so that no
// notification service of this machine can be activated) and the tests' notification server on it
// (tests/blackbox/fake_notifications.py), which records every Notify call.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { REPO } from './server.mjs';

const PYTHON = '/usr/bin/python3';
const FAKE = join(REPO, 'tests/blackbox/fake_notifications.py');

// Starts a process and resolves once `ready` matches its standard output.
function startUntil(command, args, env, ready) {
  const proc = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  return new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error(`${command} not ready: ${err}`)), 10000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = ready.exec(out);
      if (m) {
        clearTimeout(timer);
        ok({ proc, match: m });
      }
    });
    proc.stderr.on('data', (d) => {
      err += d;
    });
    proc.on('close', (code) => {
      clearTimeout(timer);
      fail(new Error(`${command} ended with ${code}: ${err}`));
    });
  });
}

function stop(proc) {
  return new Promise((ok) => {
    if (proc.exitCode !== null || proc.signalCode !== null) return ok();
    proc.on('close', ok);
    proc.kill('SIGKILL');
  });
}

// A private session bus in `dir`, ended with the test `t`; returns its address.
export async function startBus(t, dir) {
  const config = join(dir, 'bus.conf');
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${join(dir, 'bus')}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const { proc, match } = await startUntil(
    'dbus-daemon',
    [`--config-file=${config}`, '--nofork', '--print-address=1'],
    process.env,
    /^(unix:\S+)\n/m,
  );
  t.after(() => stop(proc));
  return match[1];
}

// The notification server on the bus at `address`, in `mode` (see fake_notifications.py), ended
// with the test `t`; `calls()` gives the recorded Notify calls so far.
export async function startNotifications(t, dir, address, mode = 'close', extra = []) {
  const record = join(dir, `notify-${mode}-${Date.now()}.jsonl`);
  const { proc } = await startUntil(
    PYTHON,
    [FAKE, record, mode, ...extra],
    { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    /^ready$/m,
  );
  t.after(() => stop(proc));
  return {
    calls: () =>
      existsSync(record)
        ? readFileSync(record, 'utf8')
            .split('\n')
            .filter(Boolean)
            .map((l) => JSON.parse(l))
        : [],
  };
}

// A bus in `dir` and a notification server on it that closes each notification at once; both end
// with the test `t`. Returns the bus address and `calls()`, the Notify calls so far.
export async function startNotifyBus(t, dir) {
  const address = await startBus(t, dir);
  const { calls } = await startNotifications(t, dir, address);
  return { address, calls };
}
