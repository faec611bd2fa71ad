// The escape-byte loop for 8-bit streams whose records are all runs of one
// to three escape bytes (AA 00 AA, AA 01 AA, AA 02 AA), as escape-heavy byte
// data has them: the encoder writes a run of the escape byte as a record
// whatever its length, and other runs only from four bytes on. Included by
// decode_template.h inside its namespace where the target has a byte
// shuffle and 32-byte vectors, after the record-list loop (it uses
// DenseRecordStarts and kBitCounts); no include guard for the same reason.
//
// Such a record has no more bytes than it stands for: AA c AA gives c + 1
// escape bytes from its three, and with its count byte read as one more
// escape byte, the record is its own output with the escape and the count
// left out where c is 0, the escape left out where c is 1, nothing left out
// where c is 2. So the loop expands no record: per window it finds the
// record starts with bit operations, checks that every record is such a
// run, sets the count bytes to the escape byte in registers, and stores the
// bytes it keeps packed together, eight stream bytes at a time with a
// shuffle from a table of the 256 byte masks. Every window costs the same
// whatever its records, with no branch that depends on where they lie; the
// windows follow one another at a fixed stride, and a record that starts in
// a window's last two bytes leaves its count or value to the next.
//
// Each window stores at most its own 64 bytes from its write position on,
// and up to 8 past the bytes it keeps, which later stores cover; the loop
// stops at a window with no record or with any other record, and returns at
// an item boundary with all output before it complete.

// Windows with this many escapes or more try the loop: two records.
constexpr std::size_t kEscapeBytesEntry = 4;

// The byte offsets of the set bits of each 8-bit mask, in ascending order and
// raised by `first`, then the index of a zero byte: the control that packs
// the kept bytes among 8 of a 16-byte vector to the front.
constexpr std::array<std::array<std::uint8_t, 8>, 256> KeepControls(std::uint8_t first) noexcept {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (std::size_t v = 0; v < 256; ++v) {
    std::size_t n = 0;
    for (std::size_t bit = 0; bit < 8; ++bit) {
      if ((v >> bit) & 1) table[v][n++] = static_cast<std::uint8_t>(first + bit);
    }
    for (; n < 8; ++n) table[v][n] = 0x80;
  }
  return table;
}
alignas(64) constexpr std::array<std::array<std::uint8_t, 8>, 256> kKeepLow = KeepControls(0);
alignas(64) constexpr std::array<std::array<std::uint8_t, 8>, 256> kKeepHigh = KeepControls(8);

// Stores the bytes of v whose bits are set in the low 16 of `keep`, packed
// together from out on, and returns the position after them; up to 8 bytes
// past them are stored too.
OSTREL_DECODE_INLINE std::uint8_t* StoreKept16(__m128i v, std::uint32_t keep, std::uint8_t* out) noexcept {
  const std::uint32_t low = keep & 0xFF;
  const std::uint32_t high = (keep >> 8) & 0xFF;
  const __m128i lowControl = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kKeepLow[low].data()));
  const __m128i highControl = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kKeepHigh[high].data()));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, lowControl));
  out += kBitCounts[low];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, highControl));
  return out + kBitCounts[high];
}

// All ones in each byte of a 32-byte vector whose bit is set in `bits`.
OSTREL_DECODE_INLINE __m256i BitsToBytes(std::uint32_t bits) noexcept {
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(static_cast<int>(bits)),
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i select = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, select), select);
}

// A bit per byte of the window at in, set where its byte is at most `most`;
// bit kWindow - 1 is that of the byte after the window instead, and the bits
// shifted one down, so that a record start's bit tells of its count.
OSTREL_DECODE_INLINE WindowMask CountsUpTo(const Vec* window, const std::uint8_t* in, std::uint8_t most) noexcept {
  WindowMask bits = 0;
  for (std::size_t i = 0; i < kVecsPerWindow; ++i) {
    const Vec over = _mm256_subs_epu8(window[i], SplatByte(most));
    bits |= static_cast<WindowMask>(ByteMask(SymEq<std::uint8_t>(over, SplatByte(0)))) << (i * kVecBytes);
  }
  const bool last = in[kWindow] <= most;
  return (bits >> 1) | (static_cast<WindowMask>(last) << (kWindow - 1));
}

// What the loop needs of a window: its bytes to delete, and the count bytes
// in it to read as escape bytes.
struct EscapeBytesWindow {
  WindowMask keep;
  WindowMask counts;
};

// The window at in (its vectors `window`, its escapes `escapes`), with the
// cover and the counts that a record of the window before leaves in its first
// bytes. Returns false unless the window has a record and every record is a
// run of at most kEscapeBytesCount + 1 escape bytes; *starts then holds its
// record starts.
OSTREL_DECODE_INLINE bool EscapeBytesOnly(const Vec* window, const std::uint8_t* in, WindowMask escapes,
                                          WindowMask covered, WindowMask carriedCount, WindowMask carriedDelete,
                                          WindowMask* starts, EscapeBytesWindow* w) noexcept {
  const WindowMask s = DenseRecordStarts(escapes, covered);
  *starts = s;
  if (s == 0) return false;
  const WindowMask small = CountsUpTo(window, in, kEscapeBytesCount);
  // The value of each record two bytes on is the escape byte; those of the
  // last two bytes' records lie after the window.
  const WindowMask beyond = s >> (kWindow - 2);
  const bool valuesBeyond =
      ((beyond & 1) == 0 || in[kWindow] == 0xAA) && ((beyond & 2) == 0 || in[kWindow + 1] == 0xAA);
  if ((s & ~small) != 0 || ((s << 2) & ~escapes) != 0 || !valuesBeyond) return false;
  const WindowMask zero = CountsUpTo(window, in, 0);
  const WindowMask atMostOne = CountsUpTo(window, in, 1);
  w->keep = ~((s & atMostOne) | ((s & zero) << 1) | carriedDelete);
  w->counts = (s << 1) | carriedCount;
  return true;
}

// The escape-byte loop, from the window at c.in, whose escapes are `escapes`
// and whose bytes may be stored at c.out already; declined at once (*declined
// set, nothing stored) unless the window suits it (EscapeBytesOnly). Runs
// windows while they start at or before lastWindow and fewer than `budget`
// bytes lie between outBase and the write position, as DecodeWindows, and
// returns at an item boundary with all output before it complete.
template <bool kStaged>
OSTREL_TARGET __attribute__((noinline)) Cursor DecodeEscapeBytes(Cursor c, WindowMask escapes,
                                                                const std::uint8_t* lastWindow,
                                                                const std::uint8_t* outBase, std::size_t budget,
                                                                Stage* st, bool* declined) noexcept {
  static_assert(kVecBytes == 32);
  const std::uint8_t* in = c.in;
  std::uint8_t* out = c.out;
  Vec window[kVecsPerWindow];
  for (std::size_t i = 0; i < kVecsPerWindow; ++i) window[i] = LoadVec(in + i * kVecBytes);
  WindowMask starts = 0;
  EscapeBytesWindow w{};
  *declined = !EscapeBytesOnly(window, in, escapes, 0, 0, 0, &starts, &w);
  if (*declined) return c;
  Stage stage{};
  if constexpr (kStaged) stage = *st;
  // What a record that starts in the window's last two bytes leaves to the
  // next: its count byte (if it starts in the last byte), to be read as an
  // escape byte or deleted; and the bytes it covers there.
  WindowMask carriedCount = 0;
  WindowMask carriedDelete = 0;
  WindowMask covered = 0;
  const Vec escape = EscapeVec();
  for (;;) {
    for (std::size_t i = 0; i < kVecsPerWindow; ++i) {
      const auto counts = static_cast<std::uint32_t>(w.counts >> (i * kVecBytes));
      const auto keep = static_cast<std::uint32_t>(w.keep >> (i * kVecBytes));
      const __m256i bytes = _mm256_blendv_epi8(window[i], escape, BitsToBytes(counts));
      out = StoreKept16(_mm256_castsi256_si128(bytes), keep, out);
      out = StoreKept16(_mm256_extracti128_si256(bytes, 1), keep >> 16, out);
    }
    const WindowMask top = starts >> (kWindow - 1);
    carriedCount = top;
    carriedDelete = top & static_cast<WindowMask>(in[kWindow] == 0);
    covered = CarriedCover(starts);
    in += kWindow;
    if constexpr (kStaged) FlushBehind(stage, out);
    if (in > lastWindow || static_cast<std::size_t>(out - outBase) >= budget) break;
    for (std::size_t i = 0; i < kVecsPerWindow; ++i) window[i] = LoadVec(in + i * kVecBytes);
    WindowMask found = 0;
    for (std::size_t i = 0; i < kVecsPerWindow; ++i) {
      found |= static_cast<WindowMask>(EscapeMask<std::uint8_t>(window[i])) << (i * kVecBytes);
    }
    if (!EscapeBytesOnly(window, in, found, covered, carriedCount, carriedDelete, &starts, &w)) break;
  }
  if constexpr (kStaged) *st = stage;
  // A record that started in the last two bytes of the window before is
  // finished here: what it covers of this window is its value, an escape
  // byte, and, where it started in the last byte, its count, which gives
  // one more unless it is 0.
  if (covered != 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_set1_epi8(static_cast<char>(0xAA)));
    if (carriedCount != 0) {
      in += 2;
      out += carriedDelete != 0 ? 1 : 2;
    } else {
      in += 1;
      out += 1;
    }
  }
  return {in, out};
}
