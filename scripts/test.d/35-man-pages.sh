#!/usr/bin/env bash
# Renders every man page without a single warning (groff and man), checks
# that each program the build installs has one, and that each page quotes
# every failure message its program can print, as the message headers have
# them (each printf conversion standing for one word).
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pages=(man/*.1)
[ -e "${pages[0]}" ] || { echo "no man pages in man/" >&2; exit 1; }
for page in "${pages[@]}"; do
  groff -man -ww -z "$page" 2> "$work/groff.err"
  MANWIDTH=80 man --warnings -l "$page" > "$work/rendered" 2> "$work/man.err"
  if [ -s "$work/groff.err" ] || [ -s "$work/man.err" ]; then
    echo "$page renders with warnings:" >&2
    cat "$work/groff.err" "$work/man.err" >&2
    exit 1
  fi
  [ -s "$work/rendered" ] || { echo "$page renders empty" >&2; exit 1; }
  echo "   $page renders without warnings ($(wc -l < "$work/rendered") lines at 80 columns)"
done

# Each program has a page once its source is in the tree.
for program in ostrel:driver/ostrel_main.cpp unostrel:driver/unostrel_main.cpp ostrel-bench:bench/ostrel_bench.cpp \
               ostrel-pack:driver/ostrel_pack_main.cpp; do
  name=${program%%:*} source=${program#*:}
  if [ -f "$source" ] && [ ! -f "man/$name.1" ]; then
    echo "$name is built from $source but man/$name.1 is missing" >&2
    exit 1
  fi
done

# The failure messages of ostrel, unostrel and ostrel-pack, from their
# message headers.
python3 - "$work" <<'PY'
import re, subprocess, sys

work = sys.argv[1]
# Names of the texts that report a failure (and the usage lines), per header.
failures = re.compile(r"^k(Usage|Example|Cannot|NoMemory|\w*TooLarge|Truncated|CountOverflow|Expansion)")
# ostrel-pack's messages all begin with its name; its other texts (help,
# version, names) are not messages.
pack_failures = re.compile(r'^k(?!Help$|Version$|Program$|Suffix$|StdinName$|StdoutName$|TryHelp$)')

def messages(header, names=failures):
    text = open(header).read()
    found = {}
    for m in re.finditer(r'inline constexpr char (k\w+)\[\]\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);', text):
        if names.match(m.group(1)):
            parts = re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(2))
            found[m.group(1)] = "".join(parts).replace("\\n", "").strip()
    return found

def pattern(message):
    # A conversion (%s, %llu, %ld...) stands for one word of the page, and a
    # space for any run of white space.
    pieces = re.split(r"%[a-z]+", message)
    return r"\S+".join(re.escape(p).replace(r"\ ", r"\s+") for p in pieces)

for page, header, names in (("man/ostrel.1", "driver/messages.h", failures),
                            ("man/unostrel.1", "driver/unostrel_messages.h", failures),
                            ("man/ostrel-pack.1", "driver/pack_messages.h", pack_failures)):
    try:
        msgs = messages(header, names)
    except FileNotFoundError:
        continue
    if not msgs:
        sys.exit(f"no failure messages found in {header}")
    text = subprocess.run(["groff", "-man", "-Tascii", "-rLL=3000n", "-P-cbou", page],
                          check=True, capture_output=True, text=True).stdout
    text = " ".join(text.split())
    missing = [f"{name}: {msg}" for name, msg in sorted(msgs.items()) if not re.search(pattern(msg), text)]
    if missing:
        sys.exit(f"{page} does not quote these messages of {header}:\n  " + "\n  ".join(missing))
    print(f"   {page} quotes all {len(msgs)} failure and usage messages of {header}")
PY
echo "man pages: rendered cleanly and complete"
