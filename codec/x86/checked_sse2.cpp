// Escape search with SSE2: 32 bytes per step, whole symbols compared.
#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "checked_x86.h"
#include "cpu_x86.h"
#include "decode_x86.h"

namespace ostrel::sse2 {
namespace {

#define OSTREL_TARGET_SSE2 __attribute__((target("sse2")))

// Lanes of `eq` that are all ones, as one mask bit per byte.
OSTREL_TARGET_SSE2 inline unsigned Mask(__m128i eq) noexcept {
  return static_cast<unsigned>(_mm_movemask_epi8(eq));
}

// SSE2 has no 64-bit compare: a symbol matches when both its 32-bit halves do.
OSTREL_TARGET_SSE2 inline __m128i Equal64(__m128i v, __m128i escape) noexcept {
  const __m128i eq = _mm_cmpeq_epi32(v, escape);
  return _mm_and_si128(eq, _mm_shuffle_epi32(eq, _MM_SHUFFLE(2, 3, 0, 1)));
}

template <class Sym>
OSTREL_TARGET_SSE2 inline __m128i Equal(__m128i v, __m128i escape) noexcept {
  if constexpr (sizeof(Sym) == 2) return _mm_cmpeq_epi16(v, escape);
  if constexpr (sizeof(Sym) == 4) return _mm_cmpeq_epi32(v, escape);
  if constexpr (sizeof(Sym) == 8) return Equal64(v, escape);
}

// The mask bit of a matching symbol's first byte is set, so the lowest set
// bit is the byte offset of the first escape, a whole number of symbols.
template <class Sym>
OSTREL_TARGET_SSE2 const std::uint8_t* FindEscape(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const __m128i escape = _mm_set1_epi8(static_cast<char>(0xAA));
  while (end - p >= 32) {
    const __m128i a = Equal<Sym>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), escape);
    const __m128i b = Equal<Sym>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), escape);
    const unsigned mask = Mask(a) | (Mask(b) << 16);
    if (mask != 0) return p + std::countr_zero(mask);
    p += 32;
  }
  return checked::FindEscapeScalar<Sym>(p, end);
}

OSTREL_TARGET_SSE2 const std::uint8_t* Find16(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  return FindEscape<std::uint16_t>(p, end);
}
OSTREL_TARGET_SSE2 const std::uint8_t* Find32(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  return FindEscape<std::uint32_t>(p, end);
}
OSTREL_TARGET_SSE2 const std::uint8_t* Find64(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  return FindEscape<std::uint64_t>(p, end);
}

bool Supported() { return x86::HasSse2(); }

constexpr EscapeSearch kSearch = {"sse2",          Supported,     Find16,        Find32,       Find64,
                                   DecodePrefix8, DecodePrefix16, DecodePrefix32, DecodePrefix64};

}  // namespace
}  // namespace ostrel::sse2

namespace ostrel {
const EscapeSearch& Sse2EscapeSearch() noexcept { return sse2::kSearch; }
}  // namespace ostrel
