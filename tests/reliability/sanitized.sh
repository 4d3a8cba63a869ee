#!/usr/bin/env bash
# Runs a test command against sanitizer-built programs and fails it when any of them, the test
# binary itself or a server it started, wrote a sanitizer report.
#
#   sanitized.sh LOGDIR COMMAND [ARGS...]
#
# Reports go to files under LOGDIR (log_path), not to standard error: the black-box tests compare
# the server's console output byte for byte, and a server killed by its test would take a report
# on its standard error down with it unseen. halt_on_error makes the first report end the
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
export ASAN_OPTIONS="$common:exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:log_path=$logdir/report"
export UBSAN_OPTIONS="$common:exitcode=87:log_path=$logdir/report"
export TSAN_OPTIONS="$common:exitcode=88:second_deadlock_stack=1:log_path=$logdir/report"
export LSAN_OPTIONS="exitcode=89:log_path=$logdir/report"

"$@"
status=$?

shopt -s nullglob
reports=("$logdir"/*)
if [ ${#reports[@]} -gt 0 ]; then
  echo "sanitizer reports in $logdir:" >&2
  for f in "${reports[@]}"; do
    echo "==== $f" >&2
    head -c 20000 "$f" >&2
  done
  exit 1
fi
exit $status
