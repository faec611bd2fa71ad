#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (preset `fuzz`) and fuzzes each for a bounded
# time, starting from its committed corpus. A crash, a sanitizer report or a
# failed check ends libFuzzer with a non-zero status, which fails this step;
# the input that caused it is kept in build/fuzz/findings/.
set -euo pipefail
seconds=20
targets=(round_trip_fuzzer checked_decoder_fuzzer large_input_fuzzer frame_reader_fuzzer)
# Seconds one input may take before libFuzzer calls it a hang. An input of
# large_input_fuzzer expands to up to 64 MiB, which the instrumented build
# takes up to a quarter of a minute to check at its slowest.
declare -A unit_timeout=([large_input_fuzzer]=60)

cmake --preset fuzz
cmake --build --preset fuzz

findings=build/fuzz/findings
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  echo "-- $target for $seconds s"
  mkdir -p "$work/$target"
  # New inputs go to the first (scratch) corpus; the committed one is only read.
  "build/fuzz/$target" -max_total_time="$seconds" -timeout="${unit_timeout[$target]:-10}" -rss_limit_mb=2048 \
    -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$work/$target" "fuzz/corpus/$target"
done
echo "fuzzing found nothing in ${#targets[@]} targets x $seconds s"
