// make install and make uninstall into a staging directory (DESTDIR), with the default and with
// another PREFIX: the files, the desktop entry, the icons, the units, the program; and the man
// page rendered without a warning.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { REPO, VERSION, VERSION_LINE } from '../blackbox/bb-helpers.mjs';
import { ICON_SIZES, INSTALLED_FILES, makeArgs, pngSize, run, socketPort } from './install-helpers.mjs';

function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => !e.isDirectory())
    .map((e) => relative(dir, join(e.parentPath ?? e.path, e.name)))
    .sort();
}

for (const prefix of [undefined, '/opt/zelvo']) {
  test(`make install and make uninstall with ${prefix ? `PREFIX=${prefix}` : 'the default prefix'}`, async (t) => {
    const destdir = mkdtempSync(join(tmpdir(), 'zelvo-install-'));
    t.after(() => rmSync(destdir, { recursive: true, force: true }));
    const root = join(destdir, prefix ?? '/usr/local');
    run('make', makeArgs('install', `DESTDIR=${destdir}`, ...(prefix ? [`PREFIX=${prefix}`] : [])));

    assert.deepEqual(
      filesUnder(destdir),
      INSTALLED_FILES.map((f) => relative(destdir, join(root, f))),
    );

    const desktop = join(root, 'share/applications/zelvo.desktop');
    const validate = run('desktop-file-validate', [desktop], { ok: false });
    assert.equal(validate.status, 0, validate.stdout + validate.stderr);
    assert.equal(validate.stdout + validate.stderr, '');
    const entry = readFileSync(desktop, 'utf8');
    for (const line of ['Exec=zelvo', 'Icon=zelvo', 'Terminal=false']) {
      assert.match(entry, new RegExp(`^${line}$`, 'm'));
    }
    assert.match(entry, /^Comment=\w/m);
    assert.match(entry, /^Comment\[ko\]=\p{Script=Hangul}/mu);
    // The launcher's right-click action opens the board with the quick add focused.
    assert.match(entry, /^Actions=new-task;$/m);
    assert.match(entry, /^\[Desktop Action new-task\]\nName=새 할 일\nExec=zelvo -quick-add\n/m);

    for (const n of ICON_SIZES) {
      assert.deepEqual(
        pngSize(join(root, `share/icons/hicolor/${n}x${n}/apps/zelvo.png`)),
        [n, n],
        `${n}x${n} icon`,
      );
    }
    assert.equal(
      readFileSync(join(root, 'share/icons/hicolor/scalable/apps/zelvo.svg'), 'utf8'),
      readFileSync(join(REPO, 'web/favicon.svg'), 'utf8'),
    );

    // The service starts the installed program, wherever the prefix put it.
    const service = readFileSync(join(root, 'lib/systemd/user/zelvo.service'), 'utf8');
    assert.deepEqual(service.match(/^ExecStart=.*$/gm), [`ExecStart=${prefix ?? '/usr/local'}/bin/zelvo`]);
    assert.match(service, /^Requires=zelvo\.socket$/m);
    const remind = readFileSync(join(root, 'lib/systemd/user/zelvo-remind.service'), 'utf8');
    assert.deepEqual(remind.match(/^ExecStart=.*$/gm), [
      `ExecStart=${prefix ?? '/usr/local'}/bin/zelvo remind`,
    ]);
    assert.match(remind, /^Type=oneshot$/m);
    const timer = readFileSync(join(root, 'lib/systemd/user/zelvo-remind.timer'), 'utf8');
    for (const line of [
      'OnCalendar=*-*-* 09:00:00',
      'OnStartupSec=2min',
      'Persistent=true',
      'WantedBy=timers.target',
    ]) {
      assert.ok(timer.split('\n').includes(line), `the timer lacks ${line}`);
    }
    const port = socketPort(join(root, 'lib/systemd/user/zelvo.socket'));
    assert.ok(port > 1024 && port < 32768, `port ${port} is privileged or in Linux's ephemeral range`);
    // The network socket: every address, on the port that -lan-port takes by default, handed to
    // the same service under the name that tells it from the loopback one.
    const lan = readFileSync(join(root, 'lib/systemd/user/zelvo-lan.socket'), 'utf8');
    for (const line of ['ListenStream=29471', 'FileDescriptorName=lan', 'Service=zelvo.service']) {
      assert.ok(lan.split('\n').includes(line), `zelvo-lan.socket lacks ${line}`);
    }
    assert.match(
      run(join(root, 'bin/zelvo'), ['-h'], { ok: false }).stderr,
      /네트워크 포트 \(default 29471\)/,
    );

    assert.equal(run(join(root, 'bin/zelvo'), ['-version']).stdout, VERSION_LINE);
    assert.equal(
      readFileSync(join(root, 'share/doc/zelvo/README.md'), 'utf8'),
      readFileSync(join(REPO, 'README.md'), 'utf8'),
    );

    run('make', makeArgs('uninstall', `DESTDIR=${destdir}`));
    assert.deepEqual(filesUnder(destdir), []);
    assert.equal(existsSync(join(root, 'share/doc/zelvo')), false, 'the documentation directory is left');
  });
}

test('the man page renders without warnings and covers what a user looks up', () => {
  const page = join(process.env.ZELVO_BUILD_DIR ?? join(REPO, 'build'), 'gen', 'zelvo.1.gz');
  const r = run('man', ['--warnings', '-l', page], {
    env: { ...process.env, LC_ALL: 'C.UTF-8', MANWIDTH: '80', MANPAGER: 'cat', PAGER: 'cat' },
  });
  assert.equal(r.stderr, '');
  // man marks bold and underline by overstriking: a character, a backspace, the character again.
  // eslint-disable-next-line no-control-regex -- the backspace is the very thing to match
  const text = r.stdout.replace(/.\x08/g, '');
  for (const heading of [
    'NAME',
    'SYNOPSIS',
    'OPTIONS',
    'THE IDLE EXIT',
    'THE SECOND START',
    'A BOARD AT A FIXED ADDRESS',
    'THE CALENDAR FEED',
    'ADDING FROM THE TERMINAL',
    'REMINDERS',
    'FILES',
    'ENVIRONMENT',
    'EXIT STATUS',
    'EXAMPLES',
  ]) {
    assert.match(text, new RegExp(`^${heading}$`, 'm'), `section ${heading}`);
  }
  for (const word of [
    '-data',
    '-port',
    '-no-browser',
    '-quick-add',
    '-version',
    'zelvo add',
    '.bak',
    '.tmp',
    '.corrupt-',
    'XDG_CONFIG_HOME',
    'HOME',
    'LISTEN_FDS',
    'systemctl --user enable --now zelvo.socket',
    'systemctl --user enable --now zelvo-remind.timer',
    'zelvo remind',
    'XDG_STATE_HOME',
    '/calendar.ics',
    `zelvo ${VERSION.slice(1)}`,
  ]) {
    assert.ok(text.includes(word), `the page does not mention ${word}`);
  }
  // The URL line as the program prints it, middle dot included.
  assert.ok(text.includes('zelvo: http://127.0.0.1:PORT/ \u00b7 데이터: PATH'), 'the URL line');
  const port = socketPort(join(process.env.ZELVO_BUILD_DIR ?? join(REPO, 'build'), 'gen', 'zelvo.socket'));
  assert.ok(text.includes(`http://127.0.0.1:${port}/`), 'the fixed address differs from the socket unit');
});
