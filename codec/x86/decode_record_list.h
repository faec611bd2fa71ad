// The record-list loop for 8-bit streams dense in short records, such as
// short runs of bytes, or escape-heavy byte data (where lone escape bytes,
// each the record AA 00 AA, put escapes two bytes apart in nearly every
// window) in the stretches that the escape-byte loop leaves to it. Included by
// decode_template.h inside its namespace where the target has a byte shuffle,
// after RecordStarts; no include guard for the same reason.
//
// The stream is taken in blocks of kListWindows windows, each in two passes.
// The first finds the record starts of every window of the block with bit
// operations (DenseRecordStarts, the cover of a record in a window's last two
// bytes carried into the next) and writes their offsets into a list, eight
// at a time from a table of the bit offsets of each mask byte, with no
// branch that depends on the records. The second goes down the list: the
// record at p, with the next at q, stores 32 bytes at the write position,
// its run (one shuffle of the 16 bytes from p + 2) and the literal bytes
// after it, so that a run of up to 16 bytes with the literal stretch after
// it, 32 bytes together, takes one store and no branch that goes either
// way; the loop's exit is per block, not per record or window. Longer runs
// and stretches take fill and copy loops on a rarely taken branch, and a
// record of the full count stops the loop, for the caller to expand and
// merge. Blocks whose records lie at most 19 bytes apart but for one or two
// (literal stretches over 16 bytes are rare, as in byte data of short runs
// between short literals; ListLongGaps, one vector pass over the list) take
// a loop without those checks: each record whose run and the literal bytes
// after it fit 16 bytes (more than 99 % of the records of such data) is
// stored with one 16-byte store, a shuffle of the 16 bytes from its value on
// with a control loaded by its count (StoreRunThenLiteral), the output
// position worked out from the stream position; up to 32 bytes take a
// second store on a rarely taken branch, and a record with a longer run or
// stretch goes through one step of the checking loop, after which the
// check-free loop goes on. (Against one 32-byte store per record from a
// load at its value less its count, which crossed a cache line at half the
// records and made the load wait for the count, this measured faster.)
//
// Every store lands at or after the write position and ends at most 64
// bytes past the write position after its record, so the destination's
// slack covers it; the room a block's records may need is checked before
// the block, and a long run's before it. The record whose next start is not
// yet known, the last of the list, waits for the next block: the loop
// returns at a record start, with all output before it complete.

// Windows per block: the loop's exit is mispredicted once a block.
constexpr std::size_t kListWindows = 16;
// The first block is short, so that a lone dense window costs little.
constexpr std::size_t kListFirstWindows = 2;
// Blocks with fewer records than this many a window end the loop.
constexpr std::size_t kListDensity = 2;
// The loop starts at a 64-byte window of this many records, among at least
// kListEntryEscapes escapes, some closer than three bytes: a record in every
// 9 bytes or so, each a lone escape byte (AA 00 AA) for the most part. Byte
// data with fewer records there (the tiled photograph at width 8) decodes
// faster in the window loops.
// The 32-byte windows of 32-bit hosts keep the window loop: there the list
// loop measured faster on such streams but slower on byte data that enters
// it now and then (the tiled photograph at width 8, 8-bit noise).
constexpr std::size_t kListEntryRecords = 7;
constexpr std::size_t kListEntryEscapes = 14;
// A run and the literal bytes after it, up to kListSpan bytes together, take
// one store.
constexpr std::size_t kListSpan = 32;
// More than a record of the one store adds to the write position and stores
// past it.
constexpr std::size_t kListRecordOutput = 2 * kListSpan;
// Runs of the escape byte up to this count are written as their own record
// bytes by the escape-byte loop (decode_escape_bytes.h), which takes the
// windows whose records are all such runs; a block that starts with one
// leaves this loop for it.
constexpr std::size_t kEscapeBytesCount = 2;
// The most records that start in a window.
constexpr std::size_t kWindowRecords = kWindow / 3 + 1;

// The offsets of the set bits of each byte value, in ascending order and
// raised by `first` (zero after them).
constexpr std::array<std::array<std::uint8_t, 8>, 256> BitOffsets(std::uint8_t first = 0) noexcept {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (std::size_t v = 0; v < 256; ++v) {
    std::size_t n = 0;
    for (std::size_t bit = 0; bit < 8; ++bit) {
      if ((v >> bit) & 1) table[v][n++] = static_cast<std::uint8_t>(first + bit);
    }
  }
  return table;
}
alignas(64) constexpr std::array<std::array<std::uint8_t, 8>, 256> kBitOffsets = BitOffsets();

// RecordStarts for windows dense in records, where escapes lie closer than
// three bytes in most windows (a lone escape byte is the record AA 00 AA):
// its three rounds, then, for chains of close records that they leave
// unsettled, more rounds until the mask satisfies the rule. Each round
// settles at least one more start of such a chain, so that a window takes at
// most kWindow rounds.
OSTREL_DECODE_INLINE WindowMask DenseRecordStarts(WindowMask escapes, WindowMask covered) noexcept {
  escapes &= ~covered;
  const WindowMask close = escapes & ((escapes << 1) | (escapes << 2));
  // Escapes at least three bytes apart all start records (short runs
  // between literals, as in byte data of many small runs).
  if (close == 0) return escapes;
  WindowMask starts = escapes & ~close;
  for (int r = 0; r < 2; ++r) starts = escapes & ~((starts << 1) | (starts << 2));
  WindowMask next = escapes & ~((starts << 1) | (starts << 2));
  while (next != starts) [[unlikely]] {
    starts = next;
    next = escapes & ~((starts << 1) | (starts << 2));
  }
  return starts;
}

// Appends the offsets of the bits of `starts`, each raised by the lanes of
// `at`, to the list at `list` + n and returns the new length: 16-bit entries
// from a vector of eight lanes, or 32-bit ones from a vector of eight wider
// lanes. Eight entries are written for each byte of the mask whatever it
// holds; the list has room for them. The mask is shifted down a byte at a
// time and the length raised by the byte's popcount: a table of the counts,
// one more load a byte beside the offsets' row, measured slower.
template <class Entry, class Lanes>
OSTREL_DECODE_INLINE std::size_t ListBitOffsets(Entry* list, std::size_t n, WindowMask starts, Lanes at) noexcept {
  static_assert(sizeof(Lanes) == 8 * sizeof(Entry), "a lane for each of a byte's eight entries");
  for (std::size_t j = 0; j < sizeof(WindowMask); ++j) {
    const auto byte = static_cast<std::size_t>(starts & 0xFF);
    starts >>= 8;
    // The offsets of the byte's bits, widened to the entries, plus the
    // byte's own offset: `at`, raised by 8 a byte.
    const __m128i bits = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kBitOffsets[byte].data()));
    if constexpr (sizeof(Entry) == 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(list + n), _mm_add_epi16(_mm_cvtepu8_epi16(bits), at));
      at = _mm_add_epi16(at, _mm_set1_epi16(8));
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(list + n), _mm256_add_epi32(_mm256_cvtepu8_epi32(bits), at));
      at = _mm256_add_epi32(at, _mm256_set1_epi32(8));
    }
    n += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(byte)));
  }
  return n;
}

OSTREL_DECODE_INLINE void CopySpan(const std::uint8_t* in, std::uint8_t* out) noexcept {
  for (std::size_t i = 0; i < kListSpan; i += kVecBytes) StoreVec(out + i, LoadVec(in + i));
}

// Whether the record's run (count + 1 bytes) and the literal bytes after it
// (span - count) fit StoreListRecord: a run of at most 16 bytes, and at most
// 32 bytes together.
OSTREL_DECODE_INLINE bool ListFits(std::size_t count, std::size_t span) noexcept {
  return ((count << 1) | span) < kListSpan;
}
// Stores 32 bytes at out: count + 1 copies of rec[2] and the bytes from rec + 3.
OSTREL_DECODE_INLINE void StoreListRecord(std::uint8_t* out, const std::uint8_t* rec, std::size_t count) noexcept {
  const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + 2));
  const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(kRunThenLiteralControls[count].data()));
  const __m128i low = _mm_shuffle_epi8(from, control);
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + 18 - count));
  if constexpr (kVecBytes == 32) {
    StoreVec(out, _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), high);
  }
}

// A record whose next start lies at most this many bytes on, with a run of
// at most 16 bytes, fits two 16-byte stores: the literal stretch between is
// 16 bytes at most.
constexpr std::size_t kListShortGap = kListSpan / 2 + 3;

// Blocks with at most this many literal stretches over 16 bytes take the
// check-free loop, which hands each such record to one step of the checking
// loop. In byte data of short runs between short literals, about one block
// in 14 holds one such stretch; escape-heavy byte data has them throughout,
// and there the check-free loop would stop at record after record.
constexpr std::size_t kListLongGaps = 2;

// The number of entries of list[0, n) (n >= 1) that lie more than
// kListShortGap from the one before. Writes 16 copies of the last entry
// after it, so that the last vector of differences ends in zeros.
OSTREL_DECODE_INLINE std::size_t ListLongGaps(std::int16_t* list, std::size_t n) noexcept {
  const __m256i last = _mm256_set1_epi16(list[n - 1]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(list + n), last);
  const __m256i limit = _mm256_set1_epi16(static_cast<short>(kListShortGap));
  // Each lane counts down by one for each long gap it sees, at most once a
  // step, and a block takes fewer than 32 steps: no lane wraps.
  __m256i lanes = _mm256_setzero_si256();
  for (std::size_t i = 0; i + 1 < n; i += 16) {
    const __m256i from = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list + i));
    const __m256i to = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list + i + 1));
    lanes = _mm256_add_epi16(lanes, _mm256_cmpgt_epi16(_mm256_sub_epi16(to, from), limit));
  }
  // The lanes' sum: pairs of 16-bit lanes summed to 32 bits, then the rest.
  __m256i sums = _mm256_madd_epi16(lanes, _mm256_set1_epi16(1));
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xB1));
  return static_cast<std::size_t>(-_mm_cvtsi128_si32(half));
}

// A record's count plus the distance to the next record start: at most
// this much, its run and the literal bytes after it fit the 16 bytes of
// StoreRunThenLiteral (count + 1 + distance - 3 <= 16). With a count below
// 16 and the next start at most kListShortGap bytes on, they fit that store
// and the 16 literal bytes after it.
constexpr std::size_t kListShortOnce = kShort + 2;
static_assert((kShort - 1) + kListShortGap <= 2 * kShort + 2, "a run of 16 and the longest short gap fit two stores");

// A bit per byte of the window at p, set on the bytes of kListSpan or more:
// a record's count there makes a run longer than the one store takes.
OSTREL_DECODE_INLINE WindowMask LongCounts(const std::uint8_t* p) noexcept {
  static constexpr std::uint8_t kHigh = static_cast<std::uint8_t>(~(kListSpan - 1));
  static constexpr std::uint8_t kZero = 0;
  const Vec high = SplatSym<std::uint8_t>(&kHigh);
  const Vec zero = SplatSym<std::uint8_t>(&kZero);
  WindowMask small = 0;
  for (std::size_t i = 0; i < kVecsPerWindow; ++i) {
    small |= static_cast<WindowMask>(ByteMask(SymEq<std::uint8_t>(And(LoadVec(p + i * kVecBytes), high), zero)))
             << (i * kVecBytes);
  }
  return ~small;
}

// Whether the window at p, whose escapes are `escapes`, suits the record-list
// loop: kListEntryRecords records or more, none of a run longer than its one
// store takes.
OSTREL_DECODE_INLINE bool DenseWindow(const std::uint8_t* p, WindowMask escapes) noexcept {
  const WindowMask starts = RecordStarts(escapes, 0);
  return static_cast<std::size_t>(__builtin_popcountll(starts)) >= kListEntryRecords &&
         (LongCounts(p) & (starts << 1)) == 0;
}

// Why DecodeRecordList returned.
enum class ListStop {
  kSparse,  // a block had fewer records than windows, or the windows or the budget ended
  kLong,    // before a record of the full count
  kRoom,    // before a record whose stores would pass the room
  kDeclined,  // at once: the first window does not suit the loop (DenseWindow)
};

// The checking loops' step for a record that ListFits declines, at out:
// its run filled and the literal stretch after it (span - count bytes)
// copied. Returns the output position after them; or nullptr, nothing
// stored and *stop set, before a record of the full count (for the caller
// to expand and merge) or one whose stores, with those of the list's
// records from `it` to `end` after it, would pass outBase + cap.
template <class Entry>
OSTREL_DECODE_INLINE std::uint8_t* ExpandLongListRecord(const std::uint8_t* rec, std::size_t count,
                                                        std::size_t span, std::uint8_t* out,
                                                        const std::uint8_t* outBase, std::size_t cap,
                                                        const Entry* it, const Entry* end, ListStop* stop) noexcept {
  if (count == RunFormat<std::uint8_t>::kMaxCount) {
    *stop = ListStop::kLong;
    return nullptr;
  }
  const std::size_t bytes = count + 1;
  const std::size_t stretch = span - count;
  if (cap - static_cast<std::size_t>(out - outBase) <
      bytes + stretch + kFillStep + static_cast<std::size_t>(end - it) * kListRecordOutput) {
    *stop = ListStop::kRoom;
    return nullptr;
  }
  FillRun(out, SplatSym<std::uint8_t>(rec + 2), bytes);
  out += bytes;
  for (std::size_t k = 0; k < stretch; k += kListSpan) {
    CopySpan(rec + RunFormat<std::uint8_t>::kRecordBytes + k, out + k);
  }
  return out + stretch;
}

// The record-list loop, from the window at c.in, whose bytes are stored at
// c.out already and whose escapes are `escapes`; declined at once (*stop
// kDeclined, nothing stored) unless DenseWindow, or when it would return
// before its first record. Runs blocks while their
// windows start at or before lastWindow and fewer than `budget` bytes lie
// between outBase and the write position, and stores nothing past outBase +
// budget + kWindowOutput, as DecodeWindows. Returns at a record start, with
// all output before it complete, and *stop set to the reason.
template <bool kStaged>
OSTREL_TARGET __attribute__((noinline)) Cursor DecodeRecordList(Cursor c, WindowMask escapes,
                                                               const std::uint8_t* lastWindow,
                                                               const std::uint8_t* outBase, std::size_t budget,
                                                               Stage* st, ListStop* stop) noexcept {
  using F = RunFormat<std::uint8_t>;
  constexpr std::size_t kRecord = F::kRecordBytes;
  constexpr std::size_t kBlock = kListWindows * kWindow;
  static_assert(kBlock <= 32767 / 2, "list entries are 16-bit offsets from the block");
  // Stores end before outBase + cap.
  const std::size_t cap = budget > ~std::size_t{0} - kWindowOutput ? ~std::size_t{0} : budget + kWindowOutput;
  Stage stage{};
  if constexpr (kStaged) stage = *st;
  // The pending record (one entry), the records of a block, and the room for
  // the 16 entries written past the last (eight by ListBitOffsets, 16 by
  // ListLongGaps).
  alignas(16) std::int16_t list[1 + kListWindows * kWindowRecords + 16];
  const std::uint8_t* block = c.in;
  std::uint8_t* out = c.out;
  WindowMask covered = 0;
  std::size_t n = 0;
  // The stream offset of the pending record from `block`, and its output
  // position: the first record of the first window to begin with.
  if (!DenseWindow(block, escapes)) {
    *stop = ListStop::kDeclined;
    return c;
  }
  std::ptrdiff_t pending = static_cast<std::ptrdiff_t>(LowestBit(escapes));
  out += pending;
  const std::uint8_t* const first = out;
  *stop = ListStop::kSparse;
  for (;;) {
    if (block > lastWindow || static_cast<std::size_t>(out - outBase) >= budget) break;
    if (block != c.in && block[pending + 1] <= kEscapeBytesCount && block[pending + 2] == 0xAA) break;
    // The first block is short, so that a lone dense window costs little.
    std::size_t windows = block == c.in ? kListFirstWindows : kListWindows;
    if (static_cast<std::size_t>(lastWindow - block) < (windows - 1) * kWindow) {
      windows = static_cast<std::size_t>(lastWindow - block) / kWindow + 1;
    }
    // Phase one: the record starts of the block's windows, listed after the
    // pending record.
    list[0] = static_cast<std::int16_t>(pending);
    n = 1;
    // The window's offset in every lane, carried from window to window.
    __m128i base = _mm_setzero_si128();
    const __m128i step = _mm_set1_epi16(static_cast<short>(kWindow));
    for (std::size_t w = 0; w < windows; ++w) {
      const WindowMask starts = DenseRecordStarts(FindEscapes<std::uint8_t>(block + w * kWindow), covered);
      covered = CarriedCover(starts);
      n = ListBitOffsets(list, n, starts, base);
      base = _mm_add_epi16(base, step);
    }
    // The first block lists its first record twice: as pending and as a start.
    const std::size_t listed = block == c.in ? 2 : 1;
    if (n < listed + 1) {
      // No record after the pending one.
      break;
    }
    if (cap - static_cast<std::size_t>(out - outBase) < (n + 1) * kListRecordOutput) [[unlikely]] {
      *stop = ListStop::kRoom;
      break;
    }
    // Phase two: each record's run and the literal bytes after it, up to the
    // next record.
    const std::int16_t* it = list + listed;
    const std::int16_t* const listEnd = list + n;
    const std::uint8_t* rec = block + pending;
    // Few literal stretches over 16 bytes: the check-free loop, which hands
    // each record it cannot take to the checking loop below and goes on
    // after it. (Blocks with more, as escape-heavy byte data has them in one
    // record of eight or so, take the checking loop throughout: the
    // check-free loop would stop too often.)
    const bool checkFree = ListLongGaps(list, n) <= kListLongGaps;
    for (;;) {
      if (checkFree) {
        // Each record of a run of up to 16 bytes whose literal stretch after
        // it is short takes one 16-byte store (two, on a rarely taken
        // branch, for up to 32 bytes together), at the output position that
        // its stream position has, moved by what the records before gave
        // (count + 1 bytes for 3). A longer run or stretch stops the loop.
        // Records are addressed by their offset from the block, and each
        // one's output position is that offset plus `shift`, the output
        // address of the block's start as the records before moved it: the
        // fit test compares offsets (next + count - 18 against this one's, no
        // difference worked out), and the loads and the store take base plus
        // offset. Nothing but the offset and `shift` is kept for after the
        // loop: the record it stops at is the list entry before `it` (the
        // pending record heads the list; the first block lists it twice).
        std::intptr_t at = rec - block;
        std::uintptr_t shift = reinterpret_cast<std::uintptr_t>(out) - static_cast<std::uintptr_t>(at);
        do {
          const std::intptr_t next = *it;
          const std::size_t count = block[at + 1];
          // The store address is not kept in a register of its own: the
          // store takes shift + at, and the rare branch works it out again.
          if (next + static_cast<std::intptr_t>(count) - static_cast<std::intptr_t>(kListShortOnce) > at)
              [[unlikely]] {
            if (count >= kShort || next - at > static_cast<std::intptr_t>(kListShortGap)) break;
            Copy16(block + at + 2 + kShort - count,
                   reinterpret_cast<std::uint8_t*>(shift + static_cast<std::uintptr_t>(at)) + kShort);
          }
          StoreRunThenLiteral(reinterpret_cast<std::uint8_t*>(shift + static_cast<std::uintptr_t>(at)),
                              block + at + 2, count);
          shift += count - 2;
          at = next;
          ++it;
        } while (it != listEnd);
        at = it[-1];
        rec = block + at;
        out = reinterpret_cast<std::uint8_t*>(shift + static_cast<std::uintptr_t>(at));
      }
      // The checking loop: the record the check-free loop stopped at, or
      // every record of the block.
      while (it != listEnd) {
        const std::uint8_t* const next = block + *it;
        const std::size_t count = rec[1];
        // The run's bytes less one, and the literal bytes after it.
        const std::size_t span = count + static_cast<std::size_t>(next - rec) - kRecord;
        if (!ListFits(count, span)) [[unlikely]] {
          std::uint8_t* const after = ExpandLongListRecord(rec, count, span, out, outBase, cap, it, listEnd, stop);
          if (after == nullptr) {
            pending = rec - block;
            goto done;
          }
          out = after;
        } else {
          StoreListRecord(out, rec, count);
          out += span + 1;
        }
        rec = next;
        ++it;
        if (checkFree) break;
      }
      if (it == listEnd) break;
    }
    pending = rec - block;
    if constexpr (kStaged) FlushBehind(stage, out);
    const std::size_t records = n - listed;
    pending -= static_cast<std::ptrdiff_t>(windows * kWindow);
    block += windows * kWindow;
    if (records < kListDensity * windows) break;
  }
done:
  if (out == first) {
    // Nothing expanded: the window loop takes this window.
    *stop = ListStop::kDeclined;
    return c;
  }
  if constexpr (kStaged) *st = stage;
  return {block + pending, out};
}
