#!/usr/bin/env bash
# Installs Ostrel into temporary prefixes, a static build (build/release), a
# shared one (built here) and the 32-bit build (build/release-32), and builds
# two small programs against each installation: one through
# find_package(Ostrel), one in C99 through pkg-config. Both, and the
# installed ostrel and unostrel, must give back every input exactly. The shared library must export exactly the functions that the
# public headers mark OSTREL_API. The example programs of the documentation
# (blocks fenced as `c program` or `cpp program` in docs/*.md and README.md)
# are compiled, as the text has them, against each installation and must
# exit 0.
set -euo pipefail
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

# Inputs for the round trips: the shipped image, seeded runs with escape
# bytes, and an odd length that leaves a tail for every width.
cp samples/checker-256x256-32bit.tga "$work/sample.tga"
python3 - "$work/runs.bin" <<'PY'
import random, sys
r = random.Random(4040)
out = bytearray()
while len(out) < 200003:
    out += bytes([0xAA if r.random() < 0.2 else r.randrange(3)]) * r.randrange(1, 400)
open(sys.argv[1], "wb").write(out[:200003])
PY
inputs=("$work/sample.tga" "$work/runs.bin")

# The documentation's example programs, one "LANGUAGE<tab>FILE" a line.
python3 scripts/doc-examples.py "$work/doc-examples" docs/*.md README.md > "$work/doc-examples.list"
[ -s "$work/doc-examples.list" ] || { echo "docs/*.md hold no example program" >&2; exit 1; }
example_warnings=(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror)

# The names declared with OSTREL_API in the installed headers, one a line
# (member functions by their own names, constructors and destructors by the
# class's name).
public_names() {
  cat "$1"/include/ostrel/ostrel_codec.h "$1"/include/ostrel/ostrel.h "$1"/include/ostrel/ostrel_frame.h |
    tr '\n' ' ' | grep -oE 'OSTREL_API [^;{]*\(' | sed -E 's/\($//; s/.*[^A-Za-z0-9_]//' | sort -u
}

# check_prefix KIND PREFIX [-m32]: with -m32 the consumers are built as 32-bit
# programs (the CMake one with the project's i686 toolchain file).
check_prefix() {
  local kind=$1 prefix=$2 m32=${3:-} libdir
  local toolchain=()
  [ -z "$m32" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-linux-gnu.cmake")
  echo "-- $kind: installed files"
  libdir=$(ls -d "$prefix"/lib*/ | head -n 1)
  libdir=${libdir%/}
  local expected=(
    "$prefix/bin/ostrel"
    "$prefix/include/ostrel/ostrel_codec.h" "$prefix/include/ostrel/ostrel_export.h" "$prefix/include/ostrel/ostrel.h"
    "$prefix/include/ostrel/ostrel_frame.h" "$prefix/bin/ostrel-pack" "$prefix/share/man/man1/ostrel-pack.1.gz"
    "$libdir/cmake/Ostrel/OstrelConfig.cmake" "$libdir/cmake/Ostrel/OstrelConfigVersion.cmake"
    "$libdir/cmake/Ostrel/OstrelTargets.cmake" "$libdir/pkgconfig/ostrel.pc"
    "$prefix/share/man/man1/ostrel.1.gz" "$prefix/share/doc/ostrel/copyright"
  )
  for f in "${expected[@]}"; do
    [ -f "$f" ] || { echo "missing from the $kind installation: ${f#"$prefix"/}" >&2; exit 1; }
  done
  for program in ostrel unostrel ostrel-pack ostrel-bench; do
    [ -x "$prefix/bin/$program" ] || continue
    echo "   $program installed"
    [ -f "$prefix/share/man/man1/$program.1.gz" ] || { echo "$program is installed without its man page" >&2; exit 1; }
  done

  # The installed headers, included from a directory that holds nothing else.
  echo "-- $kind: find_package(Ostrel) consumer"
  cmake -S tests/consumer/cmake -B "$work/cmake-consumer-$kind" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$prefix" "${toolchain[@]}" > "$work/cmake-consumer-$kind.log" ||
    { cat "$work/cmake-consumer-$kind.log"; exit 1; }
  cmake --build "$work/cmake-consumer-$kind" > "$work/cmake-consumer-build-$kind.log" ||
    { cat "$work/cmake-consumer-build-$kind.log"; exit 1; }
  "$work/cmake-consumer-$kind/ostrel_cmake_consumer" "${inputs[@]}"

  echo "-- $kind: pkg-config consumer in C99"
  local flags
  flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs ostrel)
  echo "   pkg-config --cflags --libs ostrel: $flags"
  # shellcheck disable=SC2086 # the flags are words
  cc $m32 -std=c99 -Wall -Wextra -pedantic -Werror tests/consumer/c/main.c $flags -o "$work/c-consumer-$kind"
  LD_LIBRARY_PATH="$libdir" "$work/c-consumer-$kind" "${inputs[@]}"

  echo "-- $kind: the documentation's example programs, as the text has them"
  local language source exe where
  while IFS=$'\t' read -r language source; do
    exe=${source%.*}-$kind
    where=$(head -n 1 "$source" | sed -E 's/^#line ([0-9]+) "(.*)"$/\2, the block from line \1/')
    # shellcheck disable=SC2086 # the flags are words
    if [ "$language" = c ]; then
      cc $m32 -std=c99 "${example_warnings[@]}" "$source" $flags -o "$exe" ||
        { echo "$where does not compile as C99" >&2; exit 1; }
    else
      c++ $m32 -std=c++20 "${example_warnings[@]}" "$source" $flags -o "$exe" ||
        { echo "$where does not compile as C++20" >&2; exit 1; }
    fi
    local status=0
    LD_LIBRARY_PATH="$libdir" "$exe" > "$exe.out" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
      cat "$exe.out"
      echo "$where exits with status $status against the $kind installation" >&2
      exit 1
    fi
    echo "   $where: $(cat "$exe.out")"
  done < "$work/doc-examples.list"

  echo "-- $kind: installed ostrel (and unostrel) round trip"
  for w in 8 16 32 64; do
    for f in "${inputs[@]}"; do
      "$prefix/bin/ostrel" "$w" "$f" "$work/out.ostrel" "$work/out.restored" > /dev/null
      cmp "$f" "$work/out.restored"
      if [ -x "$prefix/bin/unostrel" ]; then
        "$prefix/bin/unostrel" "$w" "$work/out.ostrel" "$work/out.expanded" > /dev/null
        cmp "$f" "$work/out.expanded"
      fi
    done
  done
  echo "-- $kind: installed ostrel-pack round trip, files and pipes"
  for f in "${inputs[@]}"; do
    "$prefix/bin/ostrel-pack" -q -f -o "$work/out.ostf" "$f"
    "$prefix/bin/ostrel-pack" -q -d -f -o "$work/out.unpacked" "$work/out.ostf"
    cmp "$f" "$work/out.unpacked"
    "$prefix/bin/ostrel-pack" -c -w 8 < "$f" | "$prefix/bin/ostrel-pack" -dc | cmp - "$f"
  done
}

# Static: the release build that scripts/test.sh has just made.
[ -x build/release/ostrel ] || { echo "build/release is needed (scripts/test.sh builds it)" >&2; exit 1; }
cmake --install build/release --prefix "$work/static" > /dev/null
[ -f "$work/static/lib/libostrel.a" ] || { echo "static build installed no libostrel.a" >&2; exit 1; }
check_prefix static "$work/static"
if nm "$work/c-consumer-static" | grep -q ' [Tt] ostrel_encode$'; then
  echo "   the C consumer carries the codec itself (static library)"
else
  echo "the static C consumer does not contain ostrel_encode" >&2; exit 1
fi

# Shared: libostrel.so.1 for other programs. The tree's own programs link the
# codec's internal library, also here; linked with --no-as-needed, so that a
# library put on their link line would stay there and show below.
echo "-- shared: configure and build"
cmake -S "$root" -B "$work/build-shared" -DCMAKE_BUILD_TYPE=Release -DOSTREL_WERROR=ON -DBUILD_SHARED_LIBS=ON \
      -DOSTREL_BUILD_TESTS=OFF -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-as-needed > "$work/build-shared.log" ||
  { cat "$work/build-shared.log"; exit 1; }
cmake --build "$work/build-shared" -j "$jobs" > "$work/build-shared-make.log" ||
  { cat "$work/build-shared-make.log"; exit 1; }
cmake --install "$work/build-shared" --prefix "$work/shared" > /dev/null
so=$work/shared/lib/libostrel.so.1.0.0
[ -f "$so" ] && [ -L "$work/shared/lib/libostrel.so.1" ] && [ -L "$work/shared/lib/libostrel.so" ] ||
  { echo "shared build installed no libostrel.so.1.0.0 with its links" >&2; exit 1; }
soname=$(objdump -p "$so" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libostrel.so.1 ] || { echo "soname is '$soname', not libostrel.so.1" >&2; exit 1; }

echo "-- shared: exported symbols against the headers"
nm -D --defined-only "$so" | awk '{ print $3 }' | c++filt |
  sed -E 's/\(.*//; s/^ostrel:://; s/^[A-Za-z_][A-Za-z0-9_]*::~?//' | sort -u > "$work/exported"
public_names "$work/shared" > "$work/declared"
if ! diff -u "$work/declared" "$work/exported"; then
  echo "libostrel.so exports other functions than the OSTREL_API declarations (- declared, + exported)" >&2
  exit 1
fi
echo "   $(wc -l < "$work/exported") functions exported, each declared OSTREL_API"

check_prefix shared "$work/shared"
for consumer in "$work/cmake-consumer-shared/ostrel_cmake_consumer" "$work/c-consumer-shared"; do
  LD_LIBRARY_PATH="$work/shared/lib" ldd "$consumer" | grep -q 'libostrel\.so\.1 => '"$work"'/shared/lib/' ||
    { echo "$consumer is not linked to the installed libostrel.so.1" >&2; exit 1; }
done
# One copy of the codec, and of its kernel choice, in each process: no program
# or benchmark of the shared build loads libostrel.so.1 beside the codec it
# carries. (check_prefix has run the installed ones without LD_LIBRARY_PATH.)
programs=0
while IFS= read -r program; do
  if readelf -d "$program" | grep -q 'NEEDED.*libostrel'; then
    echo "${program##*/} of the shared build loads libostrel.so.1 beside its own codec" >&2; exit 1
  fi
  programs=$((programs + 1))
done < <(find "$work/build-shared" -maxdepth 1 -type f -perm -u+x)
[ "$programs" -ge 3 ] || { echo "the shared build made only $programs programs" >&2; exit 1; }
echo "   $programs programs of the shared build carry the codec themselves"
# 32-bit: the release-32 build installed, 32-bit consumers built against it,
# and a 64-bit find_package must refuse that installation.
if [ -x build/release-32/ostrel ]; then
  cmake --install build/release-32 --prefix "$work/static-32" > /dev/null
  check_prefix static-32 "$work/static-32" -m32
  file_class=$(od -An -tx1 -j4 -N1 "$work/c-consumer-static-32" | tr -d ' ')
  [ "$file_class" = 01 ] || { echo "the 32-bit C consumer is not a 32-bit program" >&2; exit 1; }
  if cmake -S tests/consumer/cmake -B "$work/cmake-consumer-mixed" -DCMAKE_PREFIX_PATH="$work/static-32" \
       > "$work/mixed.log" 2>&1; then
    echo "a 64-bit find_package(Ostrel) accepted the 32-bit installation" >&2; exit 1
  fi
  grep -q 'not compatible\|32bit' "$work/mixed.log" ||
    { cat "$work/mixed.log"; echo "the 64-bit consumer failed for another reason" >&2; exit 1; }
  echo "   a 64-bit find_package(Ostrel) refuses the 32-bit installation"
fi
echo "static, shared and 32-bit installations: consumers and programs give back every input exactly"
