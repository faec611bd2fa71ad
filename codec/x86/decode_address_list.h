// The record-list loop of 32-bit hosts, for 8-bit streams of short runs
// between short literals in 32-byte windows. Included by decode_template.h
// inside its namespace where the target has a byte shuffle, after
// decode_record_list.h, whose record starts and bit-offset table it uses; no
// include guard for the same reason. Entered from the byte-window loop
// (DecodeByteWindows) only where two windows in a row are spread and dense
// (EntersAddressList) and the first one's runs and stretches are short
// (ShortStepsOnly); compiled in every build, run only where pointers are 32
// bits wide.
//
// As the record-list loop of 64-bit hosts, it lists the record starts of a
// block of windows first and then goes down the list, one 16-byte store per
// record and one loop exit per block. Its list holds the records' stream
// addresses, not offsets from the block (a 32-bit address widened from each
// bit offset and raised by the window's address, eight at a time), so that
// the store loop keeps no block base: each record's output address is its
// stream address plus one distance, moved by count - 2 a record. Its state
// is the list position, the record, the next one, the count and the
// distance, with the list's end in memory, and the shuffle control is made
// from the count (a saturating subtraction from 0..15), so that it fits the
// seven general registers of a 32-bit host with no table address. A record
// whose run and literal stretch fit 32 bytes takes a second store on a
// rarely taken branch; a longer run or stretch sends the rest of the block to
// a checking loop. No store passes the write position after its record
// plus 64, and the room for a block's records is checked before the block.

// Windows per block after the first: the loop's exit is mispredicted once a
// block.
constexpr std::size_t kAddressListWindows = 16;
// The first block takes the entry window and one more.
constexpr std::size_t kAddressListFirstWindows = 2;
// The loop starts where a window and the next are both spread (no escapes
// closer than three bytes) with this many records each.
constexpr std::size_t kAddressListEntryRecords = 6;
// Blocks with fewer records than this many a window end the loop.
constexpr std::size_t kAddressListDensity = 4;

// Whether the byte-window loop hands the window whose record starts are
// `current` to DecodeAddressList: both it and the next window (`next`) are
// spread and have kAddressListEntryRecords records or more.
OSTREL_DECODE_INLINE bool EntersAddressList(WindowMask current, bool currentSpread, WindowMask next,
                                            bool nextSpread) noexcept {
  return currentSpread && nextSpread &&
         static_cast<std::size_t>(__builtin_popcountll(current)) >= kAddressListEntryRecords &&
         static_cast<std::size_t>(__builtin_popcountll(next)) >= kAddressListEntryRecords;
}

// Appends the stream addresses of the record starts `starts` of the window
// at `window` to the list at `list` + n and returns the new length, as
// ListBitOffsets writes them.
OSTREL_DECODE_INLINE std::size_t ListAddresses(std::uint32_t* list, std::size_t n, WindowMask starts,
                                               const std::uint8_t* window) noexcept {
  const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window));
  return ListBitOffsets(list, n, starts, _mm256_set1_epi32(static_cast<int>(address)));
}

OSTREL_DECODE_INLINE const std::uint8_t* ListedRecord(std::uint32_t entry) noexcept {
  return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(entry));
}

// The records of list entries from `it` to `end`, each entry the start of
// the record after `rec`, whose output address is rec + delta: each record's
// run and the literal bytes after it, up to 16 bytes together (count + 1 +
// next - rec - 3), with one store; up to 32 with a second, on a rarely taken
// branch. Stops at a record with a run over 16 bytes or a literal stretch
// over 16, `it`, `rec` and `delta` at it, nothing of it stored; else at
// `end`. `index` holds 0..15. Written in assembly for the registers: the
// compiler kept the distance, the count and the output address on the stack
// (its form in C++ is the checking loop's, in DecodeAddressList).
// A template only so that the 64-bit build, which never calls it, does not
// compile the 32-bit assembly.
template <class Entry>
OSTREL_DECODE_INLINE void StoreShortAddressRecords(const Entry*& it, const Entry* end, const std::uint8_t*& rec,
                                                   std::uintptr_t& delta, __m128i index) noexcept {
  static_assert(sizeof(Entry) == 4 && sizeof(void*) == 4, "32-bit addresses on a 32-bit host");
  static_assert(kListShortOnce == 18 && kListShortGap == 19 && kShort == 16, "the constants of the assembly");
  std::uintptr_t next;
  std::uintptr_t count;
  std::uintptr_t t;
  __m128i bytes;
  __m128i control;
  __asm__(
      "1:\n\t"
      "mov (%[it]), %[next]\n\t"
      "movzbl 1(%[rec]), %k[count]\n\t"
      // Rare: next + count > rec + 18.
      "lea -18(%[next], %[count]), %[t]\n\t"
      "cmp %[rec], %[t]\n\t"
      "ja 3f\n"
      "2:\n\t"
      "vmovd %k[count], %[control]\n\t"
      "vpbroadcastb %[control], %[control]\n\t"
      "vpsubusb %[control], %[index], %[control]\n\t"
      "vmovdqu 2(%[rec]), %[bytes]\n\t"
      "vpshufb %[control], %[bytes], %[bytes]\n\t"
      "vmovdqu %[bytes], (%[rec], %[delta])\n\t"
      "lea -2(%[delta], %[count]), %[delta]\n\t"
      "mov %[next], %[rec]\n\t"
      "add $4, %[it]\n\t"
      "cmp %[end], %[it]\n\t"
      "jne 1b\n\t"
      "jmp 4f\n"
      "3:\n\t"
      // A run over 16 bytes, or a stretch over 16: the checking loop.
      "cmp $15, %[count]\n\t"
      "ja 4f\n\t"
      "lea 19(%[rec]), %[t]\n\t"
      "cmp %[t], %[next]\n\t"
      "ja 4f\n\t"
      // The second 16 bytes: the stream from rec + 18 - count.
      "mov %[rec], %[t]\n\t"
      "sub %[count], %[t]\n\t"
      "vmovdqu 18(%[t]), %[bytes]\n\t"
      "vmovdqu %[bytes], 16(%[rec], %[delta])\n\t"
      "jmp 2b\n"
      "4:\n\t"
      : [it] "+r"(it), [rec] "+r"(rec), [delta] "+r"(delta), [next] "=&r"(next), [count] "=&r"(count),
        [t] "=&r"(t), [bytes] "=&x"(bytes), [control] "=&x"(control)
      : [end] "m"(end), [index] "x"(index)
      : "cc", "memory");
}

// The address-list loop, from the window at call->window, whose record
// starts are call->starts (not zero) and whose bytes before its first record
// are stored already, that record's output at call->out. Runs blocks while
// their windows start at or before lastWindow and fewer than `budget` bytes
// lie between outBase and the write position, and stores nothing past
// outBase + budget + kWindowOutput, as DecodeWindows. Sets call->result at
// a record start, with all output before it complete, and call->sparse (as
// DecodeByteWindows sets it) unless before a record of the full count,
// which the caller expands; or call->declined, with nothing stored, when it
// would return before its first record.
template <bool kStaged>
OSTREL_TARGET __attribute__((noinline)) void DecodeAddressList(AddressListCall* call) noexcept {
  const std::uint8_t* const window = call->window;
  const WindowMask starts = call->starts;
  std::uint8_t* out = call->out;
  const std::uint8_t* const lastWindow = call->lastWindow;
  const std::uint8_t* const outBase = call->outBase;
  const std::size_t budget = call->budget;
  using F = RunFormat<std::uint8_t>;
  constexpr std::size_t kRecord = F::kRecordBytes;
  // Stores end before outBase + cap.
  const std::size_t cap = budget > ~std::size_t{0} - kWindowOutput ? ~std::size_t{0} : budget + kWindowOutput;
  Stage stage{};
  if constexpr (kStaged) stage = *call->stage;
  // The pending record, the records of a block (the first block's two
  // windows fewer than a later block's), and the eight entries that
  // ListAddresses writes past the last.
  std::uint32_t list[1 + kAddressListWindows * kWindowRecords + 8];
  std::size_t n = ListAddresses(list, 0, starts, window);
  WindowMask covered = CarriedCover(starts);
  const std::uint8_t* block = window + kWindow;
  std::size_t windows = kAddressListFirstWindows - 1;
  // The pending record, whose output address is rec + delta; integer
  // arithmetic, as the output may lie before the stream.
  const std::uint8_t* rec = ListedRecord(list[0]);
  const std::uint8_t* const first = rec;
  std::uintptr_t delta = reinterpret_cast<std::uintptr_t>(out) - reinterpret_cast<std::uintptr_t>(rec);
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  ListStop stopped = ListStop::kSparse;
  for (;;) {
    out = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(rec) + delta);
    if (block > lastWindow || static_cast<std::size_t>(out - outBase) >= budget) break;
    // A run of a few escape bytes: the escape-byte loop's record.
    if (rec != first && rec[1] <= kEscapeBytesCount && rec[2] == 0xAA) break;
    if (static_cast<std::size_t>(lastWindow - block) < (windows - 1) * kWindow) {
      windows = static_cast<std::size_t>(lastWindow - block) / kWindow + 1;
    }
    const std::size_t pendingEntries = n;
    for (std::size_t w = 0; w < windows; ++w) {
      const WindowMask s = DenseRecordStarts(FindEscapes<std::uint8_t>(block + w * kWindow), covered);
      covered = CarriedCover(s);
      n = ListAddresses(list, n, s, block + w * kWindow);
    }
    // No record after the pending one.
    if (n < 2) break;
    if (cap - static_cast<std::size_t>(out - outBase) < (n + 1) * kListRecordOutput) [[unlikely]] {
      stopped = ListStop::kRoom;
      break;
    }
    const std::uint32_t* it = list + 1;
    const std::uint32_t* const listEnd = list + n;
    // Each record's run and the literal bytes after it, up to 16 bytes
    // together (count + 1 + next - rec - 3), with one store; up to 32 with
    // a second; longer ones, and runs over 16 bytes, leave the rest of the
    // block to the checking loop below.
    StoreShortAddressRecords(it, listEnd, rec, delta, index);
    while (it != listEnd) {
      const std::uint8_t* const next = ListedRecord(*it);
      const std::size_t count = rec[1];
      out = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(rec) + delta);
      // The run's bytes less one, and the literal bytes after it.
      const std::size_t span = count + static_cast<std::size_t>(next - rec) - kRecord;
      if (!ListFits(count, span)) {
        std::uint8_t* const after = ExpandLongListRecord(rec, count, span, out, outBase, cap, it, listEnd, &stopped);
        if (after == nullptr) goto done;
        out = after;
      } else {
        StoreListRecord(out, rec, count);
        out += span + 1;
      }
      delta = reinterpret_cast<std::uintptr_t>(out) - reinterpret_cast<std::uintptr_t>(next);
      rec = next;
      ++it;
    }
    // The pending record, at `rec`, stands first in the next block's list.
    const std::size_t records = n - pendingEntries;
    n = 1;
    out = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(rec) + delta);
    if constexpr (kStaged) FlushBehind(stage, out);
    block += windows * kWindow;
    if (records < kAddressListDensity * windows) break;
    windows = kAddressListWindows;
  }
done:
  call->result = {rec, out};
  if (rec == first) {
    // Nothing expanded: the byte-window loop takes this window.
    call->declined = true;
    return;
  }
  call->sparse = stopped != ListStop::kLong;
  if constexpr (kStaged) *call->stage = stage;
}
