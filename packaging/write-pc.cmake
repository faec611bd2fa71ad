# Runs at install time (install(SCRIPT)): writes ostrel.pc for the prefix
# being installed to. The install rules set the ostrel_pc_* variables.
set(OSTREL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(OSTREL_PC_LIBDIR "\${prefix}/${ostrel_pc_libdir}")
set(OSTREL_PC_INCLUDEDIR "\${prefix}/${ostrel_pc_includedir}")
configure_file("${ostrel_pc_template}" "${ostrel_pc_output}" @ONLY)
