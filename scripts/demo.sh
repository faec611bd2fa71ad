#!/usr/bin/env bash
# Builds the 64-bit release and runs ostrel on a shipped sample image, then
# shows that the expanded copy equals the original.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target ostrel >/dev/null
out=$(mktemp -d)
sample=samples/checker-256x256-32bit.tga
build/release/ostrel 32 "$sample" "$out/sample.ostrel" "$out/sample.unostrel.tga"
ls -l "$sample" "$out/sample.ostrel" "$out/sample.unostrel.tga"
cmp "$sample" "$out/sample.unostrel.tga" && echo "The expanded copy is identical to the original."
