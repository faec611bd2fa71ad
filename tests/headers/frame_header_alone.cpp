// ostrel_frame.h, included first and alone, is a complete C++20 header; the
// block sizes it names are those of the frame format.
#include <ostrel/ostrel_frame.h>

static_assert(ostrel::kMinFrameBlockSize == 65536);
static_assert(ostrel::kMaxFrameBlockSize == 67108864);
static_assert(ostrel::kDefaultFrameBlockSize == 1048576);
