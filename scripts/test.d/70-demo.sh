#!/usr/bin/env bash
# scripts/demo.sh as on a fresh Debian 12 machine: with every package reported
# missing it must ask apt for a compiler, CMake and make alone (neither the
# test suite's packages nor the i386 architecture), build and run ostrel, and
# leave no temporary directory behind, also when it fails. dpkg-query,
# apt-get, dpkg and id are stand-ins that record what they are asked; the
# real compiler and CMake build.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/tmp"
calls=$work/calls

stand_in() {  # stand_in NAME BODY: a command that logs its arguments, then runs BODY
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n%s\n' "$1" "$calls" "$2" > "$work/bin/$1"
  chmod +x "$work/bin/$1"
}
stand_in dpkg-query 'exit 1'                      # nothing is installed
stand_in apt-get 'exit 0'
stand_in dpkg 'exit 0'                            # no foreign architecture
stand_in id '[ "$1" = -u ] && { echo 0; exit 0; }; exec /usr/bin/id "$@"'

PATH="$work/bin:$PATH" TMPDIR="$work/tmp" scripts/demo.sh > "$work/demo.out" 2>&1 ||
  { cat "$work/demo.out"; echo "scripts/demo.sh failed" >&2; exit 1; }
grep -qx 'The expanded copy is identical to the original.' "$work/demo.out" ||
  { cat "$work/demo.out"; echo "scripts/demo.sh did not show an identical copy" >&2; exit 1; }
installs=$(grep '^apt-get install' "$calls" || true)
[ "$installs" = "apt-get install -y -q --no-install-recommends cmake make g++" ] ||
  { cat "$calls"; echo "scripts/demo.sh asks apt for other packages than cmake, make and g++" >&2; exit 1; }
if grep -q '^dpkg --add-architecture' "$calls"; then
  echo "scripts/demo.sh enables the i386 architecture it does not need" >&2; exit 1
fi
[ -z "$(ls -A "$work/tmp")" ] || { ls -la "$work/tmp"; echo "scripts/demo.sh left files in TMPDIR" >&2; exit 1; }
echo "   demo.sh asks only for cmake, make and g++, shows an identical copy, leaves TMPDIR empty"

# A failing comparison: the demo fails, and its temporary directory goes all the same.
stand_in cmp 'exit 1'
if PATH="$work/bin:$PATH" TMPDIR="$work/tmp" scripts/demo.sh > "$work/demo-fail.out" 2>&1; then
  echo "scripts/demo.sh succeeded although the copy differed" >&2; exit 1
fi
[ -z "$(ls -A "$work/tmp")" ] || { ls -la "$work/tmp"; echo "a failed scripts/demo.sh left files in TMPDIR" >&2; exit 1; }
echo "demo.sh: installs only what it needs, runs, and removes its temporary directory (also on failure)"
