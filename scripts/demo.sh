#!/usr/bin/env bash
# Builds the 64-bit program and runs ostrel on a shipped sample image, then
# shows that the expanded copy equals the original. Installs only what that
# needs (a C and C++ compiler, CMake and make: the tests' and benchmarks'
# libraries are not built), and removes its temporary directory at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake make g++
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The program alone, in a build tree of its own, so that the presets' trees
# keep their tests and benchmarks.
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF >/dev/null
cmake --build build/demo --target ostrel -j "$jobs" >/dev/null

sample=samples/checker-256x256-32bit.tga
build/demo/ostrel 32 "$sample" "$out/sample.ostrel" "$out/sample.unostrel.tga"
ls -l "$sample" "$out/sample.ostrel" "$out/sample.unostrel.tga"
cmp "$sample" "$out/sample.unostrel.tga" && echo "The expanded copy is identical to the original."
