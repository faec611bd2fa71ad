// The vector run decoders for x86. Each set lives in a namespace of its own
// and is compiled with a target attribute, never with a per-file flag, so the
// 32-bit build assumes neither SSE2 nor AVX2 until the processor is checked.
// Same contract as generic::DecodeRuns: the stream is one that the encoder of
// the same width wrote, exactly `length` bytes of it are read, the original's
// length is returned and up to kCodecSlack bytes past it may be stored.
#ifndef OSTREL_CODEC_X86_DECODE_X86_H
#define OSTREL_CODEC_X86_DECODE_X86_H

#include <cstddef>
#include <cstdint>

#include "../runs_checked.h"

namespace ostrel::sse2 {

std::size_t DecodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::size_t length);
std::size_t DecodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::size_t length);
std::size_t DecodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::size_t length);
std::size_t DecodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::size_t length);

// The checked decoder's prefix decoders (PrefixDecodeFn).
DecodedPrefix DecodePrefix8(const std::uint8_t* src, std::size_t length, std::uint8_t* dst, std::size_t room) noexcept;
DecodedPrefix DecodePrefix16(const std::uint8_t* src, std::size_t length, std::uint8_t* dst, std::size_t room) noexcept;
DecodedPrefix DecodePrefix32(const std::uint8_t* src, std::size_t length, std::uint8_t* dst, std::size_t room) noexcept;
DecodedPrefix DecodePrefix64(const std::uint8_t* src, std::size_t length, std::uint8_t* dst, std::size_t room) noexcept;

}  // namespace ostrel::sse2

namespace ostrel::avx2 {

std::size_t DecodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::size_t length);
std::size_t DecodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::size_t length);
std::size_t DecodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::size_t length);
std::size_t DecodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::size_t length);

// The checked decoder's prefix decoders (PrefixDecodeFn).
DecodedPrefix DecodePrefix8(const std::uint8_t* src, std::size_t length, std::uint8_t* dst, std::size_t room) noexcept;
DecodedPrefix DecodePrefix16(const std::uint8_t* src, std::size_t length, std::uint8_t* dst, std::size_t room) noexcept;
DecodedPrefix DecodePrefix32(const std::uint8_t* src, std::size_t length, std::uint8_t* dst, std::size_t room) noexcept;
DecodedPrefix DecodePrefix64(const std::uint8_t* src, std::size_t length, std::uint8_t* dst, std::size_t room) noexcept;

}  // namespace ostrel::avx2

#endif  // OSTREL_CODEC_X86_DECODE_X86_H
