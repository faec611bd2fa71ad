ostrel_add_gtest(ostrel_cli_test SOURCES ostrel_cli_test.cpp LIBS ostrel_codec_objects)
target_compile_definitions(ostrel_cli_test PRIVATE OSTREL_PATH="$<TARGET_FILE:ostrel>"
                                                   OSTREL_SAMPLE="${PROJECT_SOURCE_DIR}/samples/checker-256x256-32bit.tga")
add_dependencies(ostrel_cli_test ostrel)
