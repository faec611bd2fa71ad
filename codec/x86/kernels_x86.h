// The x86 kernel sets and the entry points they are made of. Every entry
// point is compiled for its instruction set with a target attribute, never
// with a per-file flag, so that the 32-bit build assumes neither SSE2 nor
// AVX2 until the processor is checked (cpu_x86.h); call one only where its
// set's supported() is true. Each has the contract of its table entry
// (kernel_table.h) and writes exactly what the generic kernels write.
#ifndef OSTREL_CODEC_X86_KERNELS_X86_H
#define OSTREL_CODEC_X86_KERNELS_X86_H

#include <cstddef>
#include <cstdint>

#include "../kernel_table.h"

namespace ostrel {

const KernelSet& Sse2Kernels() noexcept;
const KernelSet& Avx2Kernels() noexcept;

// The entry points of one instruction set: encoders (encode_<set>.cpp),
// decoders and the checked decoder's prefix decoders (decode_<set>.cpp), and
// escape searches for the checked decoder (escape_<set>.cpp; 8-bit symbols
// use memchr in every set).
#define OSTREL_X86_ENTRY_POINTS                                                                         \
  std::size_t EncodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept;  \
  std::size_t EncodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept; \
  std::size_t EncodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept; \
  std::size_t EncodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept; \
  std::size_t DecodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept;  \
  std::size_t DecodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept; \
  std::size_t DecodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept; \
  std::size_t DecodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept; \
  const std::uint8_t* FindEscape16(const std::uint8_t* p, const std::uint8_t* end) noexcept;          \
  const std::uint8_t* FindEscape32(const std::uint8_t* p, const std::uint8_t* end) noexcept;          \
  const std::uint8_t* FindEscape64(const std::uint8_t* p, const std::uint8_t* end) noexcept;          \
  DecodedPrefix DecodePrefix8(const std::uint8_t* src, std::size_t length, std::uint8_t* dst,          \
                              std::size_t room) noexcept;                                               \
  DecodedPrefix DecodePrefix16(const std::uint8_t* src, std::size_t length, std::uint8_t* dst,         \
                               std::size_t room) noexcept;                                              \
  DecodedPrefix DecodePrefix32(const std::uint8_t* src, std::size_t length, std::uint8_t* dst,         \
                               std::size_t room) noexcept;                                              \
  DecodedPrefix DecodePrefix64(const std::uint8_t* src, std::size_t length, std::uint8_t* dst,         \
                               std::size_t room) noexcept;

namespace sse2 {
OSTREL_X86_ENTRY_POINTS
}  // namespace sse2

namespace avx2 {
OSTREL_X86_ENTRY_POINTS
}  // namespace avx2

#undef OSTREL_X86_ENTRY_POINTS

}  // namespace ostrel

#endif  // OSTREL_CODEC_X86_KERNELS_X86_H
