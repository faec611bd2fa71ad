// ostrel.h, included first and alone, is also a complete C++ header with the
// same types as in C. (That its symbols have C linkage is shown by linking:
// the C consumer program and ostrel_c_api_test call them.)
#include <ostrel/ostrel.h>

#include <cstddef>
#include <type_traits>

static_assert(std::is_same_v<decltype(&ostrel_encode), std::size_t (*)(unsigned, const void*, std::size_t, void*)>);
static_assert(std::is_same_v<decltype(&ostrel_decode_room), std::size_t (*)(std::size_t)>);
