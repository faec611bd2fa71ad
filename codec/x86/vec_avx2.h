// The AVX2 vector helpers that every AVX2 kernel body uses: 32-byte vectors.
//
// The including file defines OSTREL_TARGET as __attribute__((target("avx2")))
// first; each helper carries it and is always inlined. They live in an
// unnamed namespace inside ostrel::avx2: each file gets its own copy.
//
// The helpers of vec_sse2.h, with the same names and meanings, and those
// that only AVX2's kernels use:
//   AndNot(a, b)            ~a & b
//   SplatByte(b)            the byte b in every byte
//   ByteGreater(a, b)       all ones in each byte where a > b, as signed bytes
//   Select(mask, a, b)      b in the bytes where mask is all ones, a where zero
// AVX2 implies SSSE3 and SSE4.1, so an AVX2 body may also define
// OSTREL_BYTE_SHUFFLE (see the templates) for its 16-byte shuffles and blends.
#ifndef OSTREL_CODEC_X86_VEC_AVX2_H
#define OSTREL_CODEC_X86_VEC_AVX2_H

#ifndef OSTREL_TARGET
#error "define OSTREL_TARGET as the AVX2 target attribute before including vec_avx2.h"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "../byte_order.h"

#define OSTREL_VEC_INLINE OSTREL_TARGET inline __attribute__((always_inline))

namespace ostrel::avx2 {
namespace {

using Vec = __m256i;
constexpr std::size_t kVecBytes = 32;
constexpr std::uint32_t kFullMask = 0xFFFFFFFFu;

OSTREL_VEC_INLINE Vec LoadVec(const std::uint8_t* p) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
OSTREL_VEC_INLINE void StoreVec(std::uint8_t* p, Vec v) noexcept {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// Short runs and literal stretches are stored 16 bytes at a time: most are 16
// bytes or shorter, and a 32-byte store that crosses a cache line costs more
// than a 16-byte one.
OSTREL_VEC_INLINE void StoreLow16(std::uint8_t* p, Vec v) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
}
OSTREL_VEC_INLINE void Copy16(const std::uint8_t* in, std::uint8_t* out) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
}
OSTREL_VEC_INLINE void StreamVec(std::uint8_t* p, Vec v) noexcept {
  _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
}
OSTREL_VEC_INLINE void StreamFence() noexcept { _mm_sfence(); }

OSTREL_VEC_INLINE Vec And(Vec a, Vec b) noexcept { return _mm256_and_si256(a, b); }
OSTREL_VEC_INLINE Vec Or(Vec a, Vec b) noexcept { return _mm256_or_si256(a, b); }
OSTREL_VEC_INLINE Vec AndNot(Vec a, Vec b) noexcept { return _mm256_andnot_si256(a, b); }
OSTREL_VEC_INLINE Vec EscapeVec() noexcept { return _mm256_set1_epi8(static_cast<char>(0xAA)); }
OSTREL_VEC_INLINE Vec SplatByte(std::uint8_t b) noexcept { return _mm256_set1_epi8(static_cast<char>(b)); }
OSTREL_VEC_INLINE Vec ByteGreater(Vec a, Vec b) noexcept { return _mm256_cmpgt_epi8(a, b); }
OSTREL_VEC_INLINE Vec Select(Vec mask, Vec a, Vec b) noexcept { return _mm256_blendv_epi8(a, b, mask); }

OSTREL_VEC_INLINE std::uint32_t ByteMask(Vec v) noexcept {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}
OSTREL_VEC_INLINE std::uint32_t LaneMask32(Vec v) noexcept {
  return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(v)));
}
OSTREL_VEC_INLINE bool AnySet(Vec mask) noexcept { return !_mm256_testz_si256(mask, mask); }

template <class Sym>
OSTREL_VEC_INLINE Vec SymEq(Vec a, Vec b) noexcept {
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
OSTREL_VEC_INLINE Vec SplatSym(const std::uint8_t* p) noexcept {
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

}  // namespace
}  // namespace ostrel::avx2

#undef OSTREL_VEC_INLINE

#endif  // OSTREL_CODEC_X86_VEC_AVX2_H
