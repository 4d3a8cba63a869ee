// make package: the Debian package's contents and control fields, lintian, and a real
// installation with apt-get, the program from PATH, and removal and purge that leave nothing.
// It installs system-wide, so ctest runs it alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { VERSION, VERSION_LINE } from '../blackbox/bb-helpers.mjs';
import { BUILD, INSTALLED_FILES, makeArgs, run } from './install-helpers.mjs';

const APT = ['-y', '-q', '-o', 'DPkg::Lock::Timeout=300'];
const aptEnv = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
const FILES = INSTALLED_FILES.map((f) => `/usr/${f}`);

const ICON_CACHE = '/usr/share/icons/hicolor/icon-theme.cache';
function iconCacheHasZelvo() {
  return existsSync(ICON_CACHE) && readFileSync(ICON_CACHE).includes('zelvo\0');
}

function packageState() {
  const r = run('dpkg-query', ['-W', '-f=${Status}', 'zelvo'], { ok: false });
  return r.status === 0 ? r.stdout : 'unknown';
}

test('make package builds a clean Debian package that installs, runs, and removes without a trace', async (t) => {
  run('make', makeArgs('package'));
  const version = VERSION.slice(1);
  const debs = readdirSync(BUILD).filter((f) => f.startsWith(`zelvo_${version}_`) && f.endsWith('.deb'));
  assert.equal(debs.length, 1, `packages in ${BUILD}: ${debs}`);
  const deb = join(BUILD, debs[0]);

  await t.test('contents and control fields', () => {
    const listing = run('dpkg-deb', ['--contents', deb])
      .stdout.trim()
      .split('\n')
      .map((l) => l.split(/\s+/));
    const files = listing
      .filter(([mode]) => !mode.startsWith('d'))
      .map((f) => f[5].replace(/^\./, ''))
      .sort();
    assert.deepEqual(files, FILES);
    for (const [mode, owner, , , , path] of listing) {
      assert.equal(owner, 'root/root', path);
      const want = mode.startsWith('d') || path === './usr/bin/zelvo' ? 'rwxr-xr-x' : 'rw-r--r--';
      assert.equal(mode.slice(1), want, path);
    }
    const field = (name) => run('dpkg-deb', ['-f', deb, name]).stdout.trim();
    assert.equal(field('Package'), 'zelvo');
    assert.equal(field('Version'), version);
    // Computed from the binary by dpkg-shlibdeps, not written by hand.
    const depends = field('Depends')
      .split(/,\s*/)
      .map((d) => d.split(' ')[0]);
    for (const lib of ['libc6', 'libstdc++6', 'libgcc-s1', 'libsystemd0', 'libzstd1'])
      assert.ok(depends.includes(lib), `Depends: ${depends}`);
    assert.match(field('Description'), /^personal to-do board served on 127\.0\.0\.1\n \S/);
  });

  await t.test('lintian reports no error and no warning', () => {
    const r = run('lintian', ['--no-tag-display-limit', deb], { ok: false });
    const findings = r.stdout.split('\n').filter((l) => /^[EW]: /.test(l));
    assert.deepEqual(findings, [], r.stdout + r.stderr);
    assert.ok(r.status === 0, `lintian exited ${r.status}: ${r.stderr}`);
  });

  await t.test('apt-get installs it; zelvo runs from PATH; remove leaves nothing to purge', async (t) => {
    const before = packageState();
    if (before !== 'unknown') {
      t.skip(`zelvo is known to dpkg on this machine already (${before}); the test leaves it alone`);
      return;
    }
    t.after(() => {
      if (packageState() !== 'unknown') run('dpkg', ['--purge', 'zelvo'], { ok: false });
    });
    run('apt-get', ['install', ...APT, '--no-install-recommends', deb], { env: aptEnv });
    assert.equal(packageState(), 'install ok installed');
    for (const f of FILES) assert.ok(existsSync(f), `${f} is not installed`);
    const fromPath = run('zelvo', ['-version'], { env: { ...process.env, PATH: '/usr/bin:/bin' } });
    assert.equal(fromPath.stdout, VERSION_LINE);
    assert.equal(run('man', ['-w', 'zelvo']).stdout.trim(), '/usr/share/man/man1/zelvo.1.gz');
    const verify = run(
      'systemd-analyze',
      [
        'verify',
        '--man=no',
        '/usr/lib/systemd/user/zelvo.socket',
        '/usr/lib/systemd/user/zelvo-lan.socket',
        '/usr/lib/systemd/user/zelvo.service',
        '/usr/lib/systemd/user/zelvo-remind.service',
        '/usr/lib/systemd/user/zelvo-remind.timer',
      ],
      { ok: false },
    );
    assert.equal(verify.status, 0, verify.stderr);
    assert.equal(verify.stderr, '', 'systemd finds fault with the units');
    // dpkg's triggers (hicolor-icon-theme's, on its directory) refreshed the icon cache.
    assert.ok(iconCacheHasZelvo(), 'the hicolor icon cache does not list zelvo');

    run('apt-get', ['remove', ...APT, 'zelvo'], { env: aptEnv });
    assert.deepEqual(
      FILES.filter((f) => existsSync(f)),
      [],
      'files left after apt-get remove',
    );
    assert.equal(existsSync('/usr/share/doc/zelvo'), false);
    assert.equal(iconCacheHasZelvo(), false, 'the hicolor icon cache still lists zelvo');
    // No conffiles and no maintainer scripts: removal is already a purge.
    assert.equal(packageState(), 'unknown', 'dpkg still keeps something of the package after removal');
  });
});
