#!/usr/bin/env bash
# Runs both benchmark programs of both builds briefly, so that they keep
# building, running and checking every kernel's round trip. The figures are
# not judged here: speed is read from full runs, never asserted in CI.
set -euo pipefail
sample=samples/checker-256x256-32bit.tga
for preset in release release-32; do
  dir=build/$preset
  echo "-- $preset: ostrel-bench, every width and path on $sample"
  "$dir/ostrel-bench" --width all --path all --min-time 1 "$sample"
  if [ -x "$dir/ostrel_codec_bench" ]; then
    echo "-- $preset: ostrel_codec_bench, 64 KiB inputs"
    # Exits non-zero when a kernel fails its round trip or a benchmark cannot run.
    if ! out=$("$dir/ostrel_codec_bench" --benchmark_filter='/64KiB|growth/.*/65536/' --benchmark_min_time=0.01 2>&1); then
      echo "$out"
      exit 1
    fi
  fi
done
