# What both programs read and write, as real processes.
ostrel_add_gtest(ostrel_io_cli_test SOURCES io_cli_test.cpp)
target_compile_definitions(ostrel_io_cli_test PRIVATE UNOSTREL_PATH="$<TARGET_FILE:unostrel>"
                                                      OSTREL_PATH="$<TARGET_FILE:ostrel>")
add_dependencies(ostrel_io_cli_test unostrel ostrel)

# The output writer on its own, in the test's process.
ostrel_add_gtest(ostrel_output_test SOURCES output_test.cpp LIBS ostrel_io)
