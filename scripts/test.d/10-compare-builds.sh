#!/usr/bin/env bash
# The 64-bit and the 32-bit program must write identical compressed files:
# run both on the shipped sample and on generated inputs, for every width.
set -euo pipefail
a=build/release/ostrel
b=build/release-32/ostrel
[ -x "$a" ] && [ -x "$b" ] || { echo "both release builds are needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp samples/checker-256x256-32bit.tga "$work/sample.tga"
# Seeded inputs: noise, runs of every length, escape-heavy bytes, a long run
# past the 8- and 16-bit split limits, and odd lengths that leave tails.
python3 - "$work" <<'PY'
import random, sys
d = sys.argv[1]
r = random.Random(20261222)
def save(name, data): open(f"{d}/{name}", "wb").write(bytes(data))
save("noise", [r.randrange(256) for _ in range(100003)])
runs = []
while len(runs) < 300007:
    v = 0xAA if r.random() < 0.2 else r.randrange(4)
    runs += [v] * r.randrange(1, 300)
save("runs", runs[:300007])
save("escapes", [0xAA if r.random() < 0.125 else r.randrange(256) for _ in range(65541)])
save("long-run", [0x41] * 262147 + [0xAA] * 131075 + [0x42] * 5)
save("tiny", [0xAA, 1, 0xAA, 1, 0xAA])
PY

checked=0
for f in "$work"/sample.tga "$work"/noise "$work"/runs "$work"/escapes "$work"/long-run "$work"/tiny; do
  for w in 8 16 32 64; do
    "$a" "$w" "$f" "$work/a.ostrel" "$work/a.out" > /dev/null
    "$b" "$w" "$f" "$work/b.ostrel" "$work/b.out" > /dev/null
    cmp "$work/a.ostrel" "$work/b.ostrel"
    cmp "$f" "$work/a.out"
    cmp "$f" "$work/b.out"
    checked=$((checked + 1))
  done
done
echo "64-bit and 32-bit builds wrote identical streams for $checked file and width pairs"

# ostrel-pack: the same frames from both builds, with one worker and with
# several, for every width and auto, and each build expands the other's.
pa=build/release/ostrel-pack
pb=build/release-32/ostrel-pack
frames=0
for f in "$work"/sample.tga "$work"/noise "$work"/runs "$work"/escapes "$work"/long-run "$work"/tiny; do
  for w in 8 16 32 64 auto; do
    "$pa" -c -w "$w" -B 64K -T1 "$f" > "$work/a.ostf"
    "$pb" -c -w "$w" -B 64K -T3 "$f" > "$work/b.ostf"
    cmp "$work/a.ostf" "$work/b.ostf"
    "$pb" -dc "$work/a.ostf" | cmp - "$f"
    "$pa" -dc "$work/b.ostf" | cmp - "$f"
    frames=$((frames + 1))
  done
done
echo "64-bit and 32-bit ostrel-pack wrote identical frames for $frames file and width pairs"
