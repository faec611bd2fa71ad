// The escape-byte loop for 8-bit streams whose records are all runs of one
// to three escape bytes (AA 00 AA, AA 01 AA, AA 02 AA), as escape-heavy byte
// data has them: the encoder writes a run of the escape byte as a record
// whatever its length, and other runs only from four bytes on. Included by
// decode_template.h inside its namespace where the target has a byte
// shuffle and 32-byte vectors, after the record-list loop (it uses
// CarriedCover, BitOffsets and kBitOffsets); no include guard for the same
// reason.
//
// Such a record has no more bytes than it stands for: AA c AA gives c + 1
// escape bytes from its three. Left out are its count byte where c is 0 or 1
// and, where c is 0, its escape too; where c is 2 its count byte is read as
// one more escape byte. So the loop expands no record: per window it finds
// the record starts with bit operations, checks that every record is such a
// run, and stores the bytes it keeps packed together, eight stream bytes at
// a time with a shuffle from a table of the 256 byte masks. In a window of
// such records the escapes come in pairs, a record's start and its value
// two bytes on, with no escape between (the count is not one): the starts
// are the first, third, fifth ... escape, the escapes below which an even
// number of escapes lie, found by a prefix parity of the escape mask with
// no branch. Where every start so found is such a run, they are the
// window's record starts; where one is not, the window leaves the loop,
// as it would with the starts found escape by escape. Every window
// costs the same whatever its records, with no branch that depends on where
// they lie but one for windows with a run of three or more (about one in
// ten); the windows follow one another at a fixed stride, and a record that
// starts in a window's last two bytes leaves its count or value to the next.
// Longer runs of the escape byte (AA c AA, c from 3 to 254, 0.2 % of the
// records of escape-heavy data, in about one window in 80) are taken on
// that branch too rather than ending the loop: the count byte read as an
// escape byte, as for a run of three, and the c - 2 escape bytes more
// stored after the run's first, between two packings of the window.
//
// Each window stores at most its own 64 bytes and the bytes its longer runs
// add from its write position on (at most kWindowOutput), and up to 31 past
// the bytes it gives, which later stores cover; the loop stops at a window
// with no record or with any other record, and returns at an item boundary
// with all output before it complete.

// Windows with this many escapes or more try the loop: two records, three
// in the 32-byte windows of 32-bit hosts, where the tiled photograph at
// width 8 entered and left it often enough at two to decode 5 to 10 %
// slower in the caches.
constexpr std::size_t kEscapeBytesEntry = kWindow == 64 ? 4 : 6;

// The shuffle controls that pack the kept bytes among 8 of a 16-byte vector
// to the front, per 8-bit mask of the kept bytes: the low 8 (kBitOffsets)
// and the high 8. The bytes stored after the kept ones are of no account.
alignas(64) constexpr std::array<std::array<std::uint8_t, 8>, 256> kKeepHigh = BitOffsets(8);

// All ones in each byte of a 32-byte vector whose bit is set in `bits`.
OSTREL_DECODE_INLINE __m256i BitsToBytes(std::uint32_t bits) noexcept {
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(static_cast<int>(bits)),
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i select = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, select), select);
}

// What the loop tests of a window, a bit per byte: its escapes; the record
// starts that it takes at once (the byte after is a count of 0 or 1, the
// byte after that an escape); and, for a start, whether its count is 0. The
// bits of a window's last bytes come from the bytes after it, read by the
// same unaligned loads one and two bytes on.
struct EscapeBytesMasks {
  WindowMask escapes;
  WindowMask fits;
  WindowMask zero;
};

OSTREL_DECODE_INLINE EscapeBytesMasks EscapeBytesTests(const std::uint8_t* in, Vec* bytes) noexcept {
  EscapeBytesMasks m{0, 0, 0};
  for (std::size_t i = 0; i < kVecsPerWindow; ++i) {
    const Vec v = LoadVec(in + i * kVecBytes);
    const Vec count = LoadVec(in + i * kVecBytes + 1);
    const Vec value = LoadVec(in + i * kVecBytes + 2);
    bytes[i] = v;
    const std::size_t shift = i * kVecBytes;
    const Vec small = SymEq<std::uint8_t>(_mm256_subs_epu8(count, SplatByte(1)), SplatByte(0));
    m.escapes |= static_cast<WindowMask>(EscapeMask<std::uint8_t>(v)) << shift;
    m.fits |= static_cast<WindowMask>(ByteMask(And(small, SymEq<std::uint8_t>(value, EscapeVec())))) << shift;
    m.zero |= static_cast<WindowMask>(ByteMask(SymEq<std::uint8_t>(count, SplatByte(0)))) << shift;
  }
  return m;
}

// The tests of the windows that also hold a longer run (a count of 2 or
// more), about one in ten: the starts of a count of at most
// kEscapeBytesCount followed by an escape; those of any run of the escape
// byte that the window loop expands inline (a count under the full one)
// whose count byte is no escape, so that the escapes still pair; and those
// of a count of 2 or more.
struct EscapeBytesRuns {
  WindowMask fits;
  WindowMask runs;
  WindowMask wide;
};

OSTREL_DECODE_INLINE EscapeBytesRuns EscapeBytesRunTests(const std::uint8_t* in) noexcept {
  static_assert(kEscapeBytesCount == 2, "the counts the loop packs are 0, 1 and 2");
  EscapeBytesRuns t{0, 0, 0};
  for (std::size_t i = 0; i < kVecsPerWindow; ++i) {
    const Vec count = LoadVec(in + i * kVecBytes + 1);
    const Vec value = SymEq<std::uint8_t>(LoadVec(in + i * kVecBytes + 2), EscapeVec());
    const std::size_t shift = i * kVecBytes;
    const Vec small = SymEq<std::uint8_t>(_mm256_subs_epu8(count, SplatByte(kEscapeBytesCount)), SplatByte(0));
    const Vec odd =
        _mm256_or_si256(SymEq<std::uint8_t>(count, SplatByte(0xFF)), SymEq<std::uint8_t>(count, EscapeVec()));
    t.fits |= static_cast<WindowMask>(ByteMask(And(small, value))) << shift;
    t.runs |= static_cast<WindowMask>(ByteMask(_mm256_andnot_si256(odd, value))) << shift;
    t.wide |= static_cast<WindowMask>(static_cast<std::uint32_t>(
                  ~ByteMask(SymEq<std::uint8_t>(_mm256_subs_epu8(count, SplatByte(1)), SplatByte(0)))))
              << shift;
  }
  return t;
}

// A bit per bit of x: the parity of x's bits up to and including it. Set on
// an escape of the window's mask where that escape is the first, third,
// fifth ... of the mask: a record start, where all of them are runs of the
// escape byte.
// It is the low half of the carry-less product of x and all ones: one
// multiply in place of six shifts and exclusive ors.
OSTREL_DECODE_INLINE WindowMask PrefixParity(WindowMask x) noexcept {
  const __m128i ones = _mm_set1_epi8(-1);
#if defined(__x86_64__)
  static_assert(sizeof(WindowMask) == 8);
  const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(x));
  return static_cast<WindowMask>(_mm_cvtsi128_si64(_mm_clmulepi64_si128(v, ones, 0)));
#else
  static_assert(sizeof(WindowMask) == 4);
  const __m128i v = _mm_cvtsi32_si128(static_cast<int>(x));
  return static_cast<WindowMask>(static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_clmulepi64_si128(v, ones, 0))));
#endif
}

// Stores the bytes of the window whose bits are set in `keep`, packed
// together from out on, and returns the position after them; up to 8 bytes
// past them are stored too. The write position moves by a popcount of each
// mask byte, not by a table of them: the table's address took one more of
// the 32-bit host's few registers, and its loop spilled more to the stack.
OSTREL_DECODE_INLINE std::uint8_t* StoreKeptWindow(const Vec* bytes, WindowMask keep, std::uint8_t* out) noexcept {
  for (std::size_t i = 0; i < kVecsPerWindow; ++i) {
    const __m128i halves[2] = {_mm256_castsi256_si128(bytes[i]), _mm256_extracti128_si256(bytes[i], 1)};
    for (std::size_t h = 0; h < 2; ++h) {
      const auto low = static_cast<std::size_t>((keep >> (32 * i + 16 * h)) & 0xFF);
      const auto high = static_cast<std::size_t>((keep >> (32 * i + 16 * h + 8)) & 0xFF);
      const __m128i lowControl = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kBitOffsets[low].data()));
      const __m128i highControl = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kKeepHigh[high].data()));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(halves[h], lowControl));
      out += __builtin_popcount(static_cast<unsigned>(low));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(halves[h], highControl));
      out += __builtin_popcount(static_cast<unsigned>(high));
    }
  }
  return out;
}

// The escape-byte loop, from the window at c.in, whose bytes may be stored at
// c.out already; declined at once (*declined set, nothing stored) unless its
// first window suits it. Runs windows while they start at or before
// lastWindow and fewer than `budget` bytes lie between outBase and the write
// position, as DecodeWindows, and returns at an item boundary with all output
// before it complete.
//
// A window suits it when it has a record and every record is a run of the
// escape byte under the full count whose count byte is no escape. Its bytes
// then give the output with, for each record of count 0 or 1, its count
// byte left out, for count 0 also its escape, for a count c of 2 or more its
// count byte read as an escape byte, and from 3 on c - 2 escape bytes more.
template <bool kStaged>
OSTREL_TARGET __attribute__((noinline)) Cursor DecodeEscapeBytes(Cursor c, const std::uint8_t* lastWindow,
                                                                const std::uint8_t* outBase, std::size_t budget,
                                                                Stage* st, bool* declined) noexcept {
  static_assert(kVecBytes == 32);
  const std::uint8_t* in = c.in;
  std::uint8_t* out = c.out;
  // What a record that starts in the window's last two bytes leaves to the
  // next: the bytes it covers there; all ones in `pending`, the parity of
  // the escapes before the next window, so that its value, the next
  // window's first escape, is not read as a start; and, where it starts in
  // the last byte, its count byte, left out or (count 2) read as an escape
  // byte. The parity of a window is that of its escapes turned by
  // `pending`, so that only one step lies between windows.
  WindowMask covered = 0;
  WindowMask pending = 0;
  WindowMask carriedDelete = 0;
  WindowMask carriedTwo = 0;
  Stage stage{};
  if constexpr (kStaged) stage = *st;
  for (;;) {
    Vec bytes[kVecsPerWindow];
    const EscapeBytesMasks m = EscapeBytesTests(in, bytes);
    const WindowMask parity = PrefixParity(m.escapes) ^ pending;
    const WindowMask starts = m.escapes & parity;
    if (starts == 0) break;
    WindowMask two = 0;
    WindowMask longer = 0;
    if (((starts & ~m.fits) | carriedTwo) != 0) [[unlikely]] {
      // A start whose count is not 0 or 1, or the count of 2 or more of a
      // record that started in the window before: every start must be a
      // run of the escape byte, and the count byte of each run of three or
      // more is stored as an escape byte; a run of four or more gets the
      // rest of its bytes after its first.
      const EscapeBytesRuns t = EscapeBytesRunTests(in);
      if ((starts & ~t.runs) != 0) break;
      two = starts & t.wide;
      longer = starts & ~t.fits;
      const WindowMask counts = (two << 1) | carriedTwo;
      for (std::size_t i = 0; i < kVecsPerWindow; ++i) {
        bytes[i] = _mm256_blendv_epi8(bytes[i], EscapeVec(),
                                      BitsToBytes(static_cast<std::uint32_t>(counts >> (i * kVecBytes))));
      }
    }
    const WindowMask atMostOne = starts & ~two;
    WindowMask keep = ~((atMostOne << 1) | (starts & m.zero) | carriedDelete);
    while (longer != 0) [[unlikely]] {
      // The bytes up to the run's first, the c - 2 escape bytes that its
      // three do not give, then the rest of the window.
      const unsigned at = LowestBit(longer);
      longer &= longer - 1;
      const WindowMask upTo = (WindowMask{2} << at) - 1;
      out = StoreKeptWindow(bytes, keep & upTo, out);
      keep &= ~upTo;
      const std::size_t extra = std::size_t{in[at + 1]} - 2;
      for (std::size_t k = 0; k < extra; k += kVecBytes) StoreVec(out + k, EscapeVec());
      out += extra;
    }
    out = StoreKeptWindow(bytes, keep, out);
    carriedDelete = atMostOne >> (kWindow - 1);
    carriedTwo = two >> (kWindow - 1);
    covered = CarriedCover(starts);
    pending = static_cast<WindowMask>(static_cast<std::make_signed_t<WindowMask>>(parity) >> (kWindow - 1));
    in += kWindow;
    if constexpr (kStaged) FlushBehind(stage, out);
    if (in > lastWindow || static_cast<std::size_t>(out - outBase) >= budget) break;
  }
  *declined = in == c.in;
  if (*declined) return c;
  if constexpr (kStaged) *st = stage;
  // A record that started in the last two bytes of the window before is
  // finished here: what it covers of this window gives one escape byte, its
  // value, and one more where it started in the last byte with the count 2.
  if (covered != 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_set1_epi8(static_cast<char>(0xAA)));
    in += (covered & 2) != 0 ? 2 : 1;
    out += 1 + carriedTwo;
  }
  return {in, out};
}
