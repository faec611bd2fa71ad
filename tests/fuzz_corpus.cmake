# The fuzz targets, with a plain main that replays their committed corpora,
# in every test build (the `fuzz` preset builds them for libFuzzer instead).
if(NOT OSTREL_BUILD_FUZZ)
  add_subdirectory(${PROJECT_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
endif()
