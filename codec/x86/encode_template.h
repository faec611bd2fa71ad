// The vector run encoder, written once and compiled once per instruction set.
//
// A template, not an ordinary header: encode_<set>.cpp includes it inside an
// unnamed namespace within ostrel::<set>, and its entry points, which call
// EncodeRunsVec<Sym>, follow the inclusion. Before it, the includer defines
//   OSTREL_TARGET              the target attribute that every function here carries
//   OSTREL_BYTE_SHUFFLE        (optional) the target has SSSE3 and SSE4.1 on 16-byte
//                              vectors: byte shuffles, blends, palignr, pminub
// includes the vector helpers of its set (vec_<set>.h), of which this body uses
//   Vec, kVecBytes, kFullMask  the vector type, its size in bytes, ByteMask of all ones
//   LoadVec, StoreVec          unaligned load and store
//   And, Or                    bitwise
//   EscapeVec()                every byte 0xAA
//   ByteMask, LaneMask32       the top bit of each byte, of each 32-bit lane
//   SymEq<Sym>(a, b)           all ones in each symbol lane where a and b are equal
//   SplatSym<Sym>(p)           the symbol stored at p in every lane
// and, with OSTREL_BYTE_SHUFFLE, AndNot, SplatByte, ByteGreater and Select;
// and includes <array>, <bit>, <cstring>, <limits>, <type_traits>,
// ../runs_format.h and ../runs_generic.h. Every inclusion makes functions of
// its own, with internal linkage, built for its instruction set alone. The
// macro this file defines is undefined at its end; the includer undefines
// its own after its entry points.
//
// Algorithm: the input is taken a block (one or two vectors) at a time
// (EncodeRunsVec). Vector compares of the block with itself one, two and
// three symbols on give, as bit masks, the symbols that start a run (unlike
// the one before; the block's first is taken as one) and the stops: symbols
// that are the escape or begin four equal symbols. A run becomes a record
// exactly when its first symbol is a stop, so every other byte of the block
// is literal: the block is copied with whole-vector stores, and a block with
// no stop is done. Otherwise the records are put over it one by one from the
// masks, each followed by stores of the block's bytes after it (WalkRecords,
// the record walk).
// A literal run of one to three symbols may cross into the next block: cut in
// two, both pieces stay literal. A record run that crosses is carried: this
// block's output stops where it starts, and the next block takes it over as
// its first record, its count raised by the carried symbols. A block that is
// one record run throughout measures the run with vector compares against
// the symbol, up to the largest count, and the next block starts after it
// (PutLongRun); a run stopped by the largest count goes on as a new run,
// measured the same way (ContinueFullCountRun).
// With byte shuffles, more steps take 8-bit blocks that are common in byte
// data: a block with at most one lone escape, written without a branch
// (PutLoneEscapeBlock, the lone-escape block), a block of short runs
// without escapes, written as packed 16-byte windows (PutPackedWindows), and
// a block whose stops are all escapes, as in escape-dense bytes, written a
// group of eight bytes at a time with a shuffle from a table indexed by the
// group's escapes (PutEscapeGroups, the escape-group block). The first two need blocks of two AVX2 vectors; the
// escape-group block is taken in the one-vector blocks of a 32-bit host too,
// where short runs without escapes go window after window instead, each
// window with masks of its own (PutShortRunWindows), and a block with no
// stop starts a loop of literal blocks of its own.
// The last bytes, too few for a block, go through the generic encoder from
// the start of a run, which gives the same bytes as the generic encoder does
// running from the beginning.
// Four-byte symbols go a record at a time instead (EncodeRunsByRecord): their
// records in real data (flat spans of pixels) run on across several blocks.

// The steps of the encoder are always inlined: each was written in line
// once, and a call in the block loop would cost more than the step.
#define OSTREL_ENCODE_STEP OSTREL_TARGET inline __attribute__((always_inline))

// The 8-bit steps that pack bytes with shuffles, and the branch-free block
// with one lone escape, which uses byte blends, exist only with shuffles.
#ifdef OSTREL_BYTE_SHUFFLE
constexpr bool kBytePack = true;
#else
constexpr bool kBytePack = false;
#endif

// The bytes that one record can cover, or 0 when no input that fits in memory
// is that long: 64-bit symbols, and 32-bit symbols on a 32-bit host (a buffer
// holds fewer than 2^30 of them there).
template <class Sym>
constexpr std::size_t MaxRunBytes() noexcept {
  if constexpr (std::numeric_limits<Sym>::digits < std::numeric_limits<std::size_t>::digits) {
    return (static_cast<std::size_t>(RunFormat<Sym>::kMaxCount) + 1) * sizeof(Sym);
  } else {
    return 0;
  }
}

// A block is two vectors where its masks, a bit per byte, fit a machine
// word, else one: 64-bit arithmetic on a 32-bit host costs more than the
// wider block saves.
constexpr std::size_t kBlockBytes =
    2 * kVecBytes <= std::numeric_limits<std::uintptr_t>::digits ? 2 * kVecBytes : kVecBytes;
constexpr std::size_t kVecsPerBlock = kBlockBytes / kVecBytes;
using BlockMask = std::conditional_t<(kBlockBytes > 32), std::uint64_t, std::uint32_t>;
constexpr unsigned kMaskBits = std::numeric_limits<BlockMask>::digits;
static_assert(kMaskBits == kBlockBytes);

// The index of the lowest set bit of a mask that is not zero. For 64-bit
// masks with no test for zero, which without BMI1 the compiler makes a
// branch or a conditional move. 32-bit masks (on 32-bit hosts) keep
// std::countr_zero: there the form without the test was the slower one (see
// docs/benchmarks.md for how such choices are measured).
inline std::size_t LowestBit(BlockMask m) noexcept {
  if constexpr (kMaskBits > 32) {
    return static_cast<unsigned>(__builtin_ctzll(m));
  } else {
    return static_cast<std::size_t>(std::countr_zero(m));
  }
}

// Mask bits of the first byte of every symbol.
template <class Sym>
constexpr BlockMask FirstByteBits() noexcept {
  BlockMask bits = 0;
  for (std::size_t k = 0; k < kBlockBytes; k += sizeof(Sym)) bits |= BlockMask{1} << k;
  return bits;
}

// Bytes compared at a time while a run is measured, as two 64-bit masks.
constexpr std::size_t kChunkBytes = 128;
constexpr std::size_t kVecsPerHalf = 64 / kVecBytes;

// The offset of the first symbol in the kChunkBytes from p that differs from
// `value`, or kChunkBytes when none does. One test for the whole chunk: the
// run lengths of real data make a loop that stops at the first differing
// vector mispredict its exit nearly every time.
template <class Sym>
OSTREL_TARGET inline std::size_t FirstDifference(const std::uint8_t* p, Vec value) noexcept {
  std::uint64_t same[2] = {0, 0};
  for (std::size_t half = 0; half < 2; ++half) {
    for (std::size_t k = 0; k < kVecsPerHalf; ++k) {
      const std::uint32_t m = ByteMask(SymEq<Sym>(LoadVec(p + (half * kVecsPerHalf + k) * kVecBytes), value));
      same[half] |= std::uint64_t{m} << (k * kVecBytes);
    }
  }
  const std::uint64_t lo = ~same[0];
  const std::uint64_t hi = ~same[1];
  if ((lo | hi) == 0) return kChunkBytes;
  return lo != 0 ? static_cast<std::size_t>(std::countr_zero(lo)) : 64 + static_cast<std::size_t>(std::countr_zero(hi));
}

// The byte offset where the run of the symbol at `start` (in every lane of
// `value`) ends, at most `limit`, given that the symbols in [start, from)
// already equal it and from <= limit. Reads only bytes in [start, limit).
template <class Sym>
OSTREL_TARGET inline std::size_t RunEnd(const std::uint8_t* src, std::size_t start, std::size_t from,
                                             std::size_t limit, Vec value) noexcept {
  std::size_t j = from;
  while (limit - j >= kChunkBytes) {
    const std::size_t d = FirstDifference<Sym>(src + j, value);
    if (d != kChunkBytes) return j + d;
    j += kChunkBytes;
  }
  if (j == limit) return limit;
  if (limit - start >= kChunkBytes) {
    // One chunk that ends at the limit; where it overlaps bytes already
    // compared, they are equal, so the first difference lies at j or later.
    const std::size_t last = limit - kChunkBytes;
    return last + FirstDifference<Sym>(src + last, value);
  }
  // A run that the end of the input cuts to less than one chunk.
  while (limit - j >= kVecBytes) {
    const std::uint32_t same = ByteMask(SymEq<Sym>(LoadVec(src + j), value));
    if (same != kFullMask) return j + static_cast<std::size_t>(std::countr_one(same));
    j += kVecBytes;
  }
  const Sym v = LoadLE<Sym>(src + start);
  while (j < limit && LoadLE<Sym>(src + j) == v) j += sizeof(Sym);
  return j;
}

// Writes the record for `symbols` copies of value. The 8- and 16-bit forms
// use one store of four or eight bytes, the last of them scratch.
template <class Sym>
OSTREL_TARGET inline std::uint8_t* PutRecord(std::uint8_t* out, Sym value, std::size_t symbols) noexcept {
  using F = RunFormat<Sym>;
  const auto count = static_cast<Sym>(symbols - 1);
  if constexpr (sizeof(Sym) == 1) {
    StoreLE<std::uint32_t>(out, 0xAAu | std::uint32_t{count} << 8 | std::uint32_t{value} << 16);
  } else if constexpr (sizeof(Sym) == 2) {
    StoreLE<std::uint64_t>(out, 0xAAAAu | std::uint64_t{count} << 16 | std::uint64_t{value} << 32);
  } else {
    StoreLE<Sym>(out, F::kEscape);
    StoreLE<Sym>(out + F::kBytes, count);
    StoreLE<Sym>(out + 2 * F::kBytes, value);
  }
  return out + F::kRecordBytes;
}

// The stops of the vector at p (whose bytes are `here`): bits of the
// symbols that are the escape or begin four equal symbols; and in `same`
// the bits of the symbols equal to the next one.
template <class Sym>
OSTREL_TARGET inline std::uint32_t Stops(const std::uint8_t* p, Vec here, Vec escape, std::uint32_t& same) noexcept {
  constexpr std::size_t B = sizeof(Sym);
  const Vec sameAsNext = SymEq<Sym>(here, LoadVec(p + B));
  const Vec fourEqual =
      And(And(sameAsNext, SymEq<Sym>(here, LoadVec(p + 2 * B))), SymEq<Sym>(here, LoadVec(p + 3 * B)));
  same = ByteMask(sameAsNext);
  return ByteMask(Or(SymEq<Sym>(here, escape), fourEqual));
}

// Where a step leaves the input (i) and the output. The steps take the
// positions they start from and return where they leave them, rather than
// changing the loop's variables through references.
struct Position {
  std::size_t i;
  std::uint8_t* out;
};

// One continuation of a run that the largest count stopped at i: the symbols
// from i on that still equal v (in every lane of value), up to `limit`, as a
// run of their own.
template <class Sym>
OSTREL_ENCODE_STEP Position ContinueFullCountRun(const std::uint8_t* src, std::size_t i, std::size_t limit, Vec value,
                                                 Sym v, std::uint8_t* out) noexcept {
  const std::size_t end = RunEnd<Sym>(src, i, i, limit, value);
  if (end != i) out = generic::EmitRun<Sym>(out, v, static_cast<Sym>((end - i) / sizeof(Sym) - 1));
  return {end, out};
}

// Writes the record of the run of v (in every lane of value) that starts at
// runStart and whose bytes before `from` are known to equal it, and returns
// where the run and its record end. The run is measured with vector compares
// up to the largest count; a run the count stops, as in long stretches of
// zeros, goes on from there as new runs, without taking blocks apart.
template <class Sym>
OSTREL_ENCODE_STEP Position PutLongRun(const std::uint8_t* src, std::size_t runStart, std::size_t from,
                                       std::size_t symbolBytes, Vec value, Sym v, std::uint8_t* out) noexcept {
  constexpr std::size_t kMaxRun = MaxRunBytes<Sym>();
  std::size_t limit = symbolBytes;
  if constexpr (kMaxRun != 0) {
    if (symbolBytes - runStart > kMaxRun) limit = runStart + kMaxRun;
  }
  std::size_t i = RunEnd<Sym>(src, runStart, from, limit, value);
  out = PutRecord<Sym>(out, v, (i - runStart) / sizeof(Sym));
  if constexpr (kMaxRun != 0) {
    while (i == limit && symbolBytes - i >= kMaxRun) {
      limit = i + kMaxRun;
      const Position p = ContinueFullCountRun<Sym>(src, i, limit, value, v, out);
      i = p.i;
      out = p.out;
    }
  }
  return {i, out};
}

// For symbols of four bytes, whose records in real data (flat spans of
// pixels) run on across several blocks: the input is taken a record at a
// time, with masks of a bit per symbol. From i, a run start or a point
// inside a literal run, the kChunkBytes at i are compared with themselves
// one symbol on: that mask gives the stops among the first kStopSyms symbols
// (copied out) and where each run ends. The literal bytes before the
// first stop stay as copied; the run at the stop becomes a record, and the
// next step starts where it ends. A step with no stop is literal throughout
// and the next starts after it, cutting a literal run in two where it
// crosses, both pieces literal. No branch depends on where a run ends, and
// the next start follows from the loads through a few scalar operations.
template <class Sym>
OSTREL_TARGET std::size_t EncodeRunsByRecord(const std::uint8_t* src, std::uint8_t* dst,
                                                 std::size_t length) noexcept {
  constexpr std::size_t B = sizeof(Sym);
  constexpr std::size_t kChunkSyms = kChunkBytes / B;
  static_assert(B == 4 && kChunkSyms == 32);
  constexpr std::size_t kLanes = kVecBytes / B;
  // Stops are looked for among the first kStopSyms symbols, whose bytes are
  // copied out: no more than the slack past the record at the stop allows.
  // (A stop begins four equal symbols, so the chunk's mask would show them
  // among all but its last two.)
  constexpr std::size_t kStopSyms = 64 / B;
  static_assert(kStopSyms * B <= 64 && kStopSyms * B % kVecBytes == 0);
  constexpr std::uint32_t kStopBits = (std::uint32_t{1} << kStopSyms) - 1;
  // The chunk and the symbol after it, compared with its last one.
  constexpr std::size_t kReach = kChunkBytes + B;
  const std::size_t symbolBytes = length - length % B;
  std::size_t i = 0;
  std::uint8_t* out = dst;
  if (symbolBytes >= kReach) {
    const Vec escape = EscapeVec();
    const std::size_t last = symbolBytes - kReach;
    while (i <= last) {
      const std::uint8_t* const p = src + i;
      // Bit k: symbol k equals symbol k + 1; symbol k is the escape.
      std::uint32_t same = 0;
      std::uint32_t esc = 0;
      for (std::size_t k = 0; k < kChunkBytes / kVecBytes; ++k) {
        const Vec here = LoadVec(p + k * kVecBytes);
        same |= LaneMask32(SymEq<Sym>(here, LoadVec(p + k * kVecBytes + B))) << (k * kLanes);
        if (k * kVecBytes < kStopSyms * B) {
          StoreVec(out + k * kVecBytes, here);
          esc |= LaneMask32(SymEq<Sym>(here, escape)) << (k * kLanes);
        }
      }
      const std::uint32_t stops = (esc | (same & (same >> 1) & (same >> 2))) & kStopBits;
      if (stops == 0) {
        i += kStopSyms * B;
        out += kStopSyms * B;
        // A literal stretch, as in noise, goes on a block at a time while
        // the block has no stop.
        while (i <= last) {
          std::uint32_t blockStops = 0;
          for (std::size_t k = 0; k < kVecsPerBlock; ++k) {
            const Vec here = LoadVec(src + i + k * kVecBytes);
            std::uint32_t sameHere;
            blockStops |= Stops<Sym>(src + i + k * kVecBytes, here, escape, sameHere);
            StoreVec(out + k * kVecBytes, here);
          }
          if (blockStops != 0) break;
          i += kBlockBytes;
          out += kBlockBytes;
        }
        continue;
      }
      // The first stop starts a run: a run that began before it in the chunk
      // would have stopped there already.
      const auto first = static_cast<std::size_t>(std::countr_zero(stops));
      const std::size_t runStart = i + first * B;
      const Sym v = LoadLE<Sym>(src + runStart);
      out += first * B;
      const std::uint32_t ends = ~same >> first;
      if (ends != 0) {
        const std::size_t symbols = static_cast<std::size_t>(std::countr_zero(ends)) + 1;
        i = runStart + symbols * B;
        out = PutRecord<Sym>(out, v, symbols);
        continue;
      }
      // The run goes on to the symbol after the chunk at least.
      const Position run =
          PutLongRun<Sym>(src, runStart, i + kReach, symbolBytes, SplatSym<Sym>(src + runStart), v, out);
      i = run.i;
      out = run.out;
    }
  }
  out += generic::EncodeRuns<Sym>(src + i, out, length - i);
  return static_cast<std::size_t>(out - dst);
}

#ifdef OSTREL_BYTE_SHUFFLE
// For each 8-bit mask, the offsets of its set bits in increasing order, one
// byte each: a byte shuffle that packs the kept bytes of eight together.
constexpr std::array<std::uint64_t, 256> MakePackTable() noexcept {
  std::array<std::uint64_t, 256> table{};
  for (unsigned m = 0; m < 256; ++m) {
    std::uint64_t entry = 0;
    unsigned n = 0;
    for (unsigned b = 0; b < 8; ++b) {
      if ((m >> b) & 1u) entry |= std::uint64_t{b} << (8 * n++);
    }
    table[m] = entry;
  }
  return table;
}
inline constexpr std::array<std::uint64_t, 256> kPackTable = MakePackTable();

// The same for the high eight bytes of a window: each offset raised by 8.
constexpr std::array<std::uint64_t, 256> MakeHighPackTable() noexcept {
  std::array<std::uint64_t, 256> table = MakePackTable();
  for (std::uint64_t& entry : table) entry += 0x0808080808080808ull;
  return table;
}
inline constexpr std::array<std::uint64_t, 256> kHighPackTable = MakeHighPackTable();

// PackWindow writes the runs of 8-bit symbols in a window of the 16 bytes at p.
// p starts a run (or a piece of a literal run), the window's runs end inside it
// and bit k of `keep` is set for the bytes of the window that are written: the
// literals and the first three bytes of each record run. Those bytes are put in
// place of themselves (the value of a record is the third byte of its run) or
// replaced by the escape (a record's first byte) or its count (the second),
// then packed together with a shuffle per eight. The count of each record comes
// from the index of its run's last byte, found for every byte at once as a
// running minimum. PackWindowOf does the work, given the window's bytes x0 and
// its compares: `same`, of each byte with the next, and `four`, of the bytes
// that begin four equal ones.
OSTREL_ENCODE_STEP void PackWindowOf(__m128i x0, __m128i same, __m128i four, std::uint32_t keep,
                                     std::uint8_t*& out) noexcept {
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i esc = _mm_set1_epi8(static_cast<char>(0xAA));
  // Bytes that start a record run (with no escape in the window, those
  // that start four equal ones).
  const __m128i records = _mm_andnot_si128(_mm_slli_si128(same, 1), four);
  // For every byte, the index of the last byte of its run.
  const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i last = _mm_or_si128(iota, same);
  last = _mm_min_epu8(last, _mm_alignr_epi8(ones, last, 1));
  last = _mm_min_epu8(last, _mm_alignr_epi8(ones, last, 2));
  last = _mm_min_epu8(last, _mm_alignr_epi8(ones, last, 4));
  last = _mm_min_epu8(last, _mm_alignr_epi8(ones, last, 8));
  // At byte k = s + 1 of a run from s: its length less one, last - k + 1.
  const __m128i iotaLessOne = _mm_setr_epi8(-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
  __m128i bytes = _mm_blendv_epi8(x0, _mm_sub_epi8(last, iotaLessOne), _mm_slli_si128(records, 1));
  bytes = _mm_blendv_epi8(bytes, esc, records);
  const std::uint32_t low = keep & 0xFFu;
  const std::uint32_t high = keep >> 8;
  // Both halves loaded as vectors: on a 32-bit host, 64-bit sums in pairs
  // of registers would go to the vector through memory.
  const __m128i shuffle = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPackTable[low])),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kHighPackTable[high])));
  bytes = _mm_shuffle_epi8(bytes, shuffle);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  const auto lowCount = static_cast<std::size_t>(std::popcount(low));
  // The high half through an integer store: a double store must be aligned.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + lowCount), _mm_srli_si128(bytes, 8));
  out += lowCount + static_cast<std::size_t>(std::popcount(high));
}

OSTREL_TARGET inline void PackWindow(const std::uint8_t* p, std::uint32_t keep, std::uint8_t*& out) noexcept {
  const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i same = _mm_cmpeq_epi8(x0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
  const __m128i four =
      _mm_and_si128(same, _mm_and_si128(_mm_cmpeq_epi8(x0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2))),
                                        _mm_cmpeq_epi8(x0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3)))));
  PackWindowOf(x0, same, four, keep, out);
}

// Short-run windows one after another, from i, a run start with no carried
// run: each window of 16 bytes is written as PackWindow writes it, up to the
// last run that ends in it, and the next window starts there, with masks of
// its own. For the one-vector blocks of a 32-bit host, where packed windows
// inside a block cost more than the record walk. Stops at a window with an
// escape, with no record run or with no run end in it (and after
// lastWindow), and returns where it stopped: a run start, with no carried run.
// Not inlined: its registers would crowd the block loop's on a 32-bit host.
template <class Sym>
OSTREL_TARGET __attribute__((noinline)) std::size_t PutShortRunWindows(const std::uint8_t* src, std::size_t i,
                                                                       std::size_t lastWindow,
                                                                       std::uint8_t*& out) noexcept {
  static_assert(sizeof(Sym) == 1);
  const __m128i esc = _mm_set1_epi8(static_cast<char>(0xAA));
  while (i <= lastWindow) {
    const std::uint8_t* const p = src + i;
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i same = _mm_cmpeq_epi8(x0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
    const __m128i four =
        _mm_and_si128(same, _mm_and_si128(_mm_cmpeq_epi8(x0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2))),
                                          _mm_cmpeq_epi8(x0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3)))));
    const auto sameBits = static_cast<std::uint32_t>(_mm_movemask_epi8(same));
    const auto fourBits = static_cast<std::uint32_t>(_mm_movemask_epi8(four));
    const auto escapeBits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x0, esc)));
    const std::uint32_t ends = ~sameBits & 0xFFFFu;
    if (escapeBits != 0 || fourBits == 0 || ends == 0) break;
    const auto whole = static_cast<std::size_t>(std::bit_width(ends));
    const std::uint32_t records = fourBits & ~(sameBits << 1);
    const std::uint32_t inRecords = fourBits | fourBits << 1 | fourBits << 2 | fourBits << 3;
    const std::uint32_t keep =
        (~inRecords | records | records << 1 | records << 2) & ((std::uint32_t{1} << whole) - 1);
    PackWindowOf(x0, same, four, keep, out);
    i += whole;
  }
  return i;
}

// Packed short-run windows: a block of 8-bit symbols with no escape and no
// carried run goes as a fixed number of 16-byte windows (PackWindow), each up
// to the last run that ends in it, so no branch depends on how many runs the
// block holds. The next window's start follows from the block's masks alone,
// so the starts are found first, in scalar steps, and the windows then no
// longer hold up the next start. A window in which no run ends is the start
// of a run of seventeen or more equal bytes, measured as a long run.
template <class Sym>
OSTREL_ENCODE_STEP Position PutPackedWindows(const std::uint8_t* src, BlockMask stops, BlockMask same,
                                             std::size_t symbolBytes, std::size_t i, std::uint8_t* out) noexcept {
  constexpr std::size_t kWindowsPerBlock = kBlockBytes / 16;
  const std::uint8_t* const block = src + i;
  const auto ends = static_cast<BlockMask>(~same);
  const auto records = static_cast<BlockMask>(stops & ~(same << 1));
  const auto inRecords = static_cast<BlockMask>(stops | stops << 1 | stops << 2 | stops << 3);
  const auto keep = static_cast<BlockMask>(~inRecords | records | records << 1 | records << 2);
  std::size_t at[kWindowsPerBlock + 1];
  std::uint32_t kept[kWindowsPerBlock];
  std::size_t windows = kWindowsPerBlock;
  at[0] = 0;
  for (std::size_t n = 0; n < kWindowsPerBlock; ++n) {
    const auto windowEnds = static_cast<std::uint32_t>(ends >> at[n]) & 0xFFFFu;
    if (windowEnds == 0) {
      windows = n;
      break;
    }
    const auto whole = static_cast<std::size_t>(std::bit_width(windowEnds));
    kept[n] = static_cast<std::uint32_t>(keep >> at[n]) & ((std::uint32_t{1} << whole) - 1);
    at[n + 1] = at[n] + whole;
  }
  for (std::size_t n = 0; n < windows; ++n) PackWindow(block + at[n], kept[n], out);
  i += at[windows];
  if (windows != kWindowsPerBlock) {
    // The run at i has seventeen or more equal bytes.
    const Vec value = SplatSym<Sym>(src + i);
    const Sym v = src[i];
    return PutLongRun<Sym>(src, i, i + 17, symbolBytes, value, v, out);
  }
  return {i, out};
}

// Byte k holds k: each byte's place in a block and the vector after it.
constexpr std::array<std::uint8_t, kBlockBytes + kVecBytes> MakePlaces() noexcept {
  std::array<std::uint8_t, kBlockBytes + kVecBytes> places{};
  for (std::size_t k = 0; k < places.size(); ++k) places[k] = static_cast<std::uint8_t>(k);
  return places;
}
alignas(32) inline constexpr std::array<std::uint8_t, kBlockBytes + kVecBytes> kPlaces = MakePlaces();
static_assert(kBlockBytes + kVecBytes <= 128, "places must stay positive as signed bytes");

// The lone-escape block: a block with no stop, or one lone escape byte
// (unlike both its neighbours) as its only stop, and no carried run. In
// random bytes that is nearly every block (an escape comes once in 256
// bytes, four equal bytes far more rarely), and a branch on whether it holds
// the escape would mispredict at every escape. So it is written without one,
// as a vector more than the block: the bytes up to the escape as they are, a
// zero after it (the record AA 00 AA ends with the escape byte itself, moved
// two on), then the bytes from the escape on, moved two on. With no escape
// the block is stored as it is, and the extra vector is scratch that the
// next block's bytes overwrite. The bytes two before each vector are read,
// and the block's first never needs them, so the input's first block
// (`first`) goes the general way; so do blocks with two stops or more, as in
// escape-dense bytes. Returns whether the block was written.
template <class Sym>
OSTREL_ENCODE_STEP bool PutLoneEscapeBlock(const std::uint8_t* block, const Vec (&here)[kVecsPerBlock],
                                           BlockMask stops, BlockMask same, BlockMask escapes, std::size_t carry,
                                           bool first, std::uint8_t*& out) noexcept {
  const auto twoOrMore = static_cast<BlockMask>(stops & (stops - 1));
  if ((carry | twoOrMore) == 0 && static_cast<BlockMask>(stops & (same | ~escapes)) == 0 && !first) {
    // The escape's place, or kMaskBits with none: then the zero goes past
    // the block, to scratch. Worked out with a count of trailing zeros of a
    // word that is never zero.
    const auto none = static_cast<BlockMask>(stops == 0);
    const std::size_t at = LowestBit(static_cast<BlockMask>(stops | none << (kMaskBits - 1))) + none;
    const Vec zeroAt = SplatByte(static_cast<std::uint8_t>(at + 1));
    for (std::size_t k = 0; k <= kVecsPerBlock; ++k) {
      const Vec place = LoadVec(kPlaces.data() + k * kVecBytes);
      const Vec kept = k < kVecsPerBlock ? here[k] : LoadVec(block + kBlockBytes);
      const Vec moved = LoadVec(block + k * kVecBytes - 2);
      StoreVec(out + k * kVecBytes, AndNot(SymEq<Sym>(place, zeroAt), Select(ByteGreater(place, zeroAt), kept, moved)));
    }
    out += kBlockBytes + 2 - 2 * static_cast<std::size_t>(none);
    return true;
  }
  return false;
}

// For each 8-bit mask of escape bytes in a group of eight bytes, the byte
// shuffle that writes the group: each plain byte once and each run of
// escapes (inside the group) as its record AA, count, AA. It picks from a
// register that holds the group in bytes 0 to 7 and the counts 0 to 7 in
// bytes 8 to 15. A group writes at most 16 bytes (four lone escapes between
// four plain bytes); the entry's unused bytes pick zeros.
struct EscapeGroupTable {
  alignas(16) std::uint8_t shuffle[256][16];
  std::uint8_t bytes[256];
};

constexpr EscapeGroupTable MakeEscapeGroupTable() noexcept {
  EscapeGroupTable t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned n = 0;
    for (unsigned b = 0; b < 8;) {
      if (((m >> b) & 1u) == 0) {
        t.shuffle[m][n++] = static_cast<std::uint8_t>(b++);
        continue;
      }
      unsigned end = b;
      while (end < 8 && ((m >> end) & 1u) != 0) ++end;
      t.shuffle[m][n++] = static_cast<std::uint8_t>(b);
      t.shuffle[m][n++] = static_cast<std::uint8_t>(8 + end - b - 1);
      t.shuffle[m][n++] = static_cast<std::uint8_t>(b);
      b = end;
    }
    t.bytes[m] = static_cast<std::uint8_t>(n);
    while (n < 16) t.shuffle[m][n++] = 0x80;
  }
  return t;
}
inline constexpr EscapeGroupTable kEscapeGroups = MakeEscapeGroupTable();

// Mask bits of the last byte of every group of eight.
constexpr BlockMask GroupEndBits() noexcept {
  BlockMask bits = 0;
  for (std::size_t k = 7; k < kBlockBytes; k += 8) bits |= BlockMask{1} << k;
  return bits;
}

// Whether some group of eight bytes of the mask has all its bits set.
constexpr bool AnyFullGroup(BlockMask m) noexcept {
  constexpr BlockMask kLow = static_cast<BlockMask>(~BlockMask{0} / 0xFF);  // 0x01 in every byte
  const auto clear = static_cast<BlockMask>(~m);
  return static_cast<BlockMask>((clear - kLow) & ~clear & (kLow << 7)) != 0;
}

// The escape-group block: a block of 8-bit symbols whose only stops are
// escapes, with no carried run and no run of escapes going on past the
// block. In escape-dense bytes nearly every escape is a lone one, and the
// record walk would take them one by one; here each group of eight bytes is
// written with one shuffle from the table and the output moves on by the
// group's length. The runs of plain bytes in such a block are one to three
// long, so literal, and a piece of one that crosses the block's edge is
// literal on either side. A run of escapes that crosses from one group into
// the next (taken in blocks of two AVX2 vectors, where no group is escapes
// throughout) is written by both: the next group's record of its part is put over the record of the
// part before, its count raised by that part's length. Reads only the
// block's bytes; each group writes 3 to 16 bytes with a store of 16, so it
// stores at most 13 bytes past its output. Returns whether the block was
// written.
// A group of eight bytes written with its shuffle, `raise` added to it (the
// raised count of a record put over the one before).
OSTREL_ENCODE_STEP void PutEscapeGroup(const std::uint8_t* group, std::uint8_t m, __m128i raise,
                                       std::uint8_t* out) noexcept {
  const __m128i counts = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i bytes = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(group)), counts);
  const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kEscapeGroups.shuffle[m]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi8(_mm_shuffle_epi8(bytes, shuffle), raise));
}

template <class Sym>
OSTREL_ENCODE_STEP bool PutEscapeGroups(const std::uint8_t* block, BlockMask stops, BlockMask same,
                                        BlockMask escapes, std::size_t carry, std::uint8_t*& out) noexcept {
  constexpr BlockMask kGroupEnds = GroupEndBits();
  if constexpr (kBlockBytes < 64) {
    // In the one-vector blocks of a 32-bit host the record walk takes the
    // runs across a group's edge: the block loop with their step in it
    // measured slower on other bytes there.
    const auto open = static_cast<BlockMask>((stops & ~escapes) | (escapes & same & kGroupEnds));
    if ((carry | open) != 0) return false;
    const __m128i counts = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7);
    for (std::size_t g = 0; g < kBlockBytes / 8; ++g) {
      const auto m = static_cast<std::uint8_t>(escapes >> (8 * g));
      const __m128i group = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 8 * g)), counts);
      const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kEscapeGroups.shuffle[m]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(group, shuffle));
      out += kEscapeGroups.bytes[m];
    }
    return true;
  } else {
    constexpr BlockMask kLast = BlockMask{1} << (kMaskBits - 1);
    const auto crossing = static_cast<BlockMask>(escapes & same & kGroupEnds);
    if ((carry | static_cast<BlockMask>((stops & ~escapes) | (crossing & kLast))) != 0) return false;
    if (crossing == 0) {
      for (std::size_t g = 0; g < kBlockBytes / 8; ++g) {
        const auto m = static_cast<std::uint8_t>(escapes >> (8 * g));
        PutEscapeGroup(block + 8 * g, m, _mm_setzero_si128(), out);
        out += kEscapeGroups.bytes[m];
      }
      return true;
    }
    if (AnyFullGroup(escapes)) return false;
    std::uint8_t before = 0;  // the previous group's escapes
    for (std::size_t g = 0; g < kBlockBytes / 8; ++g) {
      const auto m = static_cast<std::uint8_t>(escapes >> (8 * g));
      // 1 where the previous group's last run of escapes goes on here.
      const auto goesOn = static_cast<std::size_t>(g == 0 ? 0 : (crossing >> (8 * g - 1)) & 1);
      const auto lastRun = static_cast<unsigned>(std::countl_one(before));
      out -= 3 * goesOn;
      PutEscapeGroup(block + 8 * g, m, _mm_cvtsi32_si128(static_cast<int>((lastRun * static_cast<unsigned>(goesOn)) << 8)),
                     out);
      out += kEscapeGroups.bytes[m];
      before = m;
    }
    return true;
  }
}
#endif  // OSTREL_BYTE_SHUFFLE

// The record walk: the block's bytes are stored already, and the records are
// put over them one by one from the masks, each followed by one vector of the
// bytes after it, which covers the literals up to the next record but where
// they run longer. A record run that goes on past the block is left open:
// this block's output stops where it starts (the cut), and the next block
// takes it over as its first record, its `carry` bytes counted in. A block
// that is one record run throughout and goes on is measured as a long run.
// Returns the next block's start, its carried bytes and the output.
struct Walk {
  std::size_t i;
  std::size_t carry;
  std::uint8_t* out;
};

template <class Sym>
OSTREL_ENCODE_STEP Walk WalkRecords(const std::uint8_t* src, BlockMask stops, BlockMask same, std::size_t symbolBytes,
                                    std::size_t i, std::size_t carry, std::uint8_t* out) noexcept {
  constexpr std::size_t B = sizeof(Sym);
  constexpr BlockMask kFirstBytes = FirstByteBits<Sym>();
  const std::uint8_t* const block = src + i;
  // Bit k of `same`: the symbol at byte k equals the next one. Bit k of
  // `starts`: byte k starts a run; bits 0..B-1 are set (the block starts
  // one, or goes on with the carried one).
  const BlockMask starts = static_cast<BlockMask>(~(same << B));
  BlockMask records = (stops & starts & kFirstBytes) | (carry != 0 ? 1u : 0u);
  const std::size_t lastStart =
      kMaskBits - 1 - static_cast<std::size_t>(std::countl_zero(static_cast<BlockMask>(starts & kFirstBytes)));
  // Whether the last run is a record run that goes on, worked out in
  // arithmetic: as a branch, it mispredicts on short runs.
  const auto goesOn = static_cast<std::size_t>((same >> (kMaskBits - B)) & 1);
  const auto leavesOpen = goesOn & static_cast<std::size_t>((records >> lastStart) & 1);
  const std::size_t cut = kBlockBytes - leavesOpen * (kBlockBytes - lastStart);
  if (cut == 0) {
    // The block is one record run throughout, and it goes on.
    const Vec value = SplatSym<Sym>(block);
    const Sym v = LoadLE<Sym>(block);
    const Position p = PutLongRun<Sym>(src, i - carry, i + kBlockBytes, symbolBytes, value, v, out);
    return {p.i, 0, p.out};
  }
  // All ones when cut is the whole block.
  records &= static_cast<BlockMask>(((BlockMask{1} << (cut % kMaskBits)) - 1) | (BlockMask{0} - (cut / kMaskBits)));
  // Bit k: the symbol at byte k is the last of its run. Runs inside the
  // block, carried part included, are far below the largest count.
  const auto ends = static_cast<BlockMask>(~same);
  // The first record, or none, is put without a branch: with none, a record
  // is stored as scratch and the output does not advance past it. A carried
  // run is the record at 0.
  const std::size_t any = records != 0 ? 1 : 0;
  const std::size_t lowest = static_cast<std::size_t>(std::countr_zero(records));
  const std::size_t first = lowest < cut ? lowest : cut;
  const std::size_t firstRunEnd =
      first + B + static_cast<std::size_t>(std::countr_zero(static_cast<BlockMask>(ends >> (first % kMaskBits))));
  const std::size_t firstEnd = cut + any * (firstRunEnd - cut);
  out += first;
  PutRecord<Sym>(out, LoadLE<Sym>(block + first), (carry + firstEnd - first) / B);
  out += any * RunFormat<Sym>::kRecordBytes;
  StoreVec(out, LoadVec(block + firstEnd));
  std::size_t copied = firstEnd;  // bytes of the block written out, records included
  records &= records - 1;
  while (records != 0) {
    const std::size_t start = LowestBit(records);
    if constexpr (kVecsPerBlock > 1) {
      if (start - copied > kVecBytes) StoreVec(out + kVecBytes, LoadVec(block + copied + kVecBytes));
    }
    out += start - copied;
    // The run ends before the cut, so the word is not zero.
    const std::size_t end = start + B + LowestBit(static_cast<BlockMask>(ends >> start));
    out = PutRecord<Sym>(out, LoadLE<Sym>(block + start), (end - start) / B);
    StoreVec(out, LoadVec(block + end));
    copied = end;
    records &= records - 1;
  }
  // The literals after the last record, to the cut.
  if constexpr (kVecsPerBlock > 1) {
    for (std::size_t k = 1; k < kVecsPerBlock; ++k) StoreVec(out + k * kVecBytes, LoadVec(block + copied + k * kVecBytes));
  }
  out += cut - copied;
  return {i + kBlockBytes, kBlockBytes - cut, out};
}

// The block loop. Each block's masks decide its way: with byte shuffles, the
// lone-escape block, the packed short-run windows, the escape-group block
// and the short-run windows; a block with no stop and no carried run, which
// is literal and already stored; else the record walk. The last bytes, too few for a
// block, go through the generic encoder from the start of an open run.
template <class Sym>
OSTREL_TARGET std::size_t EncodeRunsVec(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  constexpr std::size_t B = sizeof(Sym);
  if constexpr (B == 4) return EncodeRunsByRecord<Sym>(src, dst, length);
  // A block is compared with loads at B, 2B and 3B bytes on, and the bytes
  // after a record are stored from loads of a whole block: all inside the
  // whole symbols, so that the tail never takes part in a comparison.
  constexpr std::size_t kReach = 2 * kBlockBytes;
  static_assert(3 * B <= kBlockBytes);
  // Windows of 16 bytes that start no more than 16 bytes apart, all inside
  // the block, whose masks they use. With the one-vector blocks of a 32-bit
  // host, two windows a block cost more than the block walk they replace.
  constexpr bool kPackWindows = B == 1 && kBytePack && kBlockBytes / 16 >= 4;
  // Blocks with one lone escape written without a branch: only where blocks
  // are two AVX2 vectors. With the one-vector blocks of a 32-bit host, and
  // with SSE2's blends of and, andnot and or, they cost more than the branch
  // they save.
  constexpr bool kLoneEscapes = kPackWindows;
  // Blocks of escape groups: with byte shuffles, in both block sizes.
  [[maybe_unused]] constexpr bool kEscapeGroupBlocks = B == 1 && kBytePack;
  // Without packed windows, with shuffles: blocks of three record runs or
  // more and no escape start short-run windows.
  [[maybe_unused]] constexpr bool kShortRunWindows = B == 1 && kBytePack && !kPackWindows;
  const std::size_t symbolBytes = length - length % B;
  std::size_t i = 0;  // the start of a block
  // Bytes before i of a record run that goes on at i (0: i starts a run).
  std::size_t carry = 0;
  std::uint8_t* out = dst;
  if (symbolBytes >= kReach) {
    const Vec escape = EscapeVec();
    const std::size_t lastBlock = symbolBytes - kReach;
    while (i <= lastBlock) {
      const std::uint8_t* const block = src + i;
      BlockMask stops = 0;
      BlockMask same = 0;
      BlockMask escapes = 0;
      Vec here[kVecsPerBlock];
      for (std::size_t k = 0; k < kVecsPerBlock; ++k) {
        here[k] = LoadVec(block + k * kVecBytes);
        std::uint32_t sameHere;
        stops |= BlockMask{Stops<Sym>(block + k * kVecBytes, here[k], escape, sameHere)} << (k * kVecBytes);
        same |= BlockMask{sameHere} << (k * kVecBytes);
        if constexpr (kLoneEscapes) {
          escapes |= BlockMask{ByteMask(SymEq<Sym>(here[k], escape))} << (k * kVecBytes);
        } else {
          StoreVec(out + k * kVecBytes, here[k]);
        }
      }
      (void)escapes;
#ifdef OSTREL_BYTE_SHUFFLE
      if constexpr (kLoneEscapes) {
        if (PutLoneEscapeBlock<Sym>(block, here, stops, same, escapes, carry, i == 0, out)) {
          i += kBlockBytes;
          continue;
        }
      }
#endif
      if constexpr (!kLoneEscapes) {
        // (With lone escapes, blocks with no stop took the way above, but
        // for the input's first, which the record walk takes as one with no
        // record.)
        if ((stops | carry) == 0) {
          i += kBlockBytes;
          out += kBlockBytes;
          // With byte shuffles, a literal stretch, as in noise, goes on a
          // block at a time in a loop of its own while the block has no
          // stop: the block loop with the shuffle steps in it keeps its
          // positions in memory on a 32-bit host, and this loop, which
          // keeps them in registers, takes 16- and 64-bit noise there half as
          // fast again (on 64-bit hosts, as fast as before). The block that
          // stops it is taken again above.
          if constexpr (kBytePack) {
            while (i <= lastBlock) {
              BlockMask blockStops = 0;
              for (std::size_t k = 0; k < kVecsPerBlock; ++k) {
                const Vec v = LoadVec(src + i + k * kVecBytes);
                std::uint32_t sameHere;
                blockStops |= BlockMask{Stops<Sym>(src + i + k * kVecBytes, v, escape, sameHere)} << (k * kVecBytes);
                StoreVec(out + k * kVecBytes, v);
              }
              if (blockStops != 0) break;
              i += kBlockBytes;
              out += kBlockBytes;
            }
          }
          continue;
        }
      }
#ifdef OSTREL_BYTE_SHUFFLE
      if constexpr (kPackWindows) {
        if (carry == 0 && escapes == 0) {
          const Position p = PutPackedWindows<Sym>(src, stops, same, symbolBytes, i, out);
          i = p.i;
          out = p.out;
          continue;
        }
      }
      if constexpr (kEscapeGroupBlocks) {
        // Without lone-escape blocks, the escapes are found here, for blocks
        // with stops.
        if constexpr (!kLoneEscapes) {
          for (std::size_t k = 0; k < kVecsPerBlock; ++k) {
            escapes |= BlockMask{ByteMask(SymEq<Sym>(here[k], escape))} << (k * kVecBytes);
          }
        }
        if (PutEscapeGroups<Sym>(block, stops, same, escapes, carry, out)) {
          i += kBlockBytes;
          continue;
        }
      }
      if constexpr (kShortRunWindows) {
        // Three record runs or more in the block and no escape: short runs,
        // as in short8, which the windows take faster than the record walk.
        const auto records = static_cast<BlockMask>(stops & ~(same << 1));
        const auto secondOn = static_cast<BlockMask>(records & (records - 1));
        const bool threeOrMore = static_cast<BlockMask>(secondOn & (secondOn - 1)) != 0;
        if ((carry | escapes) == 0 && threeOrMore) {
          const std::size_t next = PutShortRunWindows<Sym>(src, i, lastBlock, out);
          if (next != i) {
            i = next;
            continue;
          }
        }
      }
#endif
      if constexpr (kLoneEscapes) {
        // The block's bytes, which the records go over.
        for (std::size_t k = 0; k < kVecsPerBlock; ++k) StoreVec(out + k * kVecBytes, here[k]);
      }
      const Walk w = WalkRecords<Sym>(src, stops, same, symbolBytes, i, carry, out);
      i = w.i;
      carry = w.carry;
      out = w.out;
    }
  }
  // A record run left open starts the rest.
  i -= carry;
  out += generic::EncodeRuns<Sym>(src + i, out, length - i);
  return static_cast<std::size_t>(out - dst);
}

#undef OSTREL_ENCODE_STEP
