// Shared by the install and package tests: the build directory that ctest runs in, the files
// that an installation holds under its prefix, and commands run to completion.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { REPO } from '../support/server.mjs';

export const BUILD = process.env.ZELVO_BUILD_DIR ?? resolve(REPO, 'build');
export const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256];

// Every file an installation puts under its prefix, sorted.
export const INSTALLED_FILES = [
  'bin/zelvo',
  'lib/systemd/user/zelvo-lan.socket',
  'lib/systemd/user/zelvo-remind.service',
  'lib/systemd/user/zelvo-remind.timer',
  'lib/systemd/user/zelvo.service',
  'lib/systemd/user/zelvo.socket',
  'share/applications/zelvo.desktop',
  'share/doc/zelvo/README.md',
  'share/doc/zelvo/changelog.gz',
  'share/doc/zelvo/copyright',
  ...ICON_SIZES.map((n) => `share/icons/hicolor/${n}x${n}/apps/zelvo.png`),
  'share/icons/hicolor/scalable/apps/zelvo.svg',
  'share/man/man1/zelvo.1.gz',
].sort();

// The port that zelvo.socket listens on, as the socket unit in the build says.
export function socketPort(socketUnit) {
  const m = /^ListenStream=127\.0\.0\.1:(\d+)$/m.exec(readFileSync(socketUnit, 'utf8'));
  assert.ok(m, `no 127.0.0.1 ListenStream in ${socketUnit}`);
  return Number(m[1]);
}

// Runs a command to its end; fails the test, with its output, unless it exits 0.
export function run(cmd, args, { env = process.env, cwd, ok = true } = {}) {
  const r = spawnSync(cmd, args, { env, cwd, encoding: 'utf8', maxBuffer: 64 << 20 });
  if (r.error) throw r.error;
  if (ok) {
    assert.equal(r.status, 0, `${cmd} ${args.join(' ')} exited ${r.status}:\n${r.stdout}\n${r.stderr}`);
  }
  return r;
}

// The width and height of a PNG, from its IHDR chunk.
export function pngSize(path) {
  const b = readFileSync(path);
  assert.equal(b.subarray(1, 4).toString('latin1'), 'PNG', `${path} is not a PNG`);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

export function makeArgs(...targets) {
  return ['-C', REPO, `BUILD=${BUILD}`, ...targets];
}

export { join };
