#!/usr/bin/env bash
# one_home.sh SRC_DIR: the file work, the errno wording, the EINTR retry and the clocks are each
# written once, in SRC_DIR/sys/. Any of the calls below in another folder is named with its file
# and line and fails the check: the caller should use the function of sys/ given beside it, or
# sys/ should gain the operation it lacks. There is no list of exceptions: none is needed today,
# and one would have to say why a folder may do its own file work.
set -uo pipefail
src=${1:?usage: one_home.sh SRC_DIR}
[ -d "$src/sys" ] || { echo "one_home: no $src/sys"; exit 2; }

# Not a member (x.link(, p->rename() nor part of a longer name (sd_bus_wait(, relink().
call='(^|[^[:alnum:]_.>])(::)?'
rules=(
  # extended regular expression                           | where it lives
  "${call}(fsync|fdatasync|sync_file_range)[[:space:]]*\(|sys::syncFile, sys::syncFileData (sys/files.hpp)"
  "${call}(rename|renameat2?|link|linkat|unlink|unlinkat)[[:space:]]*\(|sys::replaceFile, makeSecondName, moveAside, removeStale (sys/files.hpp)"
  "${call}(mkdir|mkdirat)[[:space:]]*\(|sys::makeDirectories (sys/files.hpp)"
  "strerror|sys::reasonOf, sys::systemWording, sys::systemError (sys/error.hpp)"
  "${call}(gmtime|gmtime_r|localtime|localtime_r|timegm|mktime)[[:space:]]*\(|sys::utcTime, sys::localNow (sys/wall_clock.hpp)"
  "(^|[^[:alnum:]_])EINTR([^[:alnum:]_]|$)|sys::retryOnInterrupt, retryOnInterruptReturned (sys/interrupted.hpp)"
  "system_clock|CLOCK_REALTIME|${call}(std::)?time[[:space:]]*\([[:space:]]*(nullptr|NULL|0)?[[:space:]]*\)|wallNowNs, sys::wallNowSeconds (sys/wall_clock.hpp)"
)

files=()
while IFS= read -r -d '' f; do
  files+=("$f")
done < <(find "$src" -path "$src/sys" -prune -o -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 | sort -z)
[ ${#files[@]} -gt 0 ] || { echo "one_home: no sources under $src"; exit 2; }

found=0
for rule in "${rules[@]}"; do
  pattern=${rule%|*}
  home=${rule##*|}
  while IFS= read -r hit; do
    echo "$hit"
    echo "  -> belongs in sys/: use $home"
    found=1
  done < <(grep -nE -- "$pattern" "${files[@]}")
done
if [ $found -ne 0 ]; then
  echo "one_home: file work, errno wording, EINTR or a clock written outside $src/sys"
  exit 1
fi
echo "one_home: ${#files[@]} files outside $src/sys, none does its own file work"
