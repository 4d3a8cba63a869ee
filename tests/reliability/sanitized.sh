#!/usr/bin/env bash
# Runs a test command against sanitizer-built programs and fails it when any of them, the test
# binary itself or a server it started, wrote a sanitizer report.
#
#   sanitized.sh LOGDIR COMMAND [ARGS...]
#
# Reports go to files under LOGDIR (log_path), not to standard error: the black-box tests compare
# the server's console output byte for byte, and a server killed by its test would take a report
# on its standard error down with it unseen. g++'s UBSan runtime ignores log_path when it shares
# the process with AddressSanitizer, so two more places are searched for its reports: the
# command's own output (unit tests), and the standard error of the servers that Node tests spawn,
# which sanitizer-watch.mjs copies into LOGDIR. halt_on_error makes the first report end the
# offending process, so the test around it also fails on its own.
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 LOGDIR COMMAND [ARGS...]" >&2
  exit 2
fi
logdir=$1
shift

rm -rf "$logdir"
mkdir -p "$logdir"

common="halt_on_error=1:abort_on_error=0:print_stacktrace=1:handle_abort=1"
# verify_asan_link_order=0: the watchdog tests preload libfaketime ahead of the ASan runtime.
export ASAN_OPTIONS="$common:exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:verify_asan_link_order=0:log_path=$logdir/report"
export UBSAN_OPTIONS="$common:exitcode=87:log_path=$logdir/report"
export TSAN_OPTIONS="$common:exitcode=88:second_deadlock_stack=1:log_path=$logdir/report"
export LSAN_OPTIONS="exitcode=89:log_path=$logdir/report"

export ZELVO_SANITIZER_LOGDIR=$logdir
export NODE_OPTIONS="${NODE_OPTIONS:+$NODE_OPTIONS }--import=$(dirname "$(readlink -f "$0")")/sanitizer-watch.mjs"

output=$logdir/output.log
"$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}

shopt -s nullglob
reports=("$logdir"/report.* "$logdir"/stderr.*)
if grep -qE 'runtime error:|ERROR: (Address|Leak|Thread|UndefinedBehavior)Sanitizer|WARNING: ThreadSanitizer' "$output"; then
  reports+=("$output")
fi
if [ ${#reports[@]} -gt 0 ]; then
  echo "sanitizer reports in $logdir:" >&2
  for f in "${reports[@]}"; do
    echo "==== $f" >&2
    head -c 20000 "$f" >&2
  done
  exit 1
fi
exit $status
