#!/bin/bash
# Builds one JSON fuzz target and runs it for a while; fails on any crash or disagreement.
# Usage: tests/fuzz/smoke.sh decoder|validate SECONDS [BUILD_DIR]
set -euo pipefail

target=${1:?target: decoder or validate}
seconds=${2:?seconds to run}
build=${3:-/tmp}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

case "$target" in
decoder | validate) ;;
*)
    echo "unknown target: $target" >&2
    exit 2
    ;;
esac

mkdir -p "$build"
binary="$build/json_${target}_fuzz"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" -I"$here" "$here/${target}_fuzz.cpp" "$root/src/json/json.cpp" -o "$binary"

# New inputs go to a scratch directory so that the checked-in seeds stay small.
work=$(mktemp -d "$build/json_${target}_corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$build"
"$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
    "$work" "$here/corpus/$target"
