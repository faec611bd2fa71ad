// The run encoder built for AVX2: blocks of 32-byte vectors, and the 8-bit
// steps that need byte shuffles.
#define OSTREL_TARGET __attribute__((target("avx2")))
// Must come before encode_template.h, which tests it with #ifdef; without it, 8-bit blocks with
// stops would all take the record walk.
#define OSTREL_BYTE_SHUFFLE 1

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "../runs_format.h"
#include "../runs_generic.h"
#include "kernels_x86.h"
#include "vec_avx2.h"

namespace ostrel::avx2 {
namespace {

#include "encode_template.h"

}  // namespace

OSTREL_TARGET std::size_t EncodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  return EncodeRunsVec<std::uint8_t>(src, dst, length);
}
// An odd last byte stays out of the vector compares: a length of 129 gives 128 symbol bytes, and
// the generic tail takes the rest.
OSTREL_TARGET std::size_t EncodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  return EncodeRunsVec<std::uint16_t>(src, dst, length);
}
// Leaves EncodeRunsVec at once for EncodeRunsByRecord, where fewer than 132 symbol bytes (a chunk
// and one symbol) go straight to the generic encoder.
OSTREL_TARGET std::size_t EncodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  return EncodeRunsVec<std::uint32_t>(src, dst, length);
}
OSTREL_TARGET std::size_t EncodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  return EncodeRunsVec<std::uint64_t>(src, dst, length);
}

}  // namespace ostrel::avx2

#undef OSTREL_BYTE_SHUFFLE
#undef OSTREL_TARGET
