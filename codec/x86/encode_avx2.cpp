// Run encoders built for AVX2: 32-byte blocks.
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

#define OSTREL_X86_TARGET __attribute__((target("avx2")))

namespace ostrel::avx2 {
namespace {

using Vec = __m256i;
constexpr std::size_t kVecBytes = 32;
constexpr std::uint32_t kFullMask = 0xFFFFFFFFu;
constexpr bool kBytePack = true;

OSTREL_X86_TARGET inline Vec LoadVec(const std::uint8_t* p) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
OSTREL_X86_TARGET inline void StoreVec(std::uint8_t* p, Vec v) noexcept {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
OSTREL_X86_TARGET inline Vec And(Vec a, Vec b) noexcept { return _mm256_and_si256(a, b); }
OSTREL_X86_TARGET inline Vec Or(Vec a, Vec b) noexcept { return _mm256_or_si256(a, b); }
OSTREL_X86_TARGET inline Vec AndNot(Vec a, Vec b) noexcept { return _mm256_andnot_si256(a, b); }
OSTREL_X86_TARGET inline Vec SplatByte(std::uint8_t b) noexcept { return _mm256_set1_epi8(static_cast<char>(b)); }
// All ones in each byte where a > b, as signed bytes.
OSTREL_X86_TARGET inline Vec ByteGreater(Vec a, Vec b) noexcept { return _mm256_cmpgt_epi8(a, b); }
// b in the bytes where mask is all ones, a where it is zero.
OSTREL_X86_TARGET inline Vec Select(Vec mask, Vec a, Vec b) noexcept {
  return _mm256_blendv_epi8(a, b, mask);
}
OSTREL_X86_TARGET inline Vec EscapeVec() noexcept { return _mm256_set1_epi8(static_cast<char>(0xAA)); }
OSTREL_X86_TARGET inline std::uint32_t ByteMask(Vec v) noexcept {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

// The top bit of each 32-bit lane, lane 0 in bit 0.
OSTREL_X86_TARGET inline std::uint32_t LaneMask32(Vec v) noexcept {
  return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(v)));
}

template <class Sym>
OSTREL_X86_TARGET inline Vec SymEq(Vec a, Vec b) noexcept {
  if constexpr (sizeof(Sym) == 1) {
    return _mm256_cmpeq_epi8(a, b);
  } else if constexpr (sizeof(Sym) == 2) {
    return _mm256_cmpeq_epi16(a, b);
  } else if constexpr (sizeof(Sym) == 4) {
    return _mm256_cmpeq_epi32(a, b);
  } else {
    return _mm256_cmpeq_epi64(a, b);
  }
}

template <class Sym>
OSTREL_X86_TARGET inline Vec SplatSym(const std::uint8_t* p) noexcept {
  if constexpr (sizeof(Sym) == 1) {
    return _mm256_set1_epi8(static_cast<char>(*p));
  } else if constexpr (sizeof(Sym) == 2) {
    return _mm256_set1_epi16(static_cast<short>(LoadLE<std::uint16_t>(p)));
  } else if constexpr (sizeof(Sym) == 4) {
    return _mm256_set1_epi32(static_cast<int>(LoadLE<std::uint32_t>(p)));
  } else {
    return _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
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

}  // namespace ostrel::avx2
