// The vector run decoder, written once and compiled once per instruction set.
// The file that includes it first defines, inside its own namespace:
//   OSTREL_DECODE_TARGET   the target attribute every function here carries
//   Vec, kVecBytes         the vector type and its size in bytes (16 or 32)
//   LoadVec(p)             unaligned load of one vector
//   StoreVec(p, v)         unaligned store of one vector
//   StreamVec(p, v)        non-temporal store at a kVecBytes-aligned address
//   StreamFence()          orders the non-temporal stores before later ones
//   EscapeMask<Sym>(v)     a bit per byte of v, set on all bytes of every
//                          symbol that equals the escape symbol
//   Splat<Sym>(p)          a vector filled with copies of the symbol at p
// No include guard: each including file gets its own copy, in an unnamed
// namespace inside the target's namespace, so that no helper compiled for one
// processor can stand in for the same helper compiled for another.
//
// Algorithm: a vector of the stream is loaded at the read position and
// stored at the write position as it is. Without an escape in it, the whole
// vector was literal. Otherwise the escapes in it are taken one by one from
// its mask: the bytes before an escape are literal and already stored, the
// record expands with stores of a splat vector, and the bytes after the record
// are stored again from a fresh unaligned load. The mask bits of the record's
// own count and value are cleared, as those may hold the escape pattern too.
// Every store lands at or after the write position, so later stores cover the
// excess of earlier ones; the excess never passes the write position plus 64.
// The last bytes of the stream, fewer than a vector, are read a symbol at a
// time so that no load passes the stream's end.

namespace {

#define OSTREL_DECODE_INLINE OSTREL_DECODE_TARGET inline __attribute__((always_inline))

// Runs are stored 64 bytes at a time, the slack the caller provides: short
// runs, the most common, take one fixed block of stores without a branch.
constexpr std::size_t kFillStep = 64;
constexpr std::size_t kVecsPerStep = kFillStep / kVecBytes;
static_assert(kFillStep <= kCodecSlack);

// Runs of at least this many bytes go to memory with non-temporal stores: a
// fill larger than the core's second-level cache would only evict what the
// rest of the pass needs, and streaming spares the reads for ownership.
constexpr std::size_t kStreamFillBytes = std::size_t{1} << 19;

OSTREL_DECODE_INLINE void StoreStep(std::uint8_t* p, Vec v) noexcept {
  for (std::size_t i = 0; i < kVecsPerStep; ++i) StoreVec(p + i * kVecBytes, v);
}

// The part of a fill past its first step. `splat` holds copies of the symbol
// in the phase of `out`; bytes [out, out + kFillStep) are already stored.
template <class Sym>
OSTREL_DECODE_TARGET __attribute__((noinline)) void FillLongRun(std::uint8_t* out, Vec splat,
                                                                std::size_t bytes) noexcept {
  std::uint8_t* const stop = out + bytes;
  std::uint8_t* p = out + kFillStep;
  // An aligned address is in the symbol's phase only when out is a whole
  // number of symbols from alignment; other destinations keep plain stores.
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(out);
  if (bytes >= kStreamFillBytes && at % sizeof(Sym) == 0) {
    const std::uintptr_t aligned = (at + kFillStep) & ~std::uintptr_t{kVecBytes - 1};
    p = out + (aligned - at);
    for (; p + kFillStep <= stop; p += kFillStep) {
      for (std::size_t i = 0; i < kVecsPerStep; ++i) StreamVec(p + i * kVecBytes, splat);
    }
    StreamFence();
  }
  for (; p < stop; p += kFillStep) StoreStep(p, splat);
}

// Stores `bytes` (at least one symbol) bytes of copies of the symbol whose
// splat is given, and at most kFillStep - 1 bytes more.
template <class Sym>
OSTREL_DECODE_INLINE void FillRun(std::uint8_t* out, Vec splat, std::size_t bytes) noexcept {
  StoreStep(out, splat);
  if (bytes > kFillStep) [[unlikely]] FillLongRun<Sym>(out, splat, bytes);
}

// The record at rec (escape, count, value), expanded at out; returns the
// number of bytes it stands for.
template <class Sym>
OSTREL_DECODE_INLINE std::size_t ExpandRecord(const std::uint8_t* rec, std::uint8_t* out) noexcept {
  constexpr std::size_t B = sizeof(Sym);
  // Widened before one is added, so a full 8- or 16-bit count stands for 256
  // or 65536 copies; a valid stream's 32- or 64-bit count fits the host's size.
  const std::size_t bytes = (static_cast<std::size_t>(LoadLE<Sym>(rec + B)) + 1) * B;
  FillRun<Sym>(out, Splat<Sym>(rec + 2 * B), bytes);
  return bytes;
}

template <class Sym>
OSTREL_DECODE_TARGET std::size_t DecodeRunsVec(const std::uint8_t* src, std::uint8_t* dst,
                                               std::size_t length) noexcept {
  using F = RunFormat<Sym>;
  constexpr std::size_t B = F::kBytes;
  constexpr std::size_t kRecord = F::kRecordBytes;
  const std::size_t tail = length % B;
  const std::uint8_t* in = src;
  const std::uint8_t* const end = src + (length - tail);
  std::uint8_t* out = dst;

  if (length - tail >= kVecBytes) {
    // A vector load at any position up to lastLoad stays inside the stream.
    const std::uint8_t* const lastLoad = end - kVecBytes;
    while (in <= lastLoad) {
      const Vec v = LoadVec(in);
      StoreVec(out, v);
      unsigned mask = EscapeMask<Sym>(v);
      if (mask == 0) {
        in += kVecBytes;
        out += kVecBytes;
        continue;
      }
      const std::uint8_t* const base = in;
      for (;;) {
        const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
        const std::uint8_t* const rec = base + at;
        out += rec - in;
        out += ExpandRecord<Sym>(rec, out);
        in = rec + kRecord;
        const unsigned next = at + static_cast<unsigned>(kRecord);
        // The record runs to the vector's end or past it: load afresh at in.
        if (next >= kVecBytes) break;
        mask &= ~0u << next;
        if (in > lastLoad) break;
        StoreVec(out, LoadVec(in));
        if (mask == 0) {
          // The rest of this vector is literal and now stored.
          out += base + kVecBytes - in;
          in = base + kVecBytes;
          break;
        }
      }
    }
  }

  while (in < end) {
    const Sym x = LoadLE<Sym>(in);
    if (x != F::kEscape) {
      StoreLE<Sym>(out, x);
      out += B;
      in += B;
      continue;
    }
    out += ExpandRecord<Sym>(in, out);
    in += kRecord;
  }
  if (tail != 0) std::memcpy(out, end, tail);
  return static_cast<std::size_t>(out - dst) + tail;
}

#undef OSTREL_DECODE_INLINE

}  // namespace
