// The run decoder built for AVX2: windows of 32-byte vectors, and the loop for
// 8-bit windows of short records, which needs a byte shuffle. The escape-byte
// loop's prefix parity is a carry-less multiply (PCLMULQDQ, which every
// processor with AVX2 has; the kernel set's check asks for both).
#define OSTREL_TARGET __attribute__((target("avx2,pclmul")))
#define OSTREL_BYTE_SHUFFLE 1

#include <array>
#include <cstring>

#include <ostrel/ostrel_codec.h>

#include "../runs_checked.h"
#include "../runs_format.h"
#include "kernels_x86.h"
#include "vec_avx2.h"

namespace ostrel::avx2 {
namespace {

#include "decode_template.h"

}  // namespace

OSTREL_TARGET std::size_t DecodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  return DecodeRunsVec<std::uint8_t>(src, dst, length);
}
OSTREL_TARGET std::size_t DecodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  return DecodeRunsVec<std::uint16_t>(src, dst, length);
}
OSTREL_TARGET std::size_t DecodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  return DecodeRunsVec<std::uint32_t>(src, dst, length);
}
OSTREL_TARGET std::size_t DecodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  return DecodeRunsVec<std::uint64_t>(src, dst, length);
}

OSTREL_TARGET DecodedPrefix DecodePrefix8(const std::uint8_t* src, std::size_t length, std::uint8_t* dst,
                                          std::size_t room) noexcept {
  return DecodePrefixVec<std::uint8_t>(src, length, dst, room);
}
OSTREL_TARGET DecodedPrefix DecodePrefix16(const std::uint8_t* src, std::size_t length, std::uint8_t* dst,
                                           std::size_t room) noexcept {
  return DecodePrefixVec<std::uint16_t>(src, length, dst, room);
}
OSTREL_TARGET DecodedPrefix DecodePrefix32(const std::uint8_t* src, std::size_t length, std::uint8_t* dst,
                                           std::size_t room) noexcept {
  return DecodePrefixVec<std::uint32_t>(src, length, dst, room);
}
OSTREL_TARGET DecodedPrefix DecodePrefix64(const std::uint8_t* src, std::size_t length, std::uint8_t* dst,
                                           std::size_t room) noexcept {
  return DecodePrefixVec<std::uint64_t>(src, length, dst, room);
}

}  // namespace ostrel::avx2

#undef OSTREL_BYTE_SHUFFLE
#undef OSTREL_TARGET
