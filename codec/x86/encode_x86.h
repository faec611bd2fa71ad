// The vector run encoders for x86, one namespace per instruction set. Each
// writes exactly the stream that generic::EncodeRuns<Sym> writes; it reads
// only the `length` source bytes and may store up to kCodecSlack bytes past
// the length it returns. Call one only when the processor has its
// instruction set (see cpu_x86.h).
#ifndef OSTREL_CODEC_X86_ENCODE_X86_H
#define OSTREL_CODEC_X86_ENCODE_X86_H

#include <cstddef>
#include <cstdint>

namespace ostrel::sse2 {

std::size_t EncodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept;
std::size_t EncodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept;
std::size_t EncodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept;
std::size_t EncodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept;

}  // namespace ostrel::sse2

namespace ostrel::avx2 {

std::size_t EncodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept;
std::size_t EncodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept;
std::size_t EncodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept;
std::size_t EncodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept;

}  // namespace ostrel::avx2

#endif  // OSTREL_CODEC_X86_ENCODE_X86_H
