// The records of an 8-bit window of short items, expanded with one shuffled
// store each and no branch but the loop's. Included by decode_template.h
// inside its namespace, before the byte-window loop that uses it; no include
// guard for the same reason.
//
// A window qualifies when every record starting in it stands for at most 8
// bytes and every literal stretch between two of its records is at most 8
// bytes long, so that each record's run and the literal bytes after it fit
// the 16 bytes of one StoreRunThenLiteral. The record loop of
// DecodeByteWindows checks that per record, with a branch and the step
// arithmetic; here a handful of bit operations check it for the window, and
// each record's output position is its stream offset moved by what the
// records before have added (count + 1 bytes of output for 3 of stream).
// The loop takes about half the instructions of the checking one, and the
// windows that fail the check (a longer run or stretch) keep that one.

constexpr std::size_t kShortRunCount = 7;
constexpr std::size_t kShortStretch = kShort - kShortRunCount - 1;

// Bits from the lowest set bit of m to the highest, both included (m != 0).
OSTREL_DECODE_INLINE WindowMask SpanOfBits(WindowMask m) noexcept {
  const WindowMask low = m & (0 - m);
  unsigned top;
  if constexpr (sizeof(WindowMask) == 8) {
    top = 63u - static_cast<unsigned>(__builtin_clzll(m));
  } else {
    top = 31u - static_cast<unsigned>(__builtin_clz(m));
  }
  // For the top bit the shift gives zero, and the difference wraps to all
  // bits from `low` up.
  return static_cast<WindowMask>(static_cast<WindowMask>(WindowMask{2} << top) - low);
}

// True when consecutive starts in the mask lie at most kShortStretch + 3
// bits apart: no literal stretch between two records is longer.
OSTREL_DECODE_INLINE bool StretchesShort(WindowMask starts) noexcept {
  static_assert(kShortStretch + 3 == 11);
  // Each start smeared over the 11 bits from it up, so that the next start
  // may lie 11 bits on and no further.
  WindowMask s = starts | (starts << 1);
  s |= s << 2;
  s |= (s << 4) | (s << 7);
  return (SpanOfBits(starts) & ~s) == 0;
}

// A bit per byte of v, set on the bytes above kShortRunCount.
OSTREL_DECODE_INLINE std::uint32_t BytesAbove7(Vec v) noexcept {
  static_assert(kShortRunCount == 7);
  return ~ByteMask(SymEq<std::uint8_t>(And(v, SplatByte(0xF8)), SplatByte(0)));
}

// True when the window at p and its records at the bits of `starts` (at
// least two) qualify. The counts are read one byte on from the window, so
// that bit i stands for the count of a record at i, the last one's in the
// byte after the window included.
OSTREL_DECODE_INLINE bool ShortStepsOnly(const std::uint8_t* p, WindowMask starts) noexcept {
  if (!StretchesShort(starts)) return false;
  WindowMask big = 0;
  for (std::size_t i = 0; i < kVecsPerWindow; ++i) {
    big |= static_cast<WindowMask>(BytesAbove7(LoadVec(p + 1 + i * kVecBytes))) << (i * kVecBytes);
  }
  return (big & starts) == 0;
}

// LowestBit as a word, for the record loop: the builtin's int result costs
// a sign extension, and its zero test guard a register clear, in every
// record. tzcnt runs as bsf on processors without it; m is never zero.
OSTREL_DECODE_INLINE std::size_t LowestBitWord(WindowMask m) noexcept {
  std::size_t r;
  __asm__("tzcnt %1, %0" : "=r"(r) : "r"(static_cast<std::size_t>(m)) : "cc");
  return r;
}

// Expands the records at the bits of `starts` of a qualifying window at p.
// `out` is the output position of window offset `from`, at or before the
// first record. Returns the output position of the last record and sets
// *last and *lastCount to its window offset and count.
OSTREL_DECODE_INLINE std::uint8_t* ExpandShortSteps(const std::uint8_t* p, WindowMask starts, std::uint8_t* out,
                                                    std::size_t from, std::size_t* last,
                                                    std::size_t* lastCount) noexcept {
  // The distance from a record's stream address to its output address with
  // the records so far; integer arithmetic, as the output may lie before
  // the stream.
  std::uintptr_t delta = reinterpret_cast<std::uintptr_t>(out) - from - reinterpret_cast<std::uintptr_t>(p);
  const std::uint8_t* rec;
  std::size_t count;
  // Byte j of the store: the value (index 0) while j <= count, else the
  // byte count + 1 places earlier in the output, j - count; as
  // kRunThenLiteralControls has it, but made from the count in registers:
  // 32-bit hosts have no register left in this loop for the table's
  // address, and kept the loop's variables on the stack with it.
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (;;) {
    rec = p + LowestBitWord(starts);
    starts &= starts - 1;
    count = rec[1];
    const __m128i control = _mm_subs_epu8(index, _mm_set1_epi8(static_cast<char>(count)));
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(reinterpret_cast<std::uintptr_t>(rec) + delta),
                     _mm_shuffle_epi8(bytes, control));
    if (starts == 0) break;
    delta += count - 2;
  }
  *last = static_cast<std::size_t>(rec - p);
  *lastCount = count;
  return reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(rec) + delta);
}
