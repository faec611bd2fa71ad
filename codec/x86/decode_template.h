// The vector run decoder, written once and compiled once per instruction set.
// The file that includes it first defines, inside its own namespace:
//   OSTREL_DECODE_TARGET   the target attribute every function here carries
//   Vec, kVecBytes         the vector type and its size in bytes (16 or 32)
//   LoadVec(p)             unaligned load of one vector
//   StoreVec(p, v)         unaligned store of one vector
//   StoreShort(p, v)       unaligned store of the first kShort bytes of v
//   CopyShort(in, out)     copies kShort bytes
//   StreamVec(p, v)        non-temporal store at a kVecBytes-aligned address
//   StreamFence()          orders the non-temporal stores before later ones
//   EscapeMask<Sym>(v)     a bit per byte of v, set on all bytes of every
//                          symbol that equals the escape symbol
//   Splat<Sym>(p)          a vector filled with copies of the symbol at p
// No include guard: each including file gets its own copy, in an unnamed
// namespace inside the target's namespace, so that no helper compiled for one
// processor can stand in for the same helper compiled for another.
//
// Algorithm: the stream is read in windows of kWindow bytes, each loaded and
// stored at the write position as it is; the escapes in it come as a mask
// with a bit per byte. Without escapes the whole window was literal.
// Otherwise the escapes are taken one by one: the bytes before one are
// literal and already stored, its record expands with stores of a splat
// vector, and the bytes after the record are stored again from a fresh
// unaligned load. Shifting the mask past a record drops the bits of its count
// and value, which may hold the escape pattern too. Every store lands at or
// after the write position, so later stores cover the excess of earlier ones;
// the excess never passes the write position plus 64. The last bytes of the
// stream are read a symbol at a time so that no load passes its end. Where
// the target has a byte shuffle, 8-bit windows of three records or more go
// to a loop of their own (DecodeByteWindows) that finds the record starts of
// a window with bit operations and stores each short run together with the
// literal bytes after it.
//
// Large outputs: once a pass has written kStageAfter bytes it is past what
// the caches keep. If the windows were all literal so far and land on vector
// boundaries, or (on 64-bit hosts) were nearly all literal, the rest decodes
// into a small buffer on the stack whose whole 64-byte lines go to the
// destination with non-temporal stores, sparing the reads for ownership that
// plain stores cost. Runs longer than a record's
// inline limit, and full-count records merged with the records of the same
// value after them, are stored straight to the destination: long ones of one
// repeated byte by a string store, others with non-temporal stores.

namespace {

#define OSTREL_DECODE_INLINE OSTREL_DECODE_TARGET inline __attribute__((always_inline))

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
// overlap (flushing the stage in bursts measured 0.66 of memcpy for plain
// copies, against 0.85 and up for lines written as windows go).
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
OSTREL_DECODE_TARGET inline void FlushLine(Stage& st) noexcept {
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
  StoreShort(out, splat);
  if (bytes > kShort) {
    for (std::uint8_t* p = out; p < out + bytes; p += kFillStep) StoreStep(p, splat);
  }
}

#include "decode_wide_runs.h"

// `rep stosb`: on processors with fast string stores it writes whole lines
// without reading them first, at about memset's best rate on 64-bit hosts
// (glibc's memset uses it there) and over twice the 32-bit memset's (44
// against 19 GB/s measured on AMD Zen 3).
OSTREL_DECODE_INLINE void StoreRepeatedByte(std::uint8_t* out, std::uint8_t byte, std::size_t bytes) noexcept {
  __asm__ volatile("rep stosb" : "+D"(out), "+c"(bytes) : "a"(byte) : "memory");
}

// Fills of any length, straight to the destination.
template <class Sym>
OSTREL_DECODE_TARGET void FillAny(std::uint8_t* out, const std::uint8_t* value, std::size_t bytes) noexcept {
  const Sym v = LoadLE<Sym>(value);
  constexpr Sym kOnes = static_cast<Sym>(0x0101010101010101ull);
  if (bytes >= kStringFillBytes && v == static_cast<Sym>(v & 0xFF) * kOnes) {
    StoreRepeatedByte(out, static_cast<std::uint8_t>(v & 0xFF), bytes);
    return;
  }
  const Vec splat = Splat<Sym>(value);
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
    const Vec aligned = Splat<Sym>(bytesOf);
    p = reinterpret_cast<std::uint8_t*>(grid);
    for (; p + kFillStep <= stop; p += kFillStep) StoreStep(p, aligned);
    if (p < stop) StoreStep(p, aligned);
    return;
  }
  for (; p < stop; p += kFillStep) StoreStep(p, splat);
}

// Expands the record at in straight to out, merged with the records of the
// same value that follow a full count (the encoder splits long runs so), and
// returns the positions after them.
template <class Sym>
OSTREL_DECODE_TARGET __attribute__((noinline)) Cursor ExpandLongRun(const std::uint8_t* in, const std::uint8_t* end,
                                                                    std::uint8_t* out) noexcept {
  using F = RunFormat<Sym>;
  constexpr std::size_t B = F::kBytes;
  constexpr std::size_t kRecord = F::kRecordBytes;
  const Sym value = LoadLE<Sym>(in + 2 * B);
  std::uint64_t bytes = RecordBytes<Sym>(in);
  while (LoadLE<Sym>(in + B) == F::kMaxCount && static_cast<std::size_t>(end - in) >= 2 * kRecord &&
         LoadLE<Sym>(in + kRecord) == F::kEscape && LoadLE<Sym>(in + kRecord + 2 * B) == value) {
    in += kRecord;
    bytes += RecordBytes<Sym>(in);
  }
  const auto stored = static_cast<std::size_t>(bytes);
  FillAny<Sym>(out, in + 2 * B, stored);
  return {in + kRecord, out + stored};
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

// The window loop for 8-bit windows with several records, where one shuffle
// stores a short run and the literal bytes after it (short8 decoding went
// from 2.57 to 3.03 GB/s with it, L2-resident, on AMD Zen 3). The windows lie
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
// record loop of DecodeWindows takes those faster (escapes-heavy streams
// measured 6% slower here). Otherwise it stops where DecodeWindows would:
// before a record longer than the inline limit, at the end of the windows or
// past the budget.
template <bool kStaged>
OSTREL_DECODE_TARGET __attribute__((noinline)) Cursor DecodeByteWindows(Cursor c, const std::uint8_t* lastWindow,
                                                                        const std::uint8_t* outBase,
                                                                        std::size_t budget, Stage* st,
                                                                        bool* sparse) noexcept {
  using F = RunFormat<std::uint8_t>;
  constexpr std::size_t kRecord = F::kRecordBytes;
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
  // Whether the literal bytes before the window's first record still need
  // storing, or the last record of the window before stored them already.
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
    if (!leadStored) CopyWindow(in + done, out);
    {
      WindowMask rest = current;
      std::size_t at;
      std::size_t count;
      if (ShortStepsOnly(in + base, current)) {
        out = ExpandShortSteps(in + base, current, out, done - base, &at, &count);
        at += base;
      } else {
      at = base + LowestBit(rest);
      out += at - done;
      for (;;) {
        rest &= rest - 1;
        count = in[at + 1];
        if (count == F::kMaxCount) [[unlikely]] {
          if constexpr (kStaged) *st = stage;
          return {in + at, out};
        }
        StoreRunThenLiteral(out, in + at + 2, count);
        if (rest == 0) break;
        const std::size_t next = base + LowestBit(rest);
        const std::size_t step = count + 1 + next - (at + kRecord);
        if (step > kShort) [[unlikely]] {
          const std::size_t bytes = count + 1;
          FillRun(out, Splat<std::uint8_t>(in + at + 2), bytes);
          CopyShort(in + at + kRecord, out + bytes);
          if (step - bytes > kShort) CopyWindow(in + at + kRecord, out + bytes);
        }
        out += step;
        at = next;
      }
      }
      const std::size_t bytes = count + 1;
      std::size_t stored = at + kRecord + kShort - bytes;
      if (bytes > kShort) {
        FillRun(out, Splat<std::uint8_t>(in + at + 2), bytes);
        stored = at + kRecord;
      }
      out += bytes;
      done = at + kRecord;
      // The literal bytes after the last record, up to the window's end and
      // on to the next window's first record, unless the shuffled store of
      // the last record holds them already (as it mostly does for short
      // runs), sparing two window copies.
      const std::size_t next = more && starts != 0 ? base + kWindow + LowestBit(starts) : ~std::size_t{0};
      leadStored = next <= stored;
      if (!leadStored) {
        CopyWindow(in + done, out);
        leadStored = next <= done + kWindow;
      }
      if (done < base + kWindow) {
        out += base + kWindow - done;
        done = base + kWindow;
      }
    }
    base += kWindow;
    if constexpr (kStaged) {
      while (static_cast<std::size_t>(out - stage.pending) >= kStageLag + kLine) FlushLine(stage);
    }
    if (!more || static_cast<std::size_t>(out - outBase) >= budget) break;
  }
  if constexpr (kStaged) *st = stage;
  return {in + done, out};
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
OSTREL_DECODE_TARGET Cursor DecodeWindows(Cursor c, const std::uint8_t* lastWindow, const std::uint8_t* outBase,
                                          std::size_t budget, Stage* st = nullptr) noexcept {
  constexpr std::size_t kRecord = RunFormat<Sym>::kRecordBytes;
  const std::uint8_t* in = c.in;
  std::uint8_t* out = c.out;
  // Kept in a local: stores through byte pointers could alias *st, and the
  // compiler would reload it after each one.
  Stage stage{};
  if constexpr (kStaged) stage = *st;
  if constexpr (kAlignLiterals) {
    if (in <= lastWindow) CopyWindow(in, out);
  }
  while (in <= lastWindow && static_cast<std::size_t>(out - outBase) < budget) {
    WindowMask mask;
    if constexpr (kAlignLiterals) {
      Vec v[kVecsPerWindow];
      mask = 0;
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
    } else {
      mask = CopyWindowFindEscapes<Sym>(in, out);
    }
    const std::uint8_t* const windowEnd = in + kWindow;
    if (mask == 0) {
      in = windowEnd;
      out += kWindow;
      if constexpr (kStaged) {
        if (static_cast<std::size_t>(out - stage.pending) >= kStageLag + kLine) FlushLine(stage);
      }
      continue;
    }
    if constexpr (sizeof(Sym) == 1 && kRunThenLiteral) {
      // Three records or more: windows of short items go to the loop made
      // for them until one comes with one record or none.
      const WindowMask rest = mask & (mask - 1);
      if ((rest & (rest - 1)) != 0 && (mask & ((mask << 1) | (mask << 2))) == 0) {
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
    }
    unsigned at = LowestBit(mask);
    for (;;) {
      in += at;
      out += at;
      // A record longer than the inline limit returns. For 32- and 64-bit
      // counts on a 32-bit host that is told by the count, and the size
      // worked out only for the short records that pass, so that nothing is
      // computed in 64 bits there (which decoded 32-bit pixel spans 16%
      // slower). Elsewhere the size in 64 bits is the size_t one: a count
      // test measured half the speed on 64-bit hosts, and a third less for
      // escape-heavy 8-bit streams on 32-bit ones (AMD Zen 3). A 64-bit
      // count is told by the count on every host: its size in bytes can wrap
      // even in 64 bits, and the checked decoder runs these windows on any
      // stream.
      std::size_t bytes;
      if constexpr (sizeof(Sym) == 8 || (sizeof(Sym) >= 4 && sizeof(std::size_t) < sizeof(std::uint64_t))) {
        const Sym count = LoadLE<Sym>(in + sizeof(Sym));
        if (count >= kInlineRun<Sym> / sizeof(Sym)) [[unlikely]] {
          if constexpr (kStaged) *st = stage;
          return {in, out};
        }
        bytes = (static_cast<std::size_t>(count) + 1) * sizeof(Sym);
      } else {
        bytes = static_cast<std::size_t>(RecordBytes<Sym>(in));
        if (bytes > kInlineRun<Sym>) [[unlikely]] {
          if constexpr (kStaged) *st = stage;
          return {in, out};
        }
      }
      FillInlineRun<Sym>(out, Splat<Sym>(in + 2 * sizeof(Sym)), bytes);
      out += bytes;
      mask = (mask >> at) >> kRecord;
      in += kRecord;
      if (mask == 0) break;
      // Literal bytes up to the next escape. For 8-bit symbols in 64-byte
      // windows two short copies take stretches of up to 32 bytes without a
      // branch that goes either way (lone escape records, one stream byte in
      // ten, decoded 6% faster than with one copy and the branch at 16;
      // 32-byte windows and wider symbols gained nothing).
      at = LowestBit(mask);
      CopyShort(in, out);
      if constexpr (kWindow == 64 && sizeof(Sym) == 1) {
        CopyShort(in + kShort, out + kShort);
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
    if constexpr (kStaged) {
      while (static_cast<std::size_t>(out - stage.pending) >= kStageLag + kLine) FlushLine(stage);
    }
  }
  if constexpr (kStaged) *st = stage;
  return {in, out};
}

// Aligned to a line: with two versions of each, the all-literal one measured
// 3% slower at the address it got otherwise. With kBounded (the checked
// decoder's prefix, decode_prefix.h) windows start only below the destination
// address `limit`, and a long record returns to the caller.
template <class Sym, bool kAlignLiterals, bool kBounded = false>
OSTREL_DECODE_TARGET __attribute__((aligned(64))) Cursor DecodeStaged(Cursor c, const std::uint8_t* lastWindow, const std::uint8_t* end,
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
      // Moves the pending bytes to the front by whole lines; the distance is
      // more than a line, so the ascending copy reads each line first.
      const std::size_t shift = static_cast<std::size_t>(st.pending - stage) & ~(kLine - 1);
      for (std::uint8_t* p = stage + shift; p < out; p += kLine) CopyLine(p, p - shift);
      out -= shift;
      st.pending -= shift;
    }
    // A long record or the end of the windows: everything staged goes out,
    // the last partial line with plain stores.
    while (out - st.pending >= static_cast<std::ptrdiff_t>(kLine)) FlushLine(st);
    if (out > st.pending) CopyLine(st.pending, st.dst);
    dst = st.dst + (out - st.pending);
    if (kBounded || in > lastWindow) break;
    const Cursor l = ExpandLongRun<Sym>(in, end, dst);
    in = l.in;
    dst = l.out;
  }
  StreamFence();
  return {in, dst};
}

template <class Sym>
OSTREL_DECODE_TARGET std::size_t DecodeRunsVec(const std::uint8_t* src, std::uint8_t* dst,
                                               std::size_t length) noexcept {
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
    for (;;) {
      c = DecodeWindows<Sym>(c, lastWindow, dst, budget);
      if (c.in > lastWindow) break;
      if (static_cast<std::size_t>(c.out - dst) >= budget) {
        // Staging pays where the windows were all literal so far, and on
        // 64-bit hosts also where they were nearly so (the stream and the
        // output differ by at most one byte in 4096, as for 16-bit noise
        // with its rare escape records), with literal windows stored on the
        // vector grid: 16-bit noise went from 0.73 to 0.84 of memcpy with
        // it (32-byte windows on 32-bit hosts gain nothing). Streams with
        // records throughout decode slower staged, even so (8-bit noise 0.62
        // against 0.43, short runs 0.16 against 0.14, pixel spans 0.42
        // against 0.31 of memcpy, measured on AMD Zen 3).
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
        budget = ~std::size_t{0};
        continue;
      }
      c = ExpandLongRun<Sym>(c.in, end, c.out);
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

}  // namespace

// The entry points of this instruction set, declared in decode_x86.h.
std::size_t DecodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) {
  return DecodeRunsVec<std::uint8_t>(src, dst, length);
}
std::size_t DecodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) {
  return DecodeRunsVec<std::uint16_t>(src, dst, length);
}
std::size_t DecodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) {
  return DecodeRunsVec<std::uint32_t>(src, dst, length);
}
std::size_t DecodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) {
  return DecodeRunsVec<std::uint64_t>(src, dst, length);
}
DecodedPrefix DecodePrefix8(const std::uint8_t* src, std::size_t length, std::uint8_t* dst, std::size_t room) noexcept {
  return DecodePrefixVec<std::uint8_t>(src, length, dst, room);
}
DecodedPrefix DecodePrefix16(const std::uint8_t* src, std::size_t length, std::uint8_t* dst, std::size_t room) noexcept {
  return DecodePrefixVec<std::uint16_t>(src, length, dst, room);
}
DecodedPrefix DecodePrefix32(const std::uint8_t* src, std::size_t length, std::uint8_t* dst, std::size_t room) noexcept {
  return DecodePrefixVec<std::uint32_t>(src, length, dst, room);
}
DecodedPrefix DecodePrefix64(const std::uint8_t* src, std::size_t length, std::uint8_t* dst, std::size_t room) noexcept {
  return DecodePrefixVec<std::uint64_t>(src, length, dst, room);
}
