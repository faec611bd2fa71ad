// Run encoders built for SSE2: 16-byte blocks. On 32-bit x86 SSE2 is not
// assumed at compile time; these run only when the processor reports it.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "../byte_order.h"
#include "../runs_format.h"
#include "../runs_generic.h"
#include "kernels_x86.h"

#define OSTREL_X86_TARGET __attribute__((target("sse2")))

namespace ostrel::sse2 {
namespace {

using Vec = __m128i;
constexpr std::size_t kVecBytes = 16;
constexpr std::uint32_t kFullMask = 0xFFFFu;
constexpr bool kBytePack = false;

OSTREL_X86_TARGET inline Vec LoadVec(const std::uint8_t* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
OSTREL_X86_TARGET inline void StoreVec(std::uint8_t* p, Vec v) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
OSTREL_X86_TARGET inline Vec And(Vec a, Vec b) noexcept { return _mm_and_si128(a, b); }
OSTREL_X86_TARGET inline Vec Or(Vec a, Vec b) noexcept { return _mm_or_si128(a, b); }
// The byte-packing helpers below serve only kernels with a byte shuffle, which
// SSE2 lacks; they stay so that the shared body compiles the same everywhere.
[[maybe_unused]] OSTREL_X86_TARGET inline Vec AndNot(Vec a, Vec b) noexcept { return _mm_andnot_si128(a, b); }
[[maybe_unused]] OSTREL_X86_TARGET inline Vec SplatByte(std::uint8_t b) noexcept { return _mm_set1_epi8(static_cast<char>(b)); }
// All ones in each byte where a > b, as signed bytes.
[[maybe_unused]] OSTREL_X86_TARGET inline Vec ByteGreater(Vec a, Vec b) noexcept { return _mm_cmpgt_epi8(a, b); }
// b in the bytes where mask is all ones, a where it is zero.
[[maybe_unused]] OSTREL_X86_TARGET inline Vec Select(Vec mask, Vec a, Vec b) noexcept {
  return _mm_or_si128(_mm_and_si128(mask, b), _mm_andnot_si128(mask, a));
}
OSTREL_X86_TARGET inline Vec EscapeVec() noexcept { return _mm_set1_epi8(static_cast<char>(0xAA)); }
OSTREL_X86_TARGET inline std::uint32_t ByteMask(Vec v) noexcept {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(v));
}

// The top bit of each 32-bit lane, lane 0 in bit 0.
OSTREL_X86_TARGET inline std::uint32_t LaneMask32(Vec v) noexcept {
  return static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(v)));
}

template <class Sym>
OSTREL_X86_TARGET inline Vec SymEq(Vec a, Vec b) noexcept {
  if constexpr (sizeof(Sym) == 1) {
    return _mm_cmpeq_epi8(a, b);
  } else if constexpr (sizeof(Sym) == 2) {
    return _mm_cmpeq_epi16(a, b);
  } else if constexpr (sizeof(Sym) == 4) {
    return _mm_cmpeq_epi32(a, b);
  } else {
    // SSE2 has no 64-bit compare: both 32-bit halves must be equal.
    const Vec halves = _mm_cmpeq_epi32(a, b);
    return _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
  }
}

template <class Sym>
OSTREL_X86_TARGET inline Vec SplatSym(const std::uint8_t* p) noexcept {
  if constexpr (sizeof(Sym) == 1) {
    return _mm_set1_epi8(static_cast<char>(*p));
  } else if constexpr (sizeof(Sym) == 2) {
    return _mm_set1_epi16(static_cast<short>(LoadLE<std::uint16_t>(p)));
  } else if constexpr (sizeof(Sym) == 4) {
    return _mm_set1_epi32(static_cast<int>(LoadLE<std::uint32_t>(p)));
  } else {
    const Vec low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_unpacklo_epi64(low, low);
  }
}

#include "encode_x86_body.h"

}  // namespace

OSTREL_X86_TARGET std::size_t EncodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  return EncodeRunsVec<std::uint8_t>(src, dst, length);
}
OSTREL_X86_TARGET std::size_t EncodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  return EncodeRunsVec<std::uint16_t>(src, dst, length);
}
OSTREL_X86_TARGET std::size_t EncodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  return EncodeRunsVec<std::uint32_t>(src, dst, length);
}
OSTREL_X86_TARGET std::size_t EncodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  return EncodeRunsVec<std::uint64_t>(src, dst, length);
}

}  // namespace ostrel::sse2
