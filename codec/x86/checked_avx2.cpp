// Escape search with AVX2: 64 bytes per step, whole symbols compared.
#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "checked_x86.h"
#include "cpu_x86.h"
#include "decode_x86.h"

namespace ostrel::avx2 {
namespace {

#define OSTREL_TARGET_AVX2 __attribute__((target("avx2")))

template <class Sym>
OSTREL_TARGET_AVX2 inline __m256i Equal(__m256i v, __m256i escape) noexcept {
  // Bytes 00 AA AA 00 hold no 16-bit match, because the two AAs fall in different symbols.
  if constexpr (sizeof(Sym) == 2) return _mm256_cmpeq_epi16(v, escape);
  if constexpr (sizeof(Sym) == 4) return _mm256_cmpeq_epi32(v, escape);
  if constexpr (sizeof(Sym) == 8) return _mm256_cmpeq_epi64(v, escape);
}

OSTREL_TARGET_AVX2 inline std::uint64_t Mask(__m256i eq) noexcept {
  // Going through uint32_t keeps a set bit 31 from sign-extending into the upper half, where the
  // second vector's mask goes.
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(eq));
}

// The mask bit of a matching symbol's first byte is set, so the lowest set
// bit is the byte offset of the first escape, a whole number of symbols.
template <class Sym>
OSTREL_TARGET_AVX2 const std::uint8_t* FindEscape(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  // An escape symbol is AA in every byte, so one splat serves all three widths.
  const __m256i escape = _mm256_set1_epi8(static_cast<char>(0xAA));
  while (end - p >= 64) {
    const __m256i a = Equal<Sym>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), escape);
    const __m256i b = Equal<Sym>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), escape);
    const __m256i any = _mm256_or_si256(a, b);
    if (!_mm256_testz_si256(any, any)) {
      // With the first 16-bit match at byte 36, a's mask is 0 and b's has bits 4 and 5, which the
      // shift moves to 36 and 37, giving p + 36. The test above ensures a nonzero mask.
      return p + std::countr_zero(Mask(a) | (Mask(b) << 32));
    }
    p += 64;
  }
  // Fewer than 64 bytes remain, so one 32-byte step is enough and no load passes end.
  if (end - p >= 32) {
    const std::uint64_t mask =
        Mask(Equal<Sym>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), escape));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 32;
  }
  // The last 0 to 31 bytes go to the scalar search, whose result also stands when no vector
  // matched.
  return checked::FindEscapeScalar<Sym>(p, end);
}

OSTREL_TARGET_AVX2 const std::uint8_t* Find16(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  return FindEscape<std::uint16_t>(p, end);
}
OSTREL_TARGET_AVX2 const std::uint8_t* Find32(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  return FindEscape<std::uint32_t>(p, end);
}
OSTREL_TARGET_AVX2 const std::uint8_t* Find64(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  return FindEscape<std::uint64_t>(p, end);
}

// HasAvx2 also requires PCLMULQDQ, which the DecodePrefix functions in this table are built with.
bool Supported() { return x86::HasAvx2(); }

constexpr EscapeSearch kSearch = {"avx2",          Supported,     Find16,        Find32,       Find64,
                                   DecodePrefix8, DecodePrefix16, DecodePrefix32, DecodePrefix64};

}  // namespace
}  // namespace ostrel::avx2

namespace ostrel {
const EscapeSearch& Avx2EscapeSearch() noexcept { return avx2::kSearch; }
}  // namespace ostrel
