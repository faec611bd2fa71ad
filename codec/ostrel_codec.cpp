#include "ostrel_codec.h"

#include <cassert>

#include "runs_kernels.h"

namespace ostrel {

// The longest input of the 32-bit entry points gives at most 2^32 - 1
// stream bytes at every width, so their results never wrap.
static_assert(EncodedBound(SymbolWidth::Bits8, kMaxEncodeLength32) == 0xFFFFFFFFu);
static_assert(EncodedBound(SymbolWidth::Bits16, kMaxEncodeLength32) == 0xFFFFFFFFu);
static_assert(EncodedBound(SymbolWidth::Bits32, kMaxEncodeLength32) == 0xFFFFFFFFu);

// The 32-bit entry points take at most kMaxEncodeLength32 bytes to encode
// (asserted in debug builds); the 64-bit ones take any length that fits a
// buffer, which on a 32-bit host is below 2^32 as well.
std::uint32_t EncodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length) {
  assert(length <= kMaxEncodeLength32 && "EncodeRuns8 takes at most 2147483647 bytes");
  return static_cast<std::uint32_t>(ChosenKernels().encode8(src, dst, length));
}
std::uint32_t EncodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length) {
  assert(length <= kMaxEncodeLength32 && "EncodeRuns16 takes at most 2147483647 bytes");
  return static_cast<std::uint32_t>(ChosenKernels().encode16(src, dst, length));
}
std::uint32_t EncodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length) {
  assert(length <= kMaxEncodeLength32 && "EncodeRuns32 takes at most 2147483647 bytes");
  return static_cast<std::uint32_t>(ChosenKernels().encode32(src, dst, length));
}
std::uint64_t EncodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t length) {
  return ChosenKernels().encode64(src, dst, static_cast<std::size_t>(length));
}

std::uint32_t DecodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length) {
  return static_cast<std::uint32_t>(ChosenKernels().decode8(src, dst, length));
}
std::uint32_t DecodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length) {
  return static_cast<std::uint32_t>(ChosenKernels().decode16(src, dst, length));
}
std::uint32_t DecodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length) {
  return static_cast<std::uint32_t>(ChosenKernels().decode32(src, dst, length));
}
std::uint64_t DecodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t length) {
  return ChosenKernels().decode64(src, dst, static_cast<std::size_t>(length));
}

}  // namespace ostrel
