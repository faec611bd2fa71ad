#!/usr/bin/env bash
# Measures the speed table of docs/benchmarks.md in one run, for one build:
#
#   scripts/perf-targets.sh [--cpus LIST] [--mib N] [--bench] [--keep DIR] [BUILD_DIR]
#
# BUILD_DIR defaults to build/release (use build/release-32 for the 32-bit
# build; the script tells the two apart by the program's ELF class). Inputs of
# N MiB (default 256) are made in a temporary directory (or DIR, kept, with
# --keep; inputs of that size there, or links to them, are reused): the
# synthetic kinds from ../shared/perf/gen.c, the corpus BMP and WAV tiled to
# N MiB, and a 32-bit picture with large flat areas (bench/flat_image.c), tiled.
#
# Each row runs `ostrel W FILE /dev/null /dev/null` three times and keeps the
# best of its own reported figures for either pass, then `unostrel` three
# times on the stream ostrel stored, best of three. memrate's memcpy and
# memset (best of seven each) are taken three times spread over the run; the
# ratios divide by their medians (decoding zeros: by memset). --cpus runs
# every program under `taskset -c LIST`. --bench adds `ostrel-bench --path
# all` for each row, the precise per-kernel figures.
#
# The figures are whole milliseconds of one call, so they are coarse below
# 256 MiB. On a shared machine they move by 10 % or more from minute to
# minute: compare ratios from one run, and repeat.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cpus=""
mib=256
bench=0
keep=""
build=build/release
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --mib) mib=$2; shift 2 ;;
    --bench) bench=1; shift ;;
    --keep) keep=$2; shift 2 ;;
    -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "perf-targets: unknown option $1" >&2; exit 1 ;;
    *) build=$1; shift ;;
  esac
done
for prog in ostrel unostrel; do
  [ -x "$build/$prog" ] || { echo "perf-targets: no $build/$prog (build it first)" >&2; exit 1; }
done
build=$(cd "$build" && pwd)
shared=$root/../shared
[ -f "$shared/perf/gen.c" ] || { echo "perf-targets: $shared/perf/gen.c not found" >&2; exit 1; }

run() {
  if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi
}

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  work=$(cd "$keep" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

cc -O2 -o "$work/gen" "$shared/perf/gen.c"
cc -O2 -o "$work/memrate" "$shared/perf/memrate.c"
cc -O2 -o "$work/flat_image" "$root/bench/flat_image.c" -lm

bytes=$((mib << 20))
# Repeats FILE to exactly `bytes` bytes.
tile() {
  local from=$1 to=$2 size copies
  size=$(stat -L -c %s "$from")
  copies=$(((bytes + size - 1) / size))
  for ((i = 0; i < copies; i++)); do cat "$from"; done > "$to"
  truncate -s "$bytes" "$to"
}
make_input() {
  local name=$1 file=$work/$1.in
  [ -f "$file" ] && [ "$(stat -L -c %s "$file")" -eq "$bytes" ] && return 0
  case "$name" in
    bmp) tile "$shared/corpus/wizard-480x640-24bit.bmp" "$file" ;;
    wav) tile "$shared/corpus/speech-22k-mono-16bit.wav" "$file" ;;
    flat32)
      "$work/flat_image" 1920 1080 1 "$work/flat32.tga"
      tile "$work/flat32.tga" "$file" ;;
    *) "$work/gen" "$name" "$mib" "$file" ;;
  esac
}

# Input, width, encode target, decode target (all x memcpy; zeros decode x memset).
rows=(
  "random 8 0.50 0.90"
  "random 16 0.70 0.95"
  "random 32 0.70 0.95"
  "random 64 0.70 0.95"
  "zeros 8 1.20 0.90"
  "zeros 64 1.20 0.90"
  "short8 8 0.12 0.30"
  "pixels32 32 0.35 0.65"
  "escapes 8 0.18 0.25"
  "bmp 8 - 1.00"
  "wav 16 - 0.80"
  "flat32 32 - 1.25"
)
declare -A label=(
  [random]="uniform random bytes" [zeros]="all zeros" [short8]="runs of 1 to 8 equal bytes"
  [pixels32]="32-bit pixels in flat spans" [escapes]="random bytes, one in eight 0xAA"
  [bmp]="24-bit photo (BMP), tiled" [wav]="16-bit speech (WAV), tiled" [flat32]="32-bit flat-area picture (TGA), tiled"
)

for row in "${rows[@]}"; do
  read -r name _ <<< "$row"
  make_input "$name"
done

# ELF class: 1 is a 32-bit program, whose targets are 0.8 of the others.
class=$(od -An -tu1 -j4 -N1 "$build/ostrel" | tr -d ' ')
scale=1
bits=64
if [ "$class" = 1 ]; then scale=0.8; bits=32; fi

memcpy=()
memset=()
baseline() {
  local out
  out=$(run "$work/memrate" 256)
  memcpy+=("$(awk '/^memcpy/ {print $2}' <<< "$out")")
  memset+=("$(awk '/^memset/ {print $2}' <<< "$out")")
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

# The figure in a result line: "... in N ms (R MiB/s)."
figure() { tr '\r' '\n' | sed -n "s/^$1 .* in [0-9]* ms (\([0-9]*\) MiB\/s)\.\$/\1/p"; }
best() { printf '%s\n' "$@" | sort -n | tail -1; }

baseline
declare -A enc dec unc
half=$((${#rows[@]} / 2))
i=0
for row in "${rows[@]}"; do
  read -r name width _ <<< "$row"
  [ "$i" -eq "$half" ] && baseline
  i=$((i + 1))
  file=$work/$name.in
  e=() d=() u=()
  for _ in 1 2 3; do
    out=$(run "$build/ostrel" "$width" "$file" /dev/null /dev/null)
    e+=("$(figure Compressed <<< "$out")")
    d+=("$(figure Uncompressed <<< "$out")")
  done
  stream=$work/stream.ostrel
  run "$build/ostrel" "$width" "$file" "$stream" /dev/null > /dev/null
  for _ in 1 2 3; do
    out=$(run "$build/unostrel" "$width" "$stream" /dev/null)
    u+=("$(figure Uncompressed <<< "$out")")
  done
  rm -f "$stream"
  enc[$name/$width]=$(best "${e[@]}")
  dec[$name/$width]=$(best "${d[@]}")
  unc[$name/$width]=$(best "${u[@]}")
  if [ "$bench" = 1 ]; then
    run "$build/ostrel-bench" --width "$width" --path all "$file" >> "$work/bench.txt"
  fi
done
baseline

mc=$(median "${memcpy[@]}")
ms=$(median "${memset[@]}")
echo "Build: $build ($bits-bit), inputs of $mib MiB${cpus:+, taskset -c $cpus}"
echo "memcpy ${memcpy[*]} MB/s (median $mc), memset ${memset[*]} MB/s (median $ms)"
if [ "$bits" = 32 ]; then echo "Targets are 0.8 of the 64-bit build's."; fi
echo
echo "| Input ($mib MiB) | Width | Encode MB/s | Encode × memcpy | target | Decode MB/s | Decode × memcpy | target | unostrel MB/s | unostrel × ostrel decode | target |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
missed=0
for row in "${rows[@]}"; do
  read -r name width te td <<< "$row"
  key=$name/$width
  line=$(awk -v e="${enc[$key]}" -v d="${dec[$key]}" -v u="${unc[$key]}" -v mc="$mc" -v ms="$ms" \
             -v te="$te" -v td="$td" -v s="$scale" -v zeros="$([ "$name" = zeros ] && echo 1 || echo 0)" '
    function mark(v, t) { return (t == "-") ? "" : (v + 1e-9 >= t * s ? " ok" : " **miss**") }
    function target(t) { return (t == "-") ? "-" : sprintf("%.2f", t * s) }
    BEGIN {
      er = e / mc; db = zeros ? ms : mc; dr = d / db; ur = u / d
      miss = (te != "-" && er + 1e-9 < te * s) + (dr + 1e-9 < td * s) + (ur + 1e-9 < 0.6 * s)
      printf "%d|%d | %.2f%s | %s | %d | %.2f%s%s | %s | %d | %.2f%s | %.2f\n", miss, e, er, mark(er, te), target(te),
             d, dr, zeros ? " × memset" : "", mark(dr, td), target(td), u, ur, mark(ur, 0.6), 0.6 * s
    }')
  missed=$((missed + ${line%%|*}))
  echo "| ${label[$name]} | $width | ${line#*|} |"
done
echo
echo "Targets missed: $missed"
if [ "$bench" = 1 ]; then
  echo
  echo "ostrel-bench --path all:"
  cat "$work/bench.txt"
fi
