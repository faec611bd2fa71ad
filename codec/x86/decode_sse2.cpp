// Run decoders for processors with SSE2: 16-byte vectors. On 32-bit x86 the
// build does not assume SSE2, so these are chosen only after the check.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../byte_order.h"
#include "../ostrel_codec.h"
#include "../runs_format.h"
#include "decode_x86.h"

namespace ostrel::sse2 {
namespace {

#define OSTREL_DECODE_TARGET __attribute__((target("sse2")))
#define OSTREL_VEC_INLINE OSTREL_DECODE_TARGET inline __attribute__((always_inline))

using Vec = __m128i;
constexpr std::size_t kVecBytes = 16;

OSTREL_VEC_INLINE Vec LoadVec(const std::uint8_t* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
OSTREL_VEC_INLINE void StoreVec(std::uint8_t* p, Vec v) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
// Stores and copies of 16 bytes: on AMD Zen 3 a 32-byte store at an odd
// address takes about twice as long as a 16-byte one, and runs and literal
// stretches of 16 bytes or less are the most common.
OSTREL_VEC_INLINE void StoreShort(std::uint8_t* p, Vec v) noexcept {
  StoreVec(p, v);
}
OSTREL_VEC_INLINE void CopyShort(const std::uint8_t* in, std::uint8_t* out) noexcept {
  StoreVec(out, LoadVec(in));
}
OSTREL_VEC_INLINE void StreamVec(std::uint8_t* p, Vec v) noexcept {
  _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
}
OSTREL_VEC_INLINE void StreamFence() noexcept { _mm_sfence(); }

template <class Sym>
OSTREL_VEC_INLINE unsigned EscapeMask(Vec v) noexcept {
  const Vec escape = _mm_set1_epi8(static_cast<char>(0xAA));
  Vec eq;
  if constexpr (sizeof(Sym) == 1) {
    eq = _mm_cmpeq_epi8(v, escape);
  } else if constexpr (sizeof(Sym) == 2) {
    eq = _mm_cmpeq_epi16(v, escape);
  } else if constexpr (sizeof(Sym) == 4) {
    eq = _mm_cmpeq_epi32(v, escape);
  } else {
    // SSE2 compares at most 32 bits at once: a 64-bit symbol matches when
    // both of its halves do.
    eq = _mm_cmpeq_epi32(v, escape);
    eq = _mm_and_si128(eq, _mm_shuffle_epi32(eq, _MM_SHUFFLE(2, 3, 0, 1)));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(eq));
}

// A bit per byte of v, set on the bytes above 7.
[[maybe_unused]] OSTREL_VEC_INLINE unsigned BytesAbove7(Vec v) noexcept {
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(7)), v))) & 0xFFFFu;
}

// Reads exactly one symbol at p.
template <class Sym>
OSTREL_VEC_INLINE Vec Splat(const std::uint8_t* p) noexcept {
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

// SSE2 has no byte shuffle: its 8-bit windows keep the record loop.
constexpr bool kRunThenLiteral = false;
[[maybe_unused]] OSTREL_VEC_INLINE void StoreRunThenLiteral(std::uint8_t*, const std::uint8_t*, std::size_t) noexcept {}

#undef OSTREL_VEC_INLINE

}  // namespace

#include "decode_template.h"

#undef OSTREL_DECODE_TARGET

}  // namespace ostrel::sse2
