# The Debian package, made with `cpack -G DEB` in any build. It holds
# everything `cmake --install` puts in place, and always installs under /usr,
# whatever prefix the build was configured for (/usr/local by default): a
# package's files belong to /usr, and everything installed is relocatable
# (the CMake package finds its prefix from its own place, ostrel.pc is written
# for the prefix in force when installing). The library directory is the one
# GNUInstallDirs chose for the configured prefix: lib/ for /usr/local, the
# multiarch one (lib/x86_64-linux-gnu) for a build configured for /usr.
set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Ostrel developers")
set(CPACK_PACKAGE_CONTACT "Ostrel developers <maintainers@ostrel.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fast fixed-width run-length codec, compressor and benchmark")
set(CPACK_PACKAGE_DESCRIPTION
    "Ostrel compresses a file with a run-length codec of fixed-width symbols
(8, 16, 32 or 64 bits), expands the result again from memory and reports the
speed of each pass. The kernels are chosen at run time for the processor
(generic, SSE2, AVX2) and all write the same stream.
.
This package holds the ostrel program, the unostrel expander, the
ostrel-pack compressor (framed .ostf files with checksums, pipes, every
core) and the ostrel-bench benchmark where they are built, and the codec
library with its C++ and C headers, a CMake package (find_package(Ostrel)) and a pkg-config
file for programs that embed it.")
set(CPACK_PACKAGE_HOMEPAGE_URL https://ostrel.example.org/)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(BUILD_SHARED_LIBS)
  # shlibs file and ldconfig trigger for libostrel.so.1.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
endif()
# A 32-bit build on an amd64 machine makes an i386 package.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()

set(CPACK_GENERATOR DEB)
include(CPack)
