// The escape search built for AVX2: 64 bytes a step.
#define OSTREL_TARGET __attribute__((target("avx2")))

#include <bit>
#include <cstddef>
#include <type_traits>

#include "../runs_checked.h"
#include "kernels_x86.h"
#include "vec_avx2.h"

namespace ostrel::avx2 {
namespace {

#include "escape_template.h"

}  // namespace

// Vectors are 32 bytes here, so the pair mask has 64 bits: an escape symbol at byte 40 sets bits 8
// and 9 of the second mask, the shift by 32 makes them 40 and 41, and p + 40 is returned.
OSTREL_TARGET const std::uint8_t* FindEscape16(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  return FindEscape<std::uint16_t>(p, end);
}
OSTREL_TARGET const std::uint8_t* FindEscape32(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  return FindEscape<std::uint32_t>(p, end);
}
OSTREL_TARGET const std::uint8_t* FindEscape64(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  return FindEscape<std::uint64_t>(p, end);
}

}  // namespace ostrel::avx2

#undef OSTREL_TARGET
