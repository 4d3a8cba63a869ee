// Preloaded into the Node test processes by sanitized.sh (NODE_OPTIONS=--import). It watches the
// standard error of every server that a test spawns and, when a sanitizer report shows up there,
// copies it into the report directory, so that sanitized.sh fails the test even when the test
// itself never looks at the server's standard error.
//
// Needed for UBSan: in a build with both AddressSanitizer and UBSan, g++'s UBSan runtime ignores
// log_path and always writes its reports to standard error.
import { createRequire, syncBuiltinESMExports } from 'node:module';
import { writeFileSync, appendFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const require = createRequire(import.meta.url);
const childProcess = require('node:child_process');

const logdir = process.env.ZELVO_SANITIZER_LOGDIR;
const watched = process.env.ZELVO_BIN ? resolve(process.env.ZELVO_BIN) : null;
const REPORT =
  /runtime error:|ERROR: (Address|Leak|Thread|UndefinedBehavior)Sanitizer|WARNING: ThreadSanitizer/;

function watch(child) {
  const file = join(logdir, `stderr.${child.pid}`);
  let text = '';
  let reported = false;
  child.stderr.on('data', (chunk) => {
    if (reported) {
      appendFileSync(file, chunk);
      return;
    }
    text += chunk.toString();
    if (REPORT.test(text)) {
      reported = true;
      writeFileSync(file, text);
    }
  });
}

if (logdir && watched) {
  const spawn = childProcess.spawn;
  childProcess.spawn = function spawnWatched(file, ...rest) {
    const child = spawn.call(this, file, ...rest);
    if (child.stderr && typeof file === 'string' && resolve(file) === watched) watch(child);
    return child;
  };
  syncBuiltinESMExports();
}
