# ostrel-pack as a real process. The shared corpus lies beside the source
# tree (in CI too); its cases are skipped where it is missing.
ostrel_add_gtest(ostrel_pack_cli_test SOURCES pack_cli_test.cpp LIBS ostrel_codec_objects util)
target_compile_definitions(ostrel_pack_cli_test PRIVATE OSTREL_PACK_PATH="$<TARGET_FILE:ostrel-pack>"
                                                        OSTREL_CORPUS="${PROJECT_SOURCE_DIR}/../shared/corpus")
add_dependencies(ostrel_pack_cli_test ostrel-pack)
