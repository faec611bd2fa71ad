# The C interface (ostrel.h) through the same objects the library is made of.
ostrel_add_gtest(ostrel_c_api_test SOURCES c_api_test.cpp LIBS ostrel_codec_objects)

# Each installed header compiles on its own: the C++ header as C++20, the C
# header as strict C99 and as C++. Built with every build; nothing is linked.
add_library(ostrel_header_alone OBJECT headers/codec_header_alone.cpp headers/frame_header_alone.cpp
                                       headers/c_header_alone.c
                                       headers/c_header_alone_cpp.cpp)
target_include_directories(ostrel_header_alone PRIVATE ${PROJECT_SOURCE_DIR}/codec)
target_link_libraries(ostrel_header_alone PRIVATE ostrel_warnings)
set_target_properties(ostrel_header_alone PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
set_source_files_properties(headers/c_header_alone.c PROPERTIES COMPILE_OPTIONS "-pedantic-errors")
