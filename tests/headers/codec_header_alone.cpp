// ostrel_codec.h, included first and alone, is a complete C++20 header. The
// checks pin what a program built against one release relies on in the next:
// the entry points' types and the sizing rule 2 * L + B - (L mod B).
#include <ostrel/ostrel_codec.h>

#include <cstdint>
#include <type_traits>

namespace {

using Narrow = std::uint32_t (*)(const std::uint8_t*, std::uint8_t*, std::uint32_t);
using Wide = std::uint64_t (*)(const std::uint8_t*, std::uint8_t*, std::uint64_t);

static_assert(std::is_same_v<decltype(&ostrel::EncodeRuns8), Narrow>);
static_assert(std::is_same_v<decltype(&ostrel::EncodeRuns16), Narrow>);
static_assert(std::is_same_v<decltype(&ostrel::EncodeRuns32), Narrow>);
static_assert(std::is_same_v<decltype(&ostrel::EncodeRuns64), Wide>);
static_assert(std::is_same_v<decltype(&ostrel::DecodeRuns8), Narrow>);
static_assert(std::is_same_v<decltype(&ostrel::DecodeRuns16), Narrow>);
static_assert(std::is_same_v<decltype(&ostrel::DecodeRuns32), Narrow>);
static_assert(std::is_same_v<decltype(&ostrel::DecodeRuns64), Wide>);

// Worked by hand: 16-bit, 5 bytes -> 10 + 2 - 1; 64-bit, 7 bytes is shorter
// than one symbol and is copied; 32-bit, 8 bytes -> 16 + 4 - 0.
static_assert(ostrel::EncodedBound(ostrel::SymbolWidth::Bits16, 5) == 11);
static_assert(ostrel::EncodedBound(ostrel::SymbolWidth::Bits64, 7) == 7);
static_assert(ostrel::EncodeRoom(ostrel::SymbolWidth::Bits32, 8) == 20 + 64);
static_assert(ostrel::DecodeRoom(100) == 164);

}  // namespace
