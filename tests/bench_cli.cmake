# ostrel-bench as a process, and the round-trip check it shares with the
# benchmark suite. Both live in bench/, which OSTREL_BUILD_BENCH adds.
if(OSTREL_BUILD_BENCH)
  ostrel_add_gtest(ostrel_bench_cli_test SOURCES bench_cli_test.cpp LIBS ostrel_codec_objects)
  target_compile_definitions(ostrel_bench_cli_test PRIVATE OSTREL_BENCH_PATH="$<TARGET_FILE:ostrel-bench>")
  add_dependencies(ostrel_bench_cli_test ostrel-bench)

  ostrel_add_gtest(ostrel_bench_support_test SOURCES bench_support_test.cpp
                   LIBS ostrel_bench_support ostrel_codec_objects)
endif()
