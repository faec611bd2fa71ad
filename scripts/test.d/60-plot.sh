#!/usr/bin/env bash
# bench/plot.py: its tests on a hand-made results file, then a picture drawn
# from a short real run of ostrel-bench --json, so that the program's output
# and the script keep agreeing on the keys.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Debian's python3 has python3-matplotlib; a python3 earlier on PATH may not.
# The tests run under one that has it.
py=
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c 'import matplotlib' 2> /dev/null; then py=$candidate; break; fi
done
[ -n "$py" ] || { echo "no python3 with matplotlib (Debian package python3-matplotlib)" >&2; exit 1; }

"$py" -m unittest discover -s tests/plot -p '*_test.py'

bench=build/release/ostrel-bench
[ -x "$bench" ] || { echo "$bench is needed (scripts/test.sh builds it)" >&2; exit 1; }
"$bench" --width all --path all --min-time 1 --json samples/checker-256x256-32bit.tga > "$work/results.json"
"$py" bench/plot.py "$work/results.json" -o "$work/bench.png"

# As README has it: the first python3 on PATH, with or without matplotlib
# (where it lacks it, plot.py runs itself again under one that has it).
python3 bench/plot.py "$work/results.json" -o "$work/bench-path.png" 2> "$work/path.err" ||
  { cat "$work/path.err" >&2; echo "python3 bench/plot.py fails with the first python3 on PATH" >&2; exit 1; }
cat "$work/path.err"
cmp -s <(head -c 24 "$work/bench.png") <(head -c 24 "$work/bench-path.png") ||
  { echo "python3 bench/plot.py drew another picture than $py did" >&2; exit 1; }
size=$("$py" - "$work/bench.png" <<'PY2'
import struct, sys
head = open(sys.argv[1], "rb").read(24)
if head[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit("plot.py wrote no PNG")
print("%d x %d" % struct.unpack(">II", head[16:24]))
PY2
)
echo "plot.py: tests passed, and it drew a $size PNG from a real run"
