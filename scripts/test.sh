#!/usr/bin/env bash
# Builds the 64-bit and the 32-bit release and runs every test of both, then
# the further checks in scripts/test.d/ (in name order).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

for preset in release release-32; do
  echo "== $preset: configure, build, test"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

for step in scripts/test.d/*.sh; do
  [ -e "$step" ] || continue
  echo "== $(basename "$step")"
  bash "$step"
done
echo "== all checks passed"
