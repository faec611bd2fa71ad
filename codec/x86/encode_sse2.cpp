// The run encoder built for SSE2: blocks of 16-byte vectors. On 32-bit x86
// SSE2 is not assumed at compile time; it runs only when the processor has it.
#define OSTREL_TARGET __attribute__((target("sse2")))

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "../runs_format.h"
#include "../runs_generic.h"
#include "kernels_x86.h"
#include "vec_sse2.h"

namespace ostrel::sse2 {
namespace {

#include "encode_template.h"

}  // namespace

OSTREL_TARGET std::size_t EncodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  return EncodeRunsVec<std::uint8_t>(src, dst, length);
}
OSTREL_TARGET std::size_t EncodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  return EncodeRunsVec<std::uint16_t>(src, dst, length);
}
OSTREL_TARGET std::size_t EncodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  return EncodeRunsVec<std::uint32_t>(src, dst, length);
}
OSTREL_TARGET std::size_t EncodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  return EncodeRunsVec<std::uint64_t>(src, dst, length);
}

}  // namespace ostrel::sse2

#undef OSTREL_TARGET
