ostrel_add_gtest(ostrel_unostrel_cli_test SOURCES unostrel_cli_test.cpp)
target_compile_definitions(ostrel_unostrel_cli_test PRIVATE UNOSTREL_PATH="$<TARGET_FILE:unostrel>"
                                                            OSTREL_PATH="$<TARGET_FILE:ostrel>"
                                                            OSTREL_SAMPLE="${PROJECT_SOURCE_DIR}/samples/checker-256x256-32bit.tga")
add_dependencies(ostrel_unostrel_cli_test unostrel ostrel)
