#!/usr/bin/env bash
# Builds the Debian package with CPack, with Debian's hardening build flags,
# and checks it: lintian must report no errors, the package must hold the
# programs, library, headers, CMake and pkg-config files, man pages and
# copyright, and the ostrel extracted from it (never installed here) must
# give back its input exactly (and so must its unostrel, expanding the
# stream in a separate step, and its ostrel-pack).
set -euo pipefail
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS) -fno-ident -g0"
ldflags=$(dpkg-buildflags --get LDFLAGS)

echo "-- configure and build for /usr"
cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DOSTREL_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
      -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" > "$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j "$jobs" > "$work/build.log" || { cat "$work/build.log"; exit 1; }

echo "-- cpack -G DEB"
(cd "$work/build" && cpack -G DEB > "$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
deb=$work/build/ostrel_1.0.0_${arch}.deb
[ -f "$deb" ] || { echo "no ${deb##*/}; cpack made: $(ls "$work/build"/*.deb 2>/dev/null)" >&2; exit 1; }
dpkg-deb --info "$deb"

echo "-- lintian"
# lintian exits non-zero on errors only (warnings are shown, not fatal).
lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true
lintian --fail-on error "$deb" > /dev/null 2>&1 || { echo "lintian reports errors" >&2; exit 1; }

echo "-- contents"
dpkg-deb --contents "$deb" | tee "$work/contents" | awk '{ print "   " $6 }'
libdir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for f in usr/bin/ostrel usr/bin/ostrel-pack usr/include/ostrel/ostrel_codec.h usr/include/ostrel/ostrel_export.h \
         usr/include/ostrel/ostrel.h usr/include/ostrel/ostrel_frame.h usr/share/man/man1/ostrel-pack.1.gz "$libdir/libostrel.a" "$libdir/cmake/Ostrel/OstrelConfig.cmake" \
         "$libdir/cmake/Ostrel/OstrelConfigVersion.cmake" "$libdir/pkgconfig/ostrel.pc" \
         usr/share/man/man1/ostrel.1.gz usr/share/doc/ostrel/copyright usr/share/doc/ostrel/changelog.gz; do
  grep -q " \./$f\$" "$work/contents" || { echo "the package lacks /$f" >&2; exit 1; }
done
[ "$(dpkg-deb --field "$deb" Package Version Architecture Section | tr '\n' ' ')" = \
  "Package: ostrel Version: 1.0.0 Architecture: $arch Section: utils " ] ||
  { echo "unexpected control fields" >&2; dpkg-deb --field "$deb"; exit 1; }
dpkg-deb --field "$deb" Depends | grep -q 'libc6' || { echo "Depends does not name libc6 (shlibdeps)" >&2; exit 1; }
dpkg-deb --field "$deb" Depends | grep -q 'libxxhash0' ||
  { echo "Depends does not name libxxhash0 (ostrel-pack's checksums)" >&2; exit 1; }

echo "-- extracted package: pkg-config file, man pages, round trips with its programs"
dpkg-deb -x "$deb" "$work/root"
grep -qx 'prefix=/usr' "$work/root/$libdir/pkgconfig/ostrel.pc" ||
  { echo "ostrel.pc does not name prefix=/usr" >&2; cat "$work/root/$libdir/pkgconfig/ostrel.pc"; exit 1; }
for program in "$work"/root/usr/bin/*; do
  page=$work/root/usr/share/man/man1/${program##*/}.1.gz
  [ -f "$page" ] || { echo "the package has ${program##*/} without its man page" >&2; exit 1; }
  gzip -t "$page"
done
cp samples/checker-256x256-32bit.tga "$work/sample.tga"
for w in 8 16 32 64; do
  "$work/root/usr/bin/ostrel" "$w" "$work/sample.tga" "$work/sample.ostrel" "$work/sample.out" > /dev/null
  cmp "$work/sample.tga" "$work/sample.out"
  if [ -x "$work/root/usr/bin/unostrel" ]; then
    "$work/root/usr/bin/unostrel" "$w" "$work/sample.ostrel" "$work/sample.expanded" > /dev/null
    cmp "$work/sample.tga" "$work/sample.expanded"
  fi
done
"$work/root/usr/bin/ostrel-pack" -q -o "$work/sample.ostf" "$work/sample.tga"
"$work/root/usr/bin/ostrel-pack" -q -d -o "$work/sample.unpacked" "$work/sample.ostf"
cmp "$work/sample.tga" "$work/sample.unpacked"
echo "ostrel_1.0.0_${arch}.deb: lintian clean of errors, contents complete, extracted ostrel and ostrel-pack round trip exactly"
