// The vector run decoder, written once and compiled once per instruction set.
//
// A template, not an ordinary header: decode_<set>.cpp includes it inside an
// unnamed namespace within ostrel::<set>, and its entry points, which call
// DecodeRunsVec<Sym>, follow the inclusion. Before it, the includer defines
//   OSTREL_TARGET              the target attribute that every function here carries
//   OSTREL_BYTE_SHUFFLE        (optional) the target has SSSE3 on 16-byte vectors:
//                              8-bit windows of short records then take a loop of
//                              their own (DecodeByteWindows)
// includes the vector helpers of its set (vec_<set>.h), of which this body uses
//   Vec, kVecBytes             the vector type and its size in bytes (16 or 32)
//   LoadVec, StoreVec          unaligned load and store of one vector
//   StoreLow16, Copy16         unaligned store of a vector's first 16 bytes; a copy of 16
//   StreamVec, StreamFence     non-temporal store at an aligned address; their fence
//   EscapeVec, ByteMask        every byte 0xAA; the top bit of each byte
//   SymEq<Sym>(a, b)           all ones in each symbol lane where a and b are equal
//   SplatSym<Sym>(p)           the symbol stored at p in every lane
// and includes <array>, <cstring>, <ostrel/ostrel_codec.h> and
// ../runs_format.h. Every inclusion makes functions of its own, with internal
// linkage, so that no helper compiled for one processor can stand in for the
// same helper compiled for another. The macros this file defines are
// undefined at its end; the includer undefines its own after its entry
// points.
//
// Algorithm: the stream is read in windows of kWindow bytes (DecodeWindows),
// each loaded and stored at the write position as it is, its escapes found
// as a mask with a bit per byte (StoreWindow, the literal window). Without
// escapes the whole window was literal; on 32-bit hosts literal windows go
// two to a loop step (StoreLiteralWindows). A 64-byte window of 8-bit symbols
// whose only records are one or two AA 00 AA (a single escape byte, as byte
// noise has them) is finished with one window-sized copy per record: the
// stream from the record's value on (two bytes past its start), stored at
// the record's place in the output (LoneEscapeBits). Otherwise its records
// are expanded one by one (ExpandRecords, the record expansion): the bytes
// before one are literal and already stored, its run is stored with splat
// stores, and the bytes after it are stored again from a fresh unaligned
// load. Every store lands at or after the write position, so later stores
// cover the excess of earlier ones; the excess never passes the write
// position plus 64 (128 after a run of wide symbols, decode_wide_runs.h).
// The last bytes of the stream are read a symbol at a time so that no load
// passes its end. Where the target has a byte shuffle, 8-bit windows of three
// records or more go to a loop of their own (DecodeByteWindows, the
// byte-window loop) that finds the record starts of a window with bit
// operations and stores each short run together with the literal bytes
// after it (ExpandByteWindow); its windows of short runs and stretches take
// one store per record and no check (decode_short_records.h). Windows of 64
// bytes with many escapes, some closer than three bytes (records of the escape
// byte, as in escape-heavy byte data), go to the record-list loop
// (DecodeRecordList, decode_record_list.h): it lists the record starts of a
// block of windows first, then expands the list with one store per short
// record and a branch per block, not per record. On 32-bit hosts, whose
// seven registers that loop's state does not fit, two spread 32-byte windows
// in a row dense in short runs go from the byte-window loop to a list loop of
// their own, whose list holds the records' stream addresses
// (DecodeAddressList, decode_address_list.h). Windows whose records are
// all runs of one to three escape bytes (AA 00 AA to AA 02 AA, the records
// of escape-heavy byte data) go to the escape-byte loop first
// (DecodeEscapeBytes, decode_escape_bytes.h): such a record is no longer
// than what it stands for, so the window's bytes, less each record's escape
// and count where the run is shorter, are packed together and stored with
// no record expanded; longer runs of the escape byte inside such windows
// are stored on a branch of that loop. Runs of 32- and 64-bit
// symbols store their first 128 bytes at once (decode_wide_runs.h), and the
// windows stop early enough that the items after the last one cover that.
// The checked decoder runs the same windows on any stream, bounded by its
// room (decode_prefix.h, at the end of this file).
//
// Large outputs: once a pass has written kStageAfter bytes it is past what
// the caches keep. If the windows were all literal so far and land on vector
// boundaries, or (on 64-bit hosts) were nearly all literal, the rest decodes
// into a small buffer on the stack whose whole 64-byte lines go to the
// destination with non-temporal stores, sparing the reads for ownership that
// plain stores cost (DecodeStaged, the staged output). Runs longer than a
// record's inline limit, and full-count records merged with the records of
// the same value after them, are stored straight to the destination
// (ExpandLongRun): long ones of one repeated byte by a string store, others
// with non-temporal stores. Where runs longer than that gave a third of the
// output or more, the rest goes through a stage in chunks instead, its whole
// lines and the long runs' lines streamed to the destination
// (DecodeStreamed, the streamed output, decode_streamed.h).

// Helpers and steps are always inlined: each was written in line once, and a
// call in the window loop would cost more than the step.
#define OSTREL_DECODE_INLINE OSTREL_TARGET inline __attribute__((always_inline))

constexpr std::size_t kLine = 64;
constexpr std::size_t kShort = 16;
// Runs are stored up to 64 bytes at a time, the slack the caller provides.
constexpr std::size_t kFillStep = kLine;
constexpr std::size_t kVecsPerStep = kFillStep / kVecBytes;
static_assert(kFillStep <= kCodecSlack);

// Records of up to this many bytes expand inside the window loop; longer ones
// (for 8-bit symbols, the full count) return to the caller. A record is that
// long exactly when its count is kInlineRun / B or more.
template <class Sym>
constexpr std::size_t kInlineRun = sizeof(Sym) == 1 ? 255 : 256;

// Past this many bytes of output, the rest of the pass is staged.
constexpr std::size_t kStageAfter = std::size_t{4} << 20;
// The stage holds up to kStage bytes before its pending part moves to the
// front. Lines go out kStageLag bytes behind the write position, a line or
// two per window, so that reading the stream and writing the destination
// overlap; flushing the stage in bursts would leave each to wait for the
// other.
constexpr std::size_t kStage = std::size_t{16} << 10;
constexpr std::size_t kStageLag = std::size_t{2} << 10;

// Long runs of one repeated byte at least this long take a string store;
// other long runs of at least kStreamFillBytes use non-temporal stores.
constexpr std::size_t kStringFillBytes = std::size_t{2} << 10;
constexpr std::size_t kStreamFillBytes = std::size_t{1} << 19;

// The stream is scanned in windows with one mask bit per byte: 64 bytes
// where a 64-bit mask is one register, 32 on 32-bit hosts.
#if defined(__x86_64__)
using WindowMask = std::uint64_t;
#else
using WindowMask = std::uint32_t;
#endif
constexpr std::size_t kWindow = 8 * sizeof(WindowMask);
constexpr std::size_t kVecsPerWindow = kWindow / kVecBytes;
static_assert(kWindow <= kCodecSlack);

// The most one window writes past its start: a record may start at every
// third byte (8-bit symbols), each up to the inline limit, the literal bytes
// take at most a window, and the stores reach one step further.
constexpr std::size_t kWindowOutput = (kWindow / 3 + 1) * kInlineRun<std::uint8_t> + kWindow + kFillStep;

// A bit per byte of v, set on all bytes of every symbol that is the escape.
template <class Sym>
OSTREL_DECODE_INLINE std::uint32_t EscapeMask(Vec v) noexcept {
  return ByteMask(SymEq<Sym>(v, EscapeVec()));
}

struct Cursor {
  const std::uint8_t* in;
  std::uint8_t* out;
};

// The staged bytes from `pending` on are not yet in the destination, where
// `pending` goes to `dst`. Stage offsets and destination addresses agree
// modulo the line size, so staged lines are destination lines.
struct Stage {
  std::uint8_t* pending;
  std::uint8_t* dst;
};

// Writes the line at st.pending (64 staged bytes at least) to the
// destination: non-temporal when aligned, else the part up to the next line
// boundary with plain stores.
OSTREL_TARGET inline void FlushLine(Stage& st) noexcept {
  const std::size_t misalign = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(st.dst) % kLine);
  if (misalign == 0) {
    for (std::size_t k = 0; k < kLine; k += kVecBytes) StreamVec(st.dst + k, LoadVec(st.pending + k));
    st.pending += kLine;
    st.dst += kLine;
  } else {
    for (std::size_t k = 0; k < kLine; k += kVecBytes) StoreVec(st.dst + k, LoadVec(st.pending + k));
    st.pending += kLine - misalign;
    st.dst += kLine - misalign;
  }
}

// Writes the staged lines that lie kStageLag bytes or more behind the write
// position `out`.
OSTREL_DECODE_INLINE void FlushBehind(Stage& st, const std::uint8_t* out) noexcept {
  while (static_cast<std::size_t>(out - st.pending) >= kStageLag + kLine) FlushLine(st);
}

OSTREL_DECODE_INLINE unsigned LowestBit(WindowMask mask) noexcept {
  if constexpr (sizeof(WindowMask) == 8) {
    return static_cast<unsigned>(__builtin_ctzll(mask));
  } else {
    return static_cast<unsigned>(__builtin_ctz(mask));
  }
}

OSTREL_DECODE_INLINE void StoreStep(std::uint8_t* p, Vec v) noexcept {
  for (std::size_t i = 0; i < kVecsPerStep; ++i) StoreVec(p + i * kVecBytes, v);
}

OSTREL_DECODE_INLINE void CopyWindow(const std::uint8_t* in, std::uint8_t* out) noexcept {
  for (std::size_t i = 0; i < kVecsPerWindow; ++i) StoreVec(out + i * kVecBytes, LoadVec(in + i * kVecBytes));
}

OSTREL_DECODE_INLINE void CopyLine(const std::uint8_t* in, std::uint8_t* out) noexcept {
  for (std::size_t i = 0; i < kLine / kVecBytes; ++i) StoreVec(out + i * kVecBytes, LoadVec(in + i * kVecBytes));
}

template <class Sym>
OSTREL_DECODE_INLINE WindowMask CopyWindowFindEscapes(const std::uint8_t* in, std::uint8_t* out) noexcept {
  WindowMask mask = 0;
  for (std::size_t i = 0; i < kVecsPerWindow; ++i) {
    const Vec v = LoadVec(in + i * kVecBytes);
    StoreVec(out + i * kVecBytes, v);
    mask |= static_cast<WindowMask>(EscapeMask<Sym>(v)) << (i * kVecBytes);
  }
  return mask;
}

template <class Sym>
OSTREL_DECODE_INLINE WindowMask FindEscapes(const std::uint8_t* in) noexcept {
  WindowMask mask = 0;
  for (std::size_t i = 0; i < kVecsPerWindow; ++i) {
    mask |= static_cast<WindowMask>(EscapeMask<Sym>(LoadVec(in + i * kVecBytes))) << (i * kVecBytes);
  }
  return mask;
}

// The bytes the record at rec stands for, worked out in 64 bits on every
// host: a full count stands for 256, 65536 or 2^32 copies and never wraps
// to a few on a 32-bit host. A valid stream's records fit the destination,
// so their sizes fit size_t once they are to be stored.
template <class Sym>
OSTREL_DECODE_INLINE std::uint64_t RecordBytes(const std::uint8_t* rec) noexcept {
  return (std::uint64_t{LoadLE<Sym>(rec + sizeof(Sym))} + 1) * sizeof(Sym);
}

// Stores `bytes` (at least one symbol) bytes of copies of the symbol whose
// splat is given, and at most kFillStep - 1 bytes more. Runs of kShort bytes
// or less take a single short store.
OSTREL_DECODE_INLINE void FillRun(std::uint8_t* out, Vec splat, std::size_t bytes) noexcept {
  StoreLow16(out, splat);
  if (bytes > kShort) {
    for (std::uint8_t* p = out; p < out + bytes; p += kFillStep) StoreStep(p, splat);
  }
}

#include "decode_wide_runs.h"

// `rep stosb`: on processors with fast string stores it writes whole lines
// without reading them first, at about memset's best rate on 64-bit hosts
// (glibc's memset uses it there) and well above the 32-bit C library's
// memset, which does not.
OSTREL_DECODE_INLINE void StoreRepeatedByte(std::uint8_t* out, std::uint8_t byte, std::size_t bytes) noexcept {
  __asm__ volatile("rep stosb" : "+D"(out), "+c"(bytes) : "a"(byte) : "memory");
}

// Fills of any length, straight to the destination.
template <class Sym>
OSTREL_TARGET void FillAny(std::uint8_t* out, const std::uint8_t* value, std::size_t bytes) noexcept {
  const Sym v = LoadLE<Sym>(value);
  constexpr Sym kOnes = static_cast<Sym>(0x0101010101010101ull);
  if (bytes >= kStringFillBytes && v == static_cast<Sym>(v & 0xFF) * kOnes) {
    StoreRepeatedByte(out, static_cast<std::uint8_t>(v & 0xFF), bytes);
    return;
  }
  const Vec splat = SplatSym<Sym>(value);
  std::uint8_t* const stop = out + bytes;
  std::uint8_t* p = out;
  // An aligned address is in the symbol's phase only when out is a whole
  // number of symbols from alignment; other destinations keep plain stores.
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(out);
  if (bytes >= kStreamFillBytes && at % sizeof(Sym) == 0) {
    StoreStep(out, splat);
    p = out + (((at + kLine) & ~std::uintptr_t{kLine - 1}) - at);
    for (; p + kLine <= stop; p += kLine) {
      for (std::size_t i = 0; i < kLine / kVecBytes; ++i) StreamVec(p + i * kVecBytes, splat);
    }
    StreamFence();
  }
  if (p == out && bytes >= 2 * kFillStep) {
    // Stores on the vector grid: the first vector unaligned, then the
    // pattern turned to the phase it has at the first aligned address.
    StoreVec(out, splat);
    const std::uintptr_t grid = (at + kVecBytes) & ~std::uintptr_t{kVecBytes - 1};
    const std::size_t phase = static_cast<std::size_t>(grid - at) % sizeof(Sym);
    Sym turned = v;
    if constexpr (sizeof(Sym) > 1) {
      if (phase != 0) turned = static_cast<Sym>((v >> (8 * phase)) | (v << (8 * (sizeof(Sym) - phase))));
    }
    std::uint8_t bytesOf[sizeof(Sym)];
    StoreLE<Sym>(bytesOf, turned);
    const Vec aligned = SplatSym<Sym>(bytesOf);
    p = reinterpret_cast<std::uint8_t*>(grid);
    for (; p + kFillStep <= stop; p += kFillStep) StoreStep(p, aligned);
    if (p < stop) StoreStep(p, aligned);
    return;
  }
  for (; p < stop; p += kFillStep) StoreStep(p, splat);
}

// A long 8-bit run is split into records of 256 bytes (AA FF V) by the
// encoder: a megabyte of one byte value is 4096 of them. After a few merged
// one by one, the rest are compared 32 records (96 stream bytes) at a time
// against the record repeated; the one-by-one loop takes what is left.
constexpr std::size_t kByteRecordsBeforeSkip = 8;
constexpr std::size_t kByteRecordBlock = 32 * 3;

// From the record at rec, if its count is full, the records after it that
// are the same full record, kByteRecordBlock bytes at a time while another
// record follows the block and their bytes stay within `room`; adds their
// bytes to *bytes and returns the last one taken (rec itself if none).
OSTREL_TARGET __attribute__((noinline)) const std::uint8_t* SkipFullByteRecords(const std::uint8_t* rec,
                                                                              const std::uint8_t* end,
                                                                              std::uint64_t* bytes,
                                                                              std::uint64_t room) noexcept {
  if (rec[1] != 0xFF) return rec;
  alignas(kVecBytes) std::uint8_t pattern[kByteRecordBlock];
  for (std::size_t i = 0; i < kByteRecordBlock; i += 3) {
    pattern[i] = 0xAA;
    pattern[i + 1] = 0xFF;
    pattern[i + 2] = rec[2];
  }
  Vec want[kByteRecordBlock / kVecBytes];
  for (std::size_t k = 0; k < kByteRecordBlock / kVecBytes; ++k) want[k] = LoadVec(pattern + k * kVecBytes);
  constexpr std::uint64_t kBlockBytes = kByteRecordBlock / 3 * 256;
  std::uint64_t taken = 0;
  while (static_cast<std::size_t>(end - rec) >= 3 + kByteRecordBlock && room - taken >= kBlockBytes) {
    std::uint32_t same = kFullMask;
    for (std::size_t k = 0; k < kByteRecordBlock / kVecBytes; ++k) {
      same &= ByteMask(SymEq<std::uint8_t>(LoadVec(rec + 3 + k * kVecBytes), want[k]));
    }
    if (same != kFullMask) break;
    rec += kByteRecordBlock;
    taken += kBlockBytes;
  }
  *bytes += taken;
  return rec;
}

// A run past the inline limit, merged with the records of its value after a
// full count: where its value is, its size, and the stream after it.
struct LongRun {
  const std::uint8_t* value;
  std::size_t bytes;
  const std::uint8_t* next;
};

// The long run at in, as ExpandLongRun merges it. With kChecked, as the
// checked decoder's prefix takes it (ExpandLongRunChecked): only records
// that are whole, valid and fit the `room` bytes left, and none (bytes 0)
// when the first does not.
template <class Sym, bool kChecked>
OSTREL_TARGET LongRun MergeLongRun(const std::uint8_t* in, const std::uint8_t* end, std::size_t room) noexcept {
  using F = RunFormat<Sym>;
  constexpr std::size_t B = F::kBytes;
  constexpr std::size_t kRecord = F::kRecordBytes;
  if constexpr (kChecked) {
    const std::uint64_t fit = room / B;
    const checked::Record<Sym> first = checked::ReadRecord<Sym>(in, end);
    if (first.fault != StreamFault::kNone || first.copies > fit) return {in, 0, in};
    std::uint64_t copies = first.copies;
    [[maybe_unused]] std::size_t merged = 0;
    while (LoadLE<Sym>(in + B) == F::kMaxCount && static_cast<std::size_t>(end - in) >= 2 * kRecord &&
           LoadLE<Sym>(in + kRecord) == F::kEscape) {
      const checked::Record<Sym> next = checked::ReadRecord<Sym>(in + kRecord, end);
      if (next.fault != StreamFault::kNone || next.value != first.value || next.copies > fit - copies) break;
      copies += next.copies;
      in += kRecord;
      // Copies are bytes at this width.
      if constexpr (B == 1) {
        if (++merged == kByteRecordsBeforeSkip) in = SkipFullByteRecords(in, end, &copies, fit - copies);
      }
    }
    // At most the room left, so it fits the host's size.
    return {in + 2 * B, static_cast<std::size_t>(copies * B), in + kRecord};
  } else {
    (void)room;
    const Sym value = LoadLE<Sym>(in + 2 * B);
    std::uint64_t bytes = RecordBytes<Sym>(in);
    [[maybe_unused]] std::size_t merged = 0;
    while (LoadLE<Sym>(in + B) == F::kMaxCount && static_cast<std::size_t>(end - in) >= 2 * kRecord &&
           LoadLE<Sym>(in + kRecord) == F::kEscape && LoadLE<Sym>(in + kRecord + 2 * B) == value) {
      in += kRecord;
      bytes += RecordBytes<Sym>(in);
      if constexpr (B == 1) {
        if (++merged == kByteRecordsBeforeSkip) in = SkipFullByteRecords(in, end, &bytes, ~std::uint64_t{0});
      }
    }
    return {in + 2 * B, static_cast<std::size_t>(bytes), in + kRecord};
  }
}

// Expands the record at in straight to out, merged with the records of the
// same value that follow a full count (the encoder splits long runs so), and
// returns the positions after them.
template <class Sym>
OSTREL_TARGET __attribute__((noinline)) Cursor ExpandLongRun(const std::uint8_t* in, const std::uint8_t* end,
                                                            std::uint8_t* out) noexcept {
  const LongRun run = MergeLongRun<Sym, false>(in, end, 0);
  FillAny<Sym>(out, run.value, run.bytes);
  return {run.next, out + run.bytes};
}

#ifdef OSTREL_BYTE_SHUFFLE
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
OSTREL_DECODE_INLINE void StoreRunThenLiteral(std::uint8_t* out, const std::uint8_t* value, std::size_t count) noexcept {
  const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value));
  const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(kRunThenLiteralControls[count].data()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(from, control));
}

// Record starts among the escapes of a window of 8-bit symbols: an escape
// starts a record unless one of the two bytes before it belongs to a record
// that started there (it is then that record's count or value). `covered`
// marks the first bytes, taken by a record of the window before. Each bit
// depends only on lower ones, so the one mask that satisfies the rule is the
// answer; three rounds find it unless records chain tightly, and those windows
// are resolved escape by escape.
OSTREL_DECODE_INLINE WindowMask RecordStarts(WindowMask escapes, WindowMask covered) noexcept {
  escapes &= ~covered;
  WindowMask starts = escapes & ~((escapes << 1) | (escapes << 2));
  // Escapes at least three bytes apart all start records.
  if (starts == escapes) return starts;
  starts = escapes & ~((starts << 1) | (starts << 2));
  starts = escapes & ~((starts << 1) | (starts << 2));
  if (starts != (escapes & ~((starts << 1) | (starts << 2)))) [[unlikely]] {
    starts = 0;
    while (escapes != 0) {
      const WindowMask first = escapes & (0 - escapes);
      starts |= first;
      escapes &= ~(first | (first << 1) | (first << 2));
    }
  }
  return starts;
}

// The bytes of the next window that a record starting in the last two bytes
// of this one takes.
OSTREL_DECODE_INLINE WindowMask CarriedCover(WindowMask starts) noexcept {
  const WindowMask top = starts >> (kWindow - 2);
  return top | (top >> 1);
}

#include "decode_short_records.h"

// One window of DecodeByteWindows, the window at in + base whose record
// starts are `starts` (two or more): the literal bytes from `done` up to its
// first record (unless leadStored: the window before stored them), then each
// record's run and the literal bytes after it with one 16-byte store, and
// the literal bytes after the last record, up to the window's end and on to
// `next`, the stream offset of the next window's first record, unless the
// last record's store holds them already (as it mostly does for short runs;
// leadStored then tells the next window). Windows of short runs and
// stretches take ExpandShortSteps. Returns false, with `done` at the record
// and nothing of it written, before a record of the full count, which the
// caller expands.
OSTREL_DECODE_INLINE bool ExpandByteWindow(const std::uint8_t* in, std::size_t base, WindowMask starts,
                                           std::size_t next, bool& leadStored, std::size_t& done,
                                           std::uint8_t*& out) noexcept {
  using F = RunFormat<std::uint8_t>;
  constexpr std::size_t kRecord = F::kRecordBytes;
  if (!leadStored) CopyWindow(in + done, out);
  std::size_t at;
  std::size_t count;
  std::size_t stored;
  if (ShortStepsOnly(in + base, starts)) {
    out = ExpandShortSteps(in + base, starts, out, done - base, &at, &count);
    at += base;
    // The last run is 8 bytes at most: its store holds at least the 8 bytes
    // after it.
    stored = at + kRecord + kShort - (count + 1);
  } else {
    WindowMask rest = starts;
    at = base + LowestBit(rest);
    out += at - done;
    for (;;) {
      rest &= rest - 1;
      count = in[at + 1];
      if (count == F::kMaxCount) [[unlikely]] {
        done = at;
        return false;
      }
      StoreRunThenLiteral(out, in + at + 2, count);
      if (rest == 0) break;
      const std::size_t following = base + LowestBit(rest);
      const std::size_t step = count + 1 + following - (at + kRecord);
      if (step > kShort) [[unlikely]] {
        // A run and literal stretch longer than the one store together.
        const std::size_t bytes = count + 1;
        FillRun(out, SplatSym<std::uint8_t>(in + at + 2), bytes);
        Copy16(in + at + kRecord, out + bytes);
        if (step - bytes > kShort) CopyWindow(in + at + kRecord, out + bytes);
      }
      out += step;
      at = following;
    }
    stored = at + kRecord + kShort - (count + 1);
    if (count + 1 > kShort) {
      FillRun(out, SplatSym<std::uint8_t>(in + at + 2), count + 1);
      stored = at + kRecord;
    }
  }
  out += count + 1;
  done = at + kRecord;
  leadStored = next <= stored;
  if (!leadStored) {
    CopyWindow(in + done, out);
    leadStored = next <= done + kWindow;
  }
  // The rest of the window is literal, unless the last record runs past
  // its end; no branch, as either is about as likely.
  const auto left = static_cast<std::ptrdiff_t>(base + kWindow - done);
  const auto rest = static_cast<std::size_t>(left & ~(left >> (8 * sizeof(std::ptrdiff_t) - 1)));
  out += rest;
  done += rest;
  return true;
}

// The byte-window loop, for 8-bit windows with several records, where one
// shuffle stores a short run and the literal bytes after it: short runs
// between short literals, as in byte data with many small runs, are the
// records the general loop spends the most stores and branches on. The windows lie
// at a fixed stride from c.in, so the record starts of the next window are
// found before the records of this one are expanded, and no window waits for
// the last record of the one before; a record that runs past a window's end
// covers the first bytes of the next. `done` is the stream offset up to which
// the output is complete; each window starts with a copy of the stream from
// there, the literal bytes up to its first record. Each record stores its run
// and the bytes after it with one 16-byte store; only a run and literal
// stretch longer than that together take more stores. As in DecodeWindows,
// no store passes the write position plus 64.
//
// Returns with *sparse set, at the start of a window, once a window has one
// record or none, or two windows in a row have escapes closer than three
// bytes (records of the escape byte itself, whose value is an escape): the
// record loop of DecodeWindows takes those faster, as the record starts of
// such windows need the escape-by-escape fallback of RecordStarts.
// Otherwise it stops where DecodeWindows would:
// before a record longer than the inline limit, at the end of the windows or
// past the budget.
// The address-list loop of 32-bit hosts (decode_address_list.h), which the
// byte-window loop enters where windows are dense in short records; its
// arguments and results in one structure, so that the call passes one
// pointer in a register and the byte-window loop keeps its registers.
struct AddressListCall {
  const std::uint8_t* window;
  WindowMask starts;
  std::uint8_t* out;
  const std::uint8_t* lastWindow;
  const std::uint8_t* outBase;
  std::size_t budget;
  Stage* stage;
  Cursor result;
  bool declined;
  bool sparse;
};
OSTREL_DECODE_INLINE bool EntersAddressList(WindowMask current, bool currentSpread, WindowMask next,
                                            bool nextSpread) noexcept;
template <bool kStaged>
OSTREL_TARGET void DecodeAddressList(AddressListCall* call) noexcept;

template <bool kStaged>
OSTREL_TARGET __attribute__((noinline)) Cursor DecodeByteWindows(Cursor c, const std::uint8_t* lastWindow,
                                                                const std::uint8_t* outBase, std::size_t budget,
                                                                Stage* st, bool* sparse) noexcept {
  const std::uint8_t* const in = c.in;
  std::uint8_t* out = c.out;
  Stage stage{};
  if constexpr (kStaged) stage = *st;
  std::size_t done = 0;
  std::size_t base = 0;
  *sparse = false;
  if (in > lastWindow || static_cast<std::size_t>(out - outBase) >= budget) return c;
  WindowMask starts = RecordStarts(static_cast<WindowMask>(FindEscapes<std::uint8_t>(in)), 0);
  bool spread = true;
  bool lastUnspread = false;
  bool leadStored = false;
  for (;;) {
    const WindowMask current = starts;
    const bool currentSpread = spread;
    const bool more = in + base + kWindow <= lastWindow;
    if (more) {
      const WindowMask escapes = FindEscapes<std::uint8_t>(in + base + kWindow);
      spread = (escapes & ((escapes << 1) | (escapes << 2))) == 0;
      starts = RecordStarts(escapes, CarriedCover(current));
    }
    if ((current & (current - 1)) == 0 || (!currentSpread && lastUnspread)) {
      *sparse = true;
      if constexpr (kStaged) *st = stage;
      return {in + done, out};
    }
    lastUnspread = !currentSpread;
    if constexpr (sizeof(void*) == 4) {
      // This window and the next dense in short records, this one's runs and
      // stretches short (as ExpandShortSteps takes them): the address-list
      // loop, from this window's first record, unless it declines.
      if (more && EntersAddressList(current, currentSpread, starts, spread) && ShortStepsOnly(in + base, current))
          [[unlikely]] {
        const std::size_t firstAt = base + LowestBit(current);
        if (!leadStored) CopyWindow(in + done, out);
        AddressListCall call{in + base, current, out + (firstAt - done), lastWindow, outBase, budget, &stage, {},
                             false, false};
        DecodeAddressList<kStaged>(&call);
        if (!call.declined) {
          *sparse = call.sparse;
          if constexpr (kStaged) *st = stage;
          return call.result;
        }
        leadStored = true;
      }
    }
    const std::size_t next = more && starts != 0 ? base + kWindow + LowestBit(starts) : ~std::size_t{0};
    if (!ExpandByteWindow(in, base, current, next, leadStored, done, out)) [[unlikely]] {
      if constexpr (kStaged) *st = stage;
      return {in + done, out};
    }
    base += kWindow;
    if constexpr (kStaged) FlushBehind(stage, out);
    if (!more || static_cast<std::size_t>(out - outBase) >= budget) break;
  }
  if constexpr (kStaged) *st = stage;
  return {in + done, out};
}

#include "decode_record_list.h"
#include "decode_address_list.h"
#include "decode_escape_bytes.h"

#endif  // OSTREL_BYTE_SHUFFLE

// The literal window: the window at in, stored at out as it is, and its
// escapes, a bit per byte. With kAlignLiterals a window without escapes is
// stored from the first vector boundary at or after out (see DecodeWindows).
template <class Sym, bool kAlignLiterals>
OSTREL_DECODE_INLINE WindowMask StoreWindow(const std::uint8_t* in, std::uint8_t* out) noexcept {
  if constexpr (kAlignLiterals) {
    Vec v[kVecsPerWindow];
    WindowMask mask = 0;
    for (std::size_t i = 0; i < kVecsPerWindow; ++i) {
      v[i] = LoadVec(in + i * kVecBytes);
      mask |= static_cast<WindowMask>(EscapeMask<Sym>(v[i])) << (i * kVecBytes);
    }
    const std::size_t a = static_cast<std::size_t>((0 - reinterpret_cast<std::uintptr_t>(out)) % kVecBytes);
    if (mask == 0 && a != 0) {
      CopyWindow(in + a, out + a);
    } else {
      for (std::size_t i = 0; i < kVecsPerWindow; ++i) StoreVec(out + i * kVecBytes, v[i]);
    }
    return mask;
  } else {
    return CopyWindowFindEscapes<Sym>(in, out);
  }
}

// Literal windows two to a loop step: each window stored as it is and
// tested for escapes, as the window loop does, but the bounds tested once
// for both and the positions moved once, with no other work in the step.
// Returns the escapes of the first window that has any (not zero), with in
// and out at that window, stored as it is; or zero, with no window pending,
// once a step would take a window that the window loop would not start
// (past lastWindow or the budget).
template <class Sym>
OSTREL_DECODE_INLINE WindowMask StoreLiteralWindows(const std::uint8_t*& in, std::uint8_t*& out,
                                                    const std::uint8_t* lastWindow, const std::uint8_t* outBase,
                                                    std::size_t budget) noexcept {
  // The bounds as addresses, each tested with one comparison.
  const auto lastPair = reinterpret_cast<std::uintptr_t>(lastWindow) >= kWindow
                            ? reinterpret_cast<std::uintptr_t>(lastWindow) - kWindow
                            : std::uintptr_t{0};
  const std::size_t room = budget > kWindow ? budget - kWindow : 0;
  const auto base = reinterpret_cast<std::uintptr_t>(outBase);
  const std::uintptr_t outLimit = room < ~std::uintptr_t{0} - base ? base + room : ~std::uintptr_t{0};
  while (reinterpret_cast<std::uintptr_t>(in) <= lastPair && reinterpret_cast<std::uintptr_t>(out) < outLimit) {
    WindowMask mask = CopyWindowFindEscapes<Sym>(in, out);
    if (mask != 0) [[unlikely]] return mask;
    mask = CopyWindowFindEscapes<Sym>(in + kWindow, out + kWindow);
    if (mask != 0) [[unlikely]] {
      in += kWindow;
      out += kWindow;
      return mask;
    }
    in += 2 * kWindow;
    out += 2 * kWindow;
  }
  return 0;
}

// The record expansion of a window whose bytes are stored already and whose
// escapes are `mask` (not zero): the records are taken one by one, each run
// stored with splat stores, the literal bytes after it stored again from a
// fresh load; shifting the mask past a record drops the bits of its count
// and value, which may hold the escape pattern too. Then what is left of the
// window, all literal. Returns false, with in and out at the record, before
// a record longer than the inline limit.
template <class Sym, bool kAlignLiterals>
OSTREL_DECODE_INLINE bool ExpandRecords(const std::uint8_t*& in, std::uint8_t*& out, WindowMask mask) noexcept {
  constexpr std::size_t kRecord = RunFormat<Sym>::kRecordBytes;
  const std::uint8_t* const windowEnd = in + kWindow;
  unsigned at = LowestBit(mask);
  for (;;) {
    in += at;
    out += at;
    // A record longer than the inline limit returns. For 32- and 64-bit
    // counts on a 32-bit host that is told by the count, and the size worked
    // out only for the short records that pass, so that nothing in the loop
    // is computed in 64 bits there. Elsewhere the size in 64 bits is the
    // size_t one, and one test of it costs less than a test of the count;
    // but a 64-bit count is told by the count on every host, as its size in
    // bytes can wrap even in 64 bits and the checked decoder runs these
    // windows on any stream (decode_prefix.h).
    std::size_t bytes;
    if constexpr (sizeof(Sym) == 8 || (sizeof(Sym) >= 4 && sizeof(std::size_t) < sizeof(std::uint64_t))) {
      const Sym count = LoadLE<Sym>(in + sizeof(Sym));
      if (count >= kInlineRun<Sym> / sizeof(Sym)) [[unlikely]] return false;
      bytes = (static_cast<std::size_t>(count) + 1) * sizeof(Sym);
    } else {
      bytes = static_cast<std::size_t>(RecordBytes<Sym>(in));
      if (bytes > kInlineRun<Sym>) [[unlikely]] return false;
    }
    FillInlineRun<Sym>(out, SplatSym<Sym>(in + 2 * sizeof(Sym)), bytes);
    out += bytes;
    mask = (mask >> at) >> kRecord;
    in += kRecord;
    if (mask == 0) break;
    // Literal bytes up to the next escape. For 8-bit symbols in 64-byte
    // windows, where lone escape records are close together, two short
    // copies take stretches of up to 32 bytes without a branch that goes
    // either way; elsewhere one copy and the branch at 16 do better.
    at = LowestBit(mask);
    Copy16(in, out);
    if constexpr (kWindow == 64 && sizeof(Sym) == 1) {
      Copy16(in + kShort, out + kShort);
      if (at > 2 * kShort) CopyWindow(in, out);
    } else {
      if (at > kShort) CopyWindow(in, out);
    }
  }
  // What is left of the window, if anything, is literal.
  CopyWindow(in, out);
  const std::ptrdiff_t rest = windowEnd - in;
  if (rest > 0) {
    out += rest;
    in = windowEnd;
    // The copy above may end before the next vector boundary.
    if constexpr (kAlignLiterals) StoreVec(out, LoadVec(in));
  }
  return true;
}

// The escape bits of the record AA 00 AA (a single escape byte) if one
// starts at the lowest escape of `mask` (not zero) in the 8-bit window at in
// and ends inside it, else zero.
OSTREL_DECODE_INLINE WindowMask LoneEscapeBits(const std::uint8_t* in, WindowMask mask) noexcept {
  const WindowMask low = mask & (0 - mask);
  const auto bits = static_cast<WindowMask>(low * 5);
  const bool lone =
      (mask & bits) == bits && low <= (WindowMask{1} << (kWindow - 3)) && in[LowestBit(mask) + 1] == 0;
  return lone ? bits : 0;
}

// Decodes whole windows from c while they start at or before lastWindow and
// while fewer than `budget` bytes lie between outBase and the write position.
// Stops before a record longer than the inline limit, leaving it to the
// caller; the returned cursor is always at a symbol where a window may start.
// With a stage, lines older than kStageLag go to the destination as windows
// are decoded, so that reading the stream and writing the result overlap.
// With kAlignLiterals, a literal window is stored from the first vector
// boundary at or after the write position (its stores read the stream that
// far on, which stays inside the window's reach and the slack), so that its
// stores into the stage are whole vectors even where records have shifted
// the write position off the grid. The bytes before that boundary are always
// stored already: by the literal window before, by the copy that ends every
// window with records, or by the copy made here on entry.
template <class Sym, bool kStaged = false, bool kAlignLiterals = false>
OSTREL_TARGET Cursor DecodeWindows(Cursor c, const std::uint8_t* lastWindow, const std::uint8_t* outBase,
                                   std::size_t budget, Stage* st = nullptr) noexcept {
  const std::uint8_t* in = c.in;
  std::uint8_t* out = c.out;
  // Kept in a local: stores through byte pointers could alias *st, and the
  // compiler would reload it after each one.
  Stage stage{};
  if constexpr (kStaged) stage = *st;
  if constexpr (kAlignLiterals) {
    if (in <= lastWindow) CopyWindow(in, out);
  }
  // Literal windows two to a loop step (StoreLiteralWindows), outside the
  // stage, in the 32-byte windows of 32-bit hosts: there the step's bounds
  // and positions live partly on the stack, and taking them once for two
  // windows pays; the 64-byte windows of 64-bit hosts measured no faster.
  constexpr bool kLiteralPairs = kWindow == 32 && !kStaged && !kAlignLiterals;
  while (in <= lastWindow && static_cast<std::size_t>(out - outBase) < budget) {
    WindowMask mask = 0;
    if constexpr (kLiteralPairs) {
      mask = StoreLiteralWindows<Sym>(in, out, lastWindow, outBase, budget);
      if (mask == 0 && (in > lastWindow || static_cast<std::size_t>(out - outBase) >= budget)) break;
    }
    // Without pairs every window, with them the last one before a limit.
    if (mask == 0) mask = StoreWindow<Sym, kAlignLiterals>(in, out);
    // Marked likely so that the literal windows, which large outputs are
    // mostly made of, run as a straight loop with the records out of its way.
    if (mask == 0) [[likely]] {
      in += kWindow;
      out += kWindow;
      if constexpr (kStaged) {
        if (static_cast<std::size_t>(out - stage.pending) >= kStageLag + kLine) FlushLine(stage);
      }
      continue;
    }
    if constexpr (sizeof(Sym) == 1 && kWindow == 64) {
      // Windows whose only records are one or two AA 00 AA, as in byte
      // noise: the window as stored holds the bytes before the first; the
      // value and the literal bytes after each are the stream two bytes on
      // from its start, stored without a branch on where they end. The
      // second copy starts two bytes earlier in the output than in the
      // stream, as the first record gave one byte for its three. (In the
      // 32-byte windows of 32-bit hosts the test cost more than the copy
      // saved.)
      const WindowMask first = LoneEscapeBits(in, mask);
      if (first != 0) {
        const WindowMask others = mask ^ first;
        const WindowMask beyond = others & (others - 1);
        if (others == 0 || ((beyond & (beyond - 1)) == 0 && LoneEscapeBits(in, others) == others)) {
          const unsigned at = LowestBit(mask);
          CopyWindow(in + at + 2, out + at);
          std::size_t given = kWindow - 2;
          if (others != 0) {
            const unsigned next = LowestBit(others);
            CopyWindow(in + next + 2, out + next - 2);
            given -= 2;
          }
          in += kWindow;
          out += given;
          if constexpr (kAlignLiterals) StoreVec(out, LoadVec(in));
          if constexpr (kStaged) FlushBehind(stage, out);
          continue;
        }
      }
    }
#ifdef OSTREL_BYTE_SHUFFLE
    if constexpr (sizeof(Sym) == 1) {
      const WindowMask rest = mask & (mask - 1);
      if ((rest & (rest - 1)) != 0) {
        if ((mask & ((mask << 1) | (mask << 2))) == 0) {
          // Three records or more: windows of short items go to the loop
          // made for them until one comes with one record or none.
          bool sparse = false;
          const Cursor r = DecodeByteWindows<kStaged>({in, out}, lastWindow, outBase, budget, &stage, &sparse);
          in = r.in;
          out = r.out;
          if (!sparse) {
            if constexpr (kStaged) *st = stage;
            return r;
          }
          if constexpr (kAlignLiterals) CopyWindow(in, out);
          continue;
        }
        // Escapes two bytes apart, as a record of the escape byte has them:
        // where each escape has another two bytes on or back (but in the
        // last two bytes, whose records end in the next window), and the
        // first record is such a run.
        const unsigned low = LowestBit(mask);
        const WindowMask paired = (mask << 2) | (mask >> 2) | (WindowMask{3} << (kWindow - 2));
        bool escapeBytes = false;
        if ((mask & ~paired) == 0 && static_cast<std::size_t>(__builtin_popcountll(mask)) >= kEscapeBytesEntry &&
            in[low + 1] <= kEscapeBytesCount && in[low + 2] == 0xAA) {
          // The first record is a run of a few escape bytes: the
          // escape-byte loop, if all the window's records are.
          bool declined = false;
          const Cursor r = DecodeEscapeBytes<kStaged>({in, out}, lastWindow, outBase, budget, &stage, &declined);
          if (!declined) {
            in = r.in;
            out = r.out;
            if constexpr (kAlignLiterals) CopyWindow(in, out);
            continue;
          }
          escapeBytes = true;
        }
        if (kWindow == 64 && !escapeBytes &&
            static_cast<std::size_t>(__builtin_popcountll(mask)) >= kListEntryEscapes) [[unlikely]] {
          // Many escapes, some close together, and not all of them runs of
          // the escape byte that the loop above takes: the record-list loop,
          // unless the window has few records or long runs (DenseWindow).
          ListStop stop;
          const Cursor r = DecodeRecordList<kStaged>({in, out}, mask, lastWindow, outBase, budget, &stage, &stop);
          if (stop == ListStop::kLong) {
            if constexpr (kStaged) *st = stage;
            return r;
          }
          if (stop != ListStop::kDeclined) {
            in = r.in;
            out = r.out;
            if constexpr (kAlignLiterals) CopyWindow(in, out);
            continue;
          }
        }
      }
    }
#endif
    if (!ExpandRecords<Sym, kAlignLiterals>(in, out, mask)) [[unlikely]] {
      if constexpr (kStaged) *st = stage;
      return {in, out};
    }
    if constexpr (kStaged) FlushBehind(stage, out);
  }
  if constexpr (kStaged) *st = stage;
  return {in, out};
}

// Moves the stage's pending bytes, from st.pending to out, to its front by
// whole lines, so that the stage keeps its offset from the destination's
// lines; the distance is more than a line, so the ascending copy reads each
// line before it is overwritten.
OSTREL_DECODE_INLINE void RewindStage(std::uint8_t* stage, std::uint8_t*& out, Stage& st) noexcept {
  const std::size_t shift = static_cast<std::size_t>(st.pending - stage) & ~(kLine - 1);
  for (std::uint8_t* p = stage + shift; p < out; p += kLine) CopyLine(p, p - shift);
  out -= shift;
  st.pending -= shift;
}

// Everything staged, up to out, goes to the destination, the last partial
// line with plain stores; returns the destination's write position.
OSTREL_DECODE_INLINE std::uint8_t* DrainStage(Stage& st, std::uint8_t* out) noexcept {
  while (out - st.pending >= static_cast<std::ptrdiff_t>(kLine)) FlushLine(st);
  if (out > st.pending) CopyLine(st.pending, st.dst);
  return st.dst + (out - st.pending);
}

// The staged output: the rest of a large pass decodes into a buffer on the
// stack whose lines go to the destination behind the write position
// (FlushBehind), non-temporal where aligned. A long record drains the stage
// and goes straight to the destination. Aligned to a line, so that the
// speed of its loop does not depend on where the code before it ends. With
// kBounded (the checked decoder's prefix, decode_prefix.h) windows start
// only below the destination address `limit`, and a long record returns to
// the caller.
template <class Sym, bool kAlignLiterals, bool kBounded = false>
OSTREL_TARGET __attribute__((aligned(64))) Cursor DecodeStaged(Cursor c, const std::uint8_t* lastWindow,
                                                               const std::uint8_t* end,
                                                               const std::uint8_t* limit = nullptr) noexcept {
  alignas(kLine) std::uint8_t stage[kStage + kWindowOutput];
  const std::uint8_t* in = c.in;
  std::uint8_t* dst = c.out;
  for (;;) {
    std::uint8_t* out = stage + reinterpret_cast<std::uintptr_t>(dst) % kLine;
    Stage st{out, dst};
    for (;;) {
      std::size_t budget = kStage;
      if constexpr (kBounded) {
        // The stage offset that stands for `limit` (none once it is passed).
        const std::ptrdiff_t left = (limit - st.dst) + (st.pending - stage);
        if (left < static_cast<std::ptrdiff_t>(budget)) budget = left > 0 ? static_cast<std::size_t>(left) : 0;
      }
      const Cursor r = DecodeWindows<Sym, true, kAlignLiterals>({in, out}, lastWindow, stage, budget, &st);
      in = r.in;
      out = r.out;
      if (static_cast<std::size_t>(out - stage) < budget || budget < kStage) break;
      RewindStage(stage, out, st);
    }
    // A long record, the end of the windows or (with kBounded) the limit.
    dst = DrainStage(st, out);
    if (kBounded || in > lastWindow) break;
    const Cursor l = ExpandLongRun<Sym>(in, end, dst);
    in = l.in;
    dst = l.out;
  }
  StreamFence();
  return {in, dst};
}

#include "decode_streamed.h"

// Whether the rest of a large pass pays to stream: where runs past the
// inline limit gave a third of the output so far or more.
OSTREL_DECODE_INLINE bool LongRunsPay(std::size_t longRunBytes, std::size_t written) noexcept {
  return longRunBytes >= written / 3;
}

template <class Sym>
OSTREL_TARGET std::size_t DecodeRunsVec(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  using F = RunFormat<Sym>;
  constexpr std::size_t B = F::kBytes;
  const std::size_t tail = length % B;
  const std::uint8_t* const end = src + (length - tail);
  Cursor c{src, dst};

  // A window may start at any position up to lastWindow: its own loads, and
  // the window-sized copy after a record that starts inside it, stay inside
  // the stream.
  constexpr std::size_t kReach = 2 * kWindow + F::kRecordBytes + kWideRunReach<Sym>;
  if (length - tail >= kReach) {
    const std::uint8_t* const lastWindow = end - kReach;
    std::size_t budget = kStageAfter;
    std::size_t longRunBytes = 0;
    for (;;) {
      c = DecodeWindows<Sym>(c, lastWindow, dst, budget);
      if (c.in > lastWindow) break;
      if (static_cast<std::size_t>(c.out - dst) >= budget) {
        // Staging pays where the windows were all literal so far, and on
        // 64-bit hosts also where they were nearly so (the stream and the
        // output differ by at most one byte in 4096, as for 16-bit noise
        // with its rare escape records), with literal windows stored on the
        // vector grid; 32-byte windows on 32-bit hosts gain nothing from
        // it. Streams with records throughout decode slower staged: their
        // stores through the stage cost more than the reads for ownership
        // they spare, unless long runs give much of the output: those stream
        // (decode_streamed.h).
        const std::size_t written = static_cast<std::size_t>(c.out - dst);
        const std::size_t read = static_cast<std::size_t>(c.in - src);
        if (read == written && reinterpret_cast<std::uintptr_t>(c.out) % kVecBytes == 0) {
          c = DecodeStaged<Sym, false>(c, lastWindow, end);
          break;
        }
        if (sizeof(WindowMask) == 8 && read <= written + written / 4096 && written <= read + read / 4096) {
          c = DecodeStaged<Sym, true>(c, lastWindow, end);
          break;
        }
        if (LongRunsPay(longRunBytes, written)) {
          c = DecodeStreamed<Sym>(c, lastWindow, end);
          break;
        }
        budget = ~std::size_t{0};
        continue;
      }
      std::uint8_t* const runAt = c.out;
      c = ExpandLongRun<Sym>(c.in, end, c.out);
      longRunBytes += static_cast<std::size_t>(c.out - runAt);
    }
  }

  while (c.in < end) {
    const Sym x = LoadLE<Sym>(c.in);
    if (x != F::kEscape) {
      StoreLE<Sym>(c.out, x);
      c.out += B;
      c.in += B;
      continue;
    }
    c = ExpandLongRun<Sym>(c.in, end, c.out);
  }
  if (tail != 0) std::memcpy(c.out, end, tail);
  return static_cast<std::size_t>(c.out - dst) + tail;
}

#include "decode_prefix.h"

#undef OSTREL_DECODE_INLINE
