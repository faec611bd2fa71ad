// Run decoders for processors with AVX2: 32-byte vectors.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../byte_order.h"
#include "../ostrel_codec.h"
#include "../runs_format.h"
#include "decode_x86.h"

namespace ostrel::avx2 {
namespace {

#define OSTREL_DECODE_TARGET __attribute__((target("avx2")))
#define OSTREL_VEC_INLINE OSTREL_DECODE_TARGET inline __attribute__((always_inline))

using Vec = __m256i;
constexpr std::size_t kVecBytes = 32;

OSTREL_VEC_INLINE Vec LoadVec(const std::uint8_t* p) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
OSTREL_VEC_INLINE void StoreVec(std::uint8_t* p, Vec v) noexcept {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// Stores and copies of 16 bytes: on AMD Zen 3 a 32-byte store at an odd
// address takes about twice as long as a 16-byte one, and runs and literal
// stretches of 16 bytes or less are the most common.
OSTREL_VEC_INLINE void StoreShort(std::uint8_t* p, Vec v) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
}
OSTREL_VEC_INLINE void CopyShort(const std::uint8_t* in, std::uint8_t* out) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
}
OSTREL_VEC_INLINE void StreamVec(std::uint8_t* p, Vec v) noexcept {
  _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
}
OSTREL_VEC_INLINE void StreamFence() noexcept { _mm_sfence(); }

template <class Sym>
OSTREL_VEC_INLINE unsigned EscapeMask(Vec v) noexcept {
  const Vec escape = _mm256_set1_epi8(static_cast<char>(0xAA));
  Vec eq;
  if constexpr (sizeof(Sym) == 1) {
    eq = _mm256_cmpeq_epi8(v, escape);
  } else if constexpr (sizeof(Sym) == 2) {
    eq = _mm256_cmpeq_epi16(v, escape);
  } else if constexpr (sizeof(Sym) == 4) {
    eq = _mm256_cmpeq_epi32(v, escape);
  } else {
    eq = _mm256_cmpeq_epi64(v, escape);
  }
  return static_cast<unsigned>(_mm256_movemask_epi8(eq));
}

// A bit per byte of v, set on the bytes above 7.
OSTREL_VEC_INLINE unsigned BytesAbove7(Vec v) noexcept {
  return ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(7)), v)));
}

// Reads exactly one symbol at p.
template <class Sym>
OSTREL_VEC_INLINE Vec Splat(const std::uint8_t* p) noexcept {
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

// Shuffle controls for StoreRunThenLiteral, one per count: byte j of the
// stored vector takes the value (index 0) while j < count + 1, and after it
// the byte count + 1 places earlier in the output, which is j - count.
constexpr std::array<std::array<std::uint8_t, 16>, 256> RunThenLiteralControls() noexcept {
  std::array<std::array<std::uint8_t, 16>, 256> table{};
  for (std::size_t count = 0; count < 256; ++count) {
    for (std::size_t j = 0; j < 16; ++j) table[count][j] = static_cast<std::uint8_t>(j <= count ? 0 : j - count);
  }
  return table;
}
alignas(64) constexpr std::array<std::array<std::uint8_t, 16>, 256> kRunThenLiteralControls =
    RunThenLiteralControls();

// Stores 16 bytes at out: count + 1 (at most 16) copies of the byte at value,
// then the bytes that follow value. The 16 bytes from value are read.
constexpr bool kRunThenLiteral = true;
OSTREL_VEC_INLINE void StoreRunThenLiteral(std::uint8_t* out, const std::uint8_t* value, std::size_t count) noexcept {
  const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value));
  const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(kRunThenLiteralControls[count].data()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(from, control));
}

#undef OSTREL_VEC_INLINE

}  // namespace

#include "decode_template.h"

#undef OSTREL_DECODE_TARGET

}  // namespace ostrel::avx2
