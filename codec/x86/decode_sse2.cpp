// The run decoder built for SSE2: windows of 16-byte vectors. On 32-bit x86
// SSE2 is not assumed at compile time; it runs only when the processor has it.
// SSE2 has no byte shuffle, so its 8-bit windows keep the record loop.
#define OSTREL_TARGET __attribute__((target("sse2")))

#include <array>
#include <cstring>

#include <ostrel/ostrel_codec.h>

#include "../runs_checked.h"
#include "../runs_format.h"
#include "kernels_x86.h"
#include "vec_sse2.h"

namespace ostrel::sse2 {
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

}  // namespace ostrel::sse2

#undef OSTREL_TARGET
