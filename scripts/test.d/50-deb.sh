#!/usr/bin/env bash
# Builds the Debian package with CPack twice and checks both: from the
# ordinary release build (build/release, configured for /usr/local, as a
# newcomer would run `cpack -G DEB` in it), and from a build configured for
# /usr with Debian's hardening build flags. Each must install under /usr,
# lintian must report no errors, the package must hold the programs, library,
# headers, CMake and pkg-config files, man pages and copyright, and the ostrel
# extracted from it (never installed here) must give back its input exactly
# (and so must its unostrel, expanding the stream in a separate step, and
# its ostrel-pack). The
# library directory is GNUInstallDirs' choice for the configured prefix: lib/
# for the release build, the multiarch one for the /usr build.
set -euo pipefail
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS) -fno-ident -g0"
ldflags=$(dpkg-buildflags --get LDFLAGS)

arch=$(dpkg --print-architecture)
multiarch=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
cp samples/checker-256x256-32bit.tga "$work/sample.tga"

# check_deb KIND DEB LIBDIR: LIBDIR is where the package must hold the library.
check_deb() {
  local kind=$1 deb=$2 libdir=$3 tree=$work/root-$1
  [ -f "$deb" ] || { echo "$kind: no ${deb##*/}; cpack made: $(ls "${deb%/*}"/*.deb 2>/dev/null)" >&2; exit 1; }
  dpkg-deb --info "$deb"

  echo "-- $kind: lintian"
  # lintian exits non-zero on errors only (warnings are shown, not fatal).
  lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true
  lintian --fail-on error "$deb" > /dev/null 2>&1 || { echo "$kind: lintian reports errors" >&2; exit 1; }

  echo "-- $kind: contents"
  dpkg-deb --contents "$deb" | tee "$work/contents-$kind" | awk '{ print "   " $6 }'
  if awk '{ print $6 }' "$work/contents-$kind" | grep -v '^\./usr/'; then
    echo "$kind: the package has files outside /usr (above)" >&2; exit 1
  fi
  for f in usr/bin/ostrel usr/bin/ostrel-pack usr/include/ostrel/ostrel_codec.h usr/include/ostrel/ostrel_export.h \
           usr/include/ostrel/ostrel.h usr/include/ostrel/ostrel_frame.h usr/share/man/man1/ostrel-pack.1.gz \
           "$libdir/libostrel.a" "$libdir/cmake/Ostrel/OstrelConfig.cmake" \
           "$libdir/cmake/Ostrel/OstrelConfigVersion.cmake" "$libdir/pkgconfig/ostrel.pc" \
           usr/share/man/man1/ostrel.1.gz usr/share/doc/ostrel/copyright usr/share/doc/ostrel/changelog.gz; do
    grep -q " \./$f\$" "$work/contents-$kind" || { echo "$kind: the package lacks /$f" >&2; exit 1; }
  done
  [ "$(dpkg-deb --field "$deb" Package Version Architecture Section | tr '\n' ' ')" = \
    "Package: ostrel Version: 1.0.0 Architecture: $arch Section: utils " ] ||
    { echo "$kind: unexpected control fields" >&2; dpkg-deb --field "$deb"; exit 1; }
  dpkg-deb --field "$deb" Depends | grep -q 'libc6' ||
    { echo "$kind: Depends does not name libc6 (shlibdeps)" >&2; exit 1; }
  dpkg-deb --field "$deb" Depends | grep -q 'libxxhash0' ||
    { echo "$kind: Depends does not name libxxhash0 (the frames' checksums)" >&2; exit 1; }

  echo "-- $kind: extracted package: pkg-config file, man pages, round trips with its programs"
  dpkg-deb -x "$deb" "$tree"
  grep -qx 'prefix=/usr' "$tree/$libdir/pkgconfig/ostrel.pc" ||
    { echo "$kind: ostrel.pc does not name prefix=/usr" >&2; cat "$tree/$libdir/pkgconfig/ostrel.pc"; exit 1; }
  local program page w
  for program in "$tree"/usr/bin/*; do
    page=$tree/usr/share/man/man1/${program##*/}.1.gz
    [ -f "$page" ] || { echo "$kind: the package has ${program##*/} without its man page" >&2; exit 1; }
    gzip -t "$page"
  done
  for w in 8 16 32 64; do
    "$tree/usr/bin/ostrel" "$w" "$work/sample.tga" "$work/sample.ostrel" "$work/sample.out" > /dev/null
    cmp "$work/sample.tga" "$work/sample.out"
    if [ -x "$tree/usr/bin/unostrel" ]; then
      "$tree/usr/bin/unostrel" "$w" "$work/sample.ostrel" "$work/sample.expanded" > /dev/null
      cmp "$work/sample.tga" "$work/sample.expanded"
    fi
  done
  "$tree/usr/bin/ostrel-pack" -q -f -o "$work/sample.ostf" "$work/sample.tga"
  "$tree/usr/bin/ostrel-pack" -q -d -f -o "$work/sample.unpacked" "$work/sample.ostf"
  cmp "$work/sample.tga" "$work/sample.unpacked"
  echo "$kind: ${deb##*/} installs under /usr, lintian clean of errors, contents complete, round trips exactly"
}

# The ordinary release build that scripts/test.sh has just made; the package
# is written outside it.
[ -x build/release/ostrel ] || { echo "build/release is needed (scripts/test.sh builds it)" >&2; exit 1; }
echo "-- release preset: cpack -G DEB"
(cd build/release && cpack -G DEB -B "$work/release-deb" > "$work/cpack-release.log") ||
  { cat "$work/cpack-release.log"; exit 1; }
check_deb release "$work/release-deb/ostrel_1.0.0_${arch}.deb" usr/lib

echo "-- configure and build for /usr, with Debian's hardening flags"
cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DOSTREL_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
      -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" > "$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j "$jobs" > "$work/build.log" || { cat "$work/build.log"; exit 1; }
echo "-- /usr build: cpack -G DEB"
(cd "$work/build" && cpack -G DEB > "$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
check_deb usr "$work/build/ostrel_1.0.0_${arch}.deb" "$multiarch"
