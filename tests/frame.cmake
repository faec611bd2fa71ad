# Frames through the library: format, round trips, the reader's refusals and
# the C functions.
ostrel_add_gtest(ostrel_frame_test SOURCES frame_test.cpp LIBS ostrel_codec_objects)
