# What `cmake --install` puts in place: the programs in bin/, the codec
# library in lib/, its headers in include/ostrel/, a CMake package
# (find_package(Ostrel CONFIG) -> Ostrel::codec), the pkg-config file
# ostrel.pc, the man pages and the copyright notice. Included at the end of
# the top-level CMakeLists.txt, once every target exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OSTREL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Ostrel" CACHE STRING
    "Where the CMake package files are installed, relative to the prefix")
set(OSTREL_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/ostrel")

# Programs: those this build has (unostrel and ostrel-bench are optional).
set(OSTREL_INSTALLED_PROGRAMS "")
foreach(program IN ITEMS ostrel unostrel ostrel-pack ostrel-bench)
  if(TARGET ${program})
    list(APPEND OSTREL_INSTALLED_PROGRAMS ${program})
  endif()
endforeach()

# The programs link the codec's internal static library, as every program of
# the tree does, so a shared build's programs need no libostrel.so.1 to run
# and hold one copy of the codec's kernel choice.
install(TARGETS ${OSTREL_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

target_include_directories(ostrel_codec PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS ostrel_codec EXPORT OstrelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The public headers, laid out in the tree as they install (include/ostrel/).
install(FILES ${PROJECT_SOURCE_DIR}/include/ostrel/ostrel_codec.h ${PROJECT_SOURCE_DIR}/include/ostrel/ostrel.h
              ${PROJECT_SOURCE_DIR}/include/ostrel/ostrel_export.h ${PROJECT_SOURCE_DIR}/include/ostrel/ostrel_frame.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ostrel)

install(EXPORT OstrelTargets NAMESPACE Ostrel:: DESTINATION ${OSTREL_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/OstrelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/packaging/OstrelConfig.cmake
                              INSTALL_DESTINATION ${OSTREL_INSTALL_CMAKEDIR})
# Same major version, same pointer size: a 32-bit consumer does not pick up a
# 64-bit installation.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/OstrelConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/OstrelConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/OstrelConfigVersion.cmake
        DESTINATION ${OSTREL_INSTALL_CMAKEDIR})

# ostrel.pc is written when installing, from the prefix in force then, so
# that `cmake --install --prefix`, DESTDIR and the Debian package each get
# the paths the files really have. A static library needs the C++ runtime
# named for programs linked by a C compiler, and the xxHash library that the
# frames' checksums come from.
if(BUILD_SHARED_LIBS)
  set(OSTREL_PC_LIBS_EXTRA "")
  set(OSTREL_PC_LIBS_PRIVATE "-lxxhash -lstdc++")
else()
  set(OSTREL_PC_LIBS_EXTRA " -lxxhash -lstdc++")
  set(OSTREL_PC_LIBS_PRIVATE "")
endif()
install(CODE "set(ostrel_pc_template \"${PROJECT_SOURCE_DIR}/packaging/ostrel.pc.in\")
set(ostrel_pc_output \"${PROJECT_BINARY_DIR}/packaging/ostrel.pc\")
set(ostrel_pc_libdir \"${CMAKE_INSTALL_LIBDIR}\")
set(ostrel_pc_includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
set(PROJECT_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
set(PROJECT_VERSION \"${PROJECT_VERSION}\")
set(OSTREL_PC_LIBS_EXTRA \"${OSTREL_PC_LIBS_EXTRA}\")
set(OSTREL_PC_LIBS_PRIVATE \"${OSTREL_PC_LIBS_PRIVATE}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/packaging/write-pc.cmake)
install(FILES ${PROJECT_BINARY_DIR}/packaging/ostrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Man pages, compressed as Debian policy asks (gzip -9n: no name or time
# stamp, so the package is reproducible).
set(OSTREL_MAN_PAGES "")
foreach(page IN ITEMS ostrel unostrel ostrel-pack ostrel-bench)
  if(EXISTS ${PROJECT_SOURCE_DIR}/man/${page}.1)
    list(APPEND OSTREL_MAN_PAGES ${page})
  endif()
endforeach()
find_program(OSTREL_GZIP gzip)
set(ostrel_man_files "")
foreach(page IN LISTS OSTREL_MAN_PAGES)
  if(OSTREL_GZIP)
    set(out ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${out}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                       COMMAND ${OSTREL_GZIP} -9nc ${PROJECT_SOURCE_DIR}/man/${page}.1 > ${out}
                       DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1
                       COMMENT "Compressing man page ${page}.1" VERBATIM)
    list(APPEND ostrel_man_files ${out})
  else()
    list(APPEND ostrel_man_files ${PROJECT_SOURCE_DIR}/man/${page}.1)
  endif()
endforeach()
if(ostrel_man_files)
  add_custom_target(ostrel_man_pages ALL DEPENDS ${ostrel_man_files})
  install(FILES ${ostrel_man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The copyright notice and the changelog where Debian policy puts them
# (share/doc/ostrel/, changelog gzipped as changelog.gz: a native package).
set(ostrel_doc_files ${PROJECT_SOURCE_DIR}/packaging/copyright)
if(OSTREL_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
                     COMMAND ${OSTREL_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
                             > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
  add_custom_target(ostrel_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  list(APPEND ostrel_doc_files ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
else()
  list(APPEND ostrel_doc_files ${PROJECT_SOURCE_DIR}/packaging/changelog)
endif()
install(FILES ${ostrel_doc_files} DESTINATION ${OSTREL_INSTALL_DOCDIR})

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
