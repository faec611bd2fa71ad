// The SSE2 vector helpers that every SSE2 kernel body uses: 16-byte vectors.
//
// The including file defines OSTREL_TARGET as __attribute__((target("sse2")))
// first; each helper carries it and is always inlined, so no call and no
// helper compiled for another processor is left in a kernel's loops. They
// live in an unnamed namespace inside ostrel::sse2: each file gets its own
// copy. SSE2 is part of every x86-64 processor but optional on 32-bit x86,
// where the build assumes only i686; nothing here needs more than SSE2.
//
// Every x86 instruction set provides the same list (vec_avx2.h has more):
//   Vec, kVecBytes          the vector type and its size in bytes
//   kFullMask               ByteMask of a vector of all ones
//   LoadVec, StoreVec       unaligned load and store of one vector
//   StoreLow16(p, v)        unaligned store of the first 16 bytes of v
//   Copy16(in, out)         copies 16 bytes
//   StreamVec(p, v)         non-temporal store at a kVecBytes-aligned address
//   StreamFence()           orders the non-temporal stores before later ones
//   And, Or                 bitwise
//   EscapeVec()             every byte 0xAA
//   ByteMask(v)             the top bit of each byte, byte 0 in bit 0
//   LaneMask32(v)           the top bit of each 32-bit lane, lane 0 in bit 0
//   AnySet(mask)            whether any lane of a compare result is set
//   SymEq<Sym>(a, b)        all ones in each symbol lane where a and b are equal
//   SplatSym<Sym>(p)        the symbol stored at p in every lane; reads only it
#ifndef OSTREL_CODEC_X86_VEC_SSE2_H
#define OSTREL_CODEC_X86_VEC_SSE2_H

#ifndef OSTREL_TARGET
#error "define OSTREL_TARGET as the SSE2 target attribute before including vec_sse2.h"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "../byte_order.h"

#define OSTREL_VEC_INLINE OSTREL_TARGET inline __attribute__((always_inline))

namespace ostrel::sse2 {
namespace {

using Vec = __m128i;
constexpr std::size_t kVecBytes = 16;
constexpr std::uint32_t kFullMask = 0xFFFFu;

OSTREL_VEC_INLINE Vec LoadVec(const std::uint8_t* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
OSTREL_VEC_INLINE void StoreVec(std::uint8_t* p, Vec v) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
OSTREL_VEC_INLINE void StoreLow16(std::uint8_t* p, Vec v) noexcept { StoreVec(p, v); }
OSTREL_VEC_INLINE void Copy16(const std::uint8_t* in, std::uint8_t* out) noexcept { StoreVec(out, LoadVec(in)); }
OSTREL_VEC_INLINE void StreamVec(std::uint8_t* p, Vec v) noexcept {
  _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
}
OSTREL_VEC_INLINE void StreamFence() noexcept { _mm_sfence(); }

OSTREL_VEC_INLINE Vec And(Vec a, Vec b) noexcept { return _mm_and_si128(a, b); }
OSTREL_VEC_INLINE Vec Or(Vec a, Vec b) noexcept { return _mm_or_si128(a, b); }
OSTREL_VEC_INLINE Vec EscapeVec() noexcept { return _mm_set1_epi8(static_cast<char>(0xAA)); }

OSTREL_VEC_INLINE std::uint32_t ByteMask(Vec v) noexcept { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
OSTREL_VEC_INLINE std::uint32_t LaneMask32(Vec v) noexcept {
  return static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(v)));
}
OSTREL_VEC_INLINE bool AnySet(Vec mask) noexcept { return _mm_movemask_epi8(mask) != 0; }

template <class Sym>
OSTREL_VEC_INLINE Vec SymEq(Vec a, Vec b) noexcept {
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
OSTREL_VEC_INLINE Vec SplatSym(const std::uint8_t* p) noexcept {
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

}  // namespace
}  // namespace ostrel::sse2

#undef OSTREL_VEC_INLINE

#endif  // OSTREL_CODEC_X86_VEC_SSE2_H
