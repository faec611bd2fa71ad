#include <ostrel/ostrel_codec.h>

#include "runs_kernels.h"

namespace ostrel {

// The 32-bit entry points take lengths below 2^32; the 64-bit ones take any
// length that fits a buffer, which on a 32-bit host is below 2^32 as well.
std::uint32_t EncodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length) {
  return static_cast<std::uint32_t>(ChosenKernels().encode8(src, dst, length));
}
std::uint32_t EncodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length) {
  return static_cast<std::uint32_t>(ChosenKernels().encode16(src, dst, length));
}
std::uint32_t EncodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length) {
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
