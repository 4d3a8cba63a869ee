#!/usr/bin/env bash
# check.sh BUILD_DIR TARGET HEADER yes|no: builds TARGET and checks that it compiles (yes), or
# that it fails because HEADER cannot be found (no), not for any other reason.
set -uo pipefail
build=$1 target=$2 header=$3 compiles=$4
output=$(cmake --build "$build" --target "$target" 2>&1)
status=$?
if [ "$compiles" = yes ]; then
  [ $status -eq 0 ] && exit 0
  echo "$output"
  echo "layering: $target should compile"
  exit 1
fi
if [ $status -ne 0 ] && grep -q "$header: No such file or directory" <<<"$output"; then
  exit 0
fi
echo "$output"
echo "layering: $target should fail for want of $header (status $status)"
exit 1
