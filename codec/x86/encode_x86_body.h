// The body of the vector run encoder, compiled once per instruction set.
//
// Not an ordinary header: encode_sse2.cpp and encode_avx2.cpp each include it
// inside an anonymous namespace of their own (within ostrel::sse2 or
// ostrel::avx2), after the standard and codec headers and after defining
//   OSTREL_X86_TARGET          the target attribute that every function here carries
//   Vec, kVecBytes, kFullMask  the vector type, its size in bytes, ByteMask of all ones
//   LoadVec, StoreVec          unaligned load and store
//   StreamVec, StreamFence     non-temporal store to a kVecBytes-aligned address,
//                              and the fence that orders such stores before later ones
//   SymEq<Sym>(a, b)           all ones in each symbol lane where a and b are equal
//   SplatSym<Sym>(p)           the symbol stored at p in every lane
//   EscapeVec()                every byte 0xAA
//   And, Or                    bitwise
//   ByteMask(v)                the top bit of each byte, byte 0 in bit 0
// so that every inclusion makes functions of its own, with internal linkage,
// built for its instruction set alone.
//
// The input is taken a block (one vector) at a time, each block starting
// where a run starts. Vector compares of the block with itself one, two and
// three symbols on give, as bit masks, the symbols that start a run (unlike
// the one before; the first always does) and the stops: symbols that are the
// escape or begin four equal symbols. A run becomes a record exactly when its
// first symbol is a stop, so every other byte of the block is literal and the
// block is copied with one store, then the records are put over it one by
// one from the masks, each followed by a store of the block's bytes after it.
// A literal run of one to three symbols may cross into the next block: cut in
// two, both pieces stay literal, so the next block may start at the boundary.
// A run that is a record and crosses it makes the block end at that run's
// start, so that the next block starts with it; a block that is one run
// throughout measures it with vector compares against the symbol, up to the
// largest count. The last bytes, too few for a block, go through the generic
// encoder, from the start of a run, which gives the same bytes as the generic
// encoder does running from the beginning.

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

// ByteMask bits of the first byte of every symbol.
template <class Sym>
constexpr std::uint32_t FirstByteBits() noexcept {
  std::uint32_t bits = 0;
  for (std::size_t k = 0; k < kVecBytes; k += sizeof(Sym)) bits |= std::uint32_t{1} << k;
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
OSTREL_X86_TARGET inline std::size_t FirstDifference(const std::uint8_t* p, Vec value) noexcept {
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
OSTREL_X86_TARGET inline std::size_t RunEnd(const std::uint8_t* src, std::size_t start, std::size_t from,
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
OSTREL_X86_TARGET inline std::uint8_t* PutRecord(std::uint8_t* out, Sym value, std::size_t symbols) noexcept {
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

// The block loop writes straight into the destination.
struct DirectOutput {
  std::uint8_t* dst;
  OSTREL_X86_TARGET std::uint8_t* Start(const std::uint8_t*) noexcept { return dst; }
  OSTREL_X86_TARGET std::uint8_t* AfterBlock(std::uint8_t* out, const std::uint8_t*) noexcept { return out; }
  OSTREL_X86_TARGET std::size_t Finish(std::uint8_t* out) noexcept { return static_cast<std::size_t>(out - dst); }
};

// For outputs larger than the caches: the block loop writes into a buffer on
// the stack, which stays in L1, and whole aligned vectors of it go to the
// destination with non-temporal stores. Plain stores make the core read each
// destination line before writing it; over 256 MiB that held a plain copy
// loop to about two thirds of memcpy's rate here, against slightly above it
// with non-temporal stores. Every destination byte is written exactly once,
// so this path stores nothing past the returned length.
//
// Where the stage lies matters: a load whose address agrees in its low twelve
// bits with a store still in flight waits for that store, which the processor
// takes for the same address until it knows better (4K aliasing). The stage
// is therefore placed, at the start and after each flush, so that the write
// position is half a page (mod 4096) from the read position: the stores of
// the last kilobyte or so and the loads of the block ahead then never meet.
struct StagedOutput {
  // Staged bytes that trigger a flush; one block step adds at most three
  // vectors' worth and the generic end at most 2 * (kVecBytes + 24) + 8,
  // which the extra room covers with the scratch bytes stored past them.
  static constexpr std::size_t kFlushAt = 2048;
  static constexpr std::size_t kRoom = kFlushAt + 512;
  static constexpr std::uintptr_t kPage = 4096;

  std::uint8_t* dst;
  std::uint8_t* next;  // the first destination byte not yet written
  std::uint8_t* stage = nullptr;
  std::uint8_t area[kPage + kRoom];

  explicit StagedOutput(std::uint8_t* d) noexcept : dst(d), next(d) {}

  // A stage whose byte `staged` lies half a page from `in`.
  std::uint8_t* Place(const std::uint8_t* in, std::size_t staged) noexcept {
    const std::uintptr_t want = reinterpret_cast<std::uintptr_t>(in) + kPage / 2 - staged;
    return area + (want - reinterpret_cast<std::uintptr_t>(area)) % kPage;
  }

  OSTREL_X86_TARGET std::uint8_t* Start(const std::uint8_t* in) noexcept {
    stage = Place(in, 0);
    return stage;
  }

  OSTREL_X86_TARGET std::uint8_t* AfterBlock(std::uint8_t* out, const std::uint8_t* in) noexcept {
    const auto filled = static_cast<std::size_t>(out - stage);
    if (filled < kFlushAt) return out;
    std::size_t done = 0;
    if (const auto lead = (kVecBytes - reinterpret_cast<std::uintptr_t>(next) % kVecBytes) % kVecBytes; lead != 0) {
      // Only the first flush: plain stores up to the destination's alignment.
      std::memcpy(next, stage, lead);
      next += lead;
      done = lead;
    }
    for (; filled - done >= kVecBytes; done += kVecBytes, next += kVecBytes) {
      StreamVec(next, LoadVec(stage + done));
    }
    // Fewer than kVecBytes bytes are left; one vector moves them to the new
    // stage (loaded whole before the store, so an overlap does no harm).
    const std::size_t left = filled - done;
    std::uint8_t* const moved = Place(in, left);
    StoreVec(moved, LoadVec(stage + done));
    stage = moved;
    return stage + left;
  }

  OSTREL_X86_TARGET std::size_t Finish(std::uint8_t* out) noexcept {
    const auto filled = static_cast<std::size_t>(out - stage);
    std::memcpy(next, stage, filled);
    StreamFence();
    return static_cast<std::size_t>(next - dst) + filled;
  }
};

// Inputs from this size on are encoded through StagedOutput.
constexpr std::size_t kStagedFrom = std::size_t{8} << 20;

template <class Sym, class Output>
OSTREL_X86_TARGET inline std::size_t EncodeBlocks(const std::uint8_t* src, std::size_t length, Output& output) noexcept {
  constexpr std::size_t B = sizeof(Sym);
  // A block is compared with loads at B, 2B and 3B bytes on, and the bytes
  // after a record are stored from one load of a whole vector: all inside
  // the whole symbols, so that the tail never takes part in a comparison.
  constexpr std::size_t kReach = kVecBytes + (kVecBytes > 3 * B ? kVecBytes : 3 * B);
  constexpr std::size_t kMaxRun = MaxRunBytes<Sym>();
  constexpr std::uint32_t kFirstBytes = FirstByteBits<Sym>();
  const std::size_t symbolBytes = length - length % B;
  std::size_t i = 0;  // always the start of a run
  std::uint8_t* out = output.Start(src);
  if (symbolBytes >= kReach) {
    const Vec escape = EscapeVec();
    const std::size_t lastBlock = symbolBytes - kReach;
    while (i <= lastBlock) {
      const std::uint8_t* const block = src + i;
      const Vec here = LoadVec(block);
      const Vec sameAsNext = SymEq<Sym>(here, LoadVec(block + B));
      const Vec fourEqual =
          And(And(sameAsNext, SymEq<Sym>(here, LoadVec(block + 2 * B))), SymEq<Sym>(here, LoadVec(block + 3 * B)));
      const std::uint32_t stops = ByteMask(Or(SymEq<Sym>(here, escape), fourEqual));
      StoreVec(out, here);
      if (stops == 0) {
        i += kVecBytes;
        out = output.AfterBlock(out + kVecBytes, src + i);
        continue;
      }
      // Bit k: byte k starts a run. Bits 0..B-1 are set (the block starts
      // one); bit kVecBytes is clear when the last run goes on into the next
      // block; the bits above are set.
      const std::uint64_t starts = ~(std::uint64_t{ByteMask(sameAsNext)} << B);
      std::uint32_t records = stops & static_cast<std::uint32_t>(starts) & kFirstBytes;
      const auto firstBits = static_cast<std::uint32_t>(starts) & kFirstBytes;
      const auto lastStart = static_cast<unsigned>(31 - std::countl_zero(firstBits));
      const bool crosses = ((starts >> kVecBytes) & 1) == 0;
      const bool lastIsRecord = ((records >> lastStart) & 1) != 0;
      const std::size_t cut = crosses && lastIsRecord ? lastStart : kVecBytes;
      if (cut == 0) {
        // The whole block is one run, and it goes on.
        std::size_t limit = symbolBytes;
        if constexpr (kMaxRun != 0) {
          if (symbolBytes - i > kMaxRun) limit = i + kMaxRun;
        }
        const std::size_t end = RunEnd<Sym>(src, i, i + kVecBytes, limit, SplatSym<Sym>(block));
        out = PutRecord<Sym>(out, LoadLE<Sym>(block), (end - i) / B);
        i = end;
        out = output.AfterBlock(out, src + i);
        continue;
      }
      records &= static_cast<std::uint32_t>((std::uint64_t{1} << cut) - 1);
      // Runs inside the block are far below the largest count.
      std::size_t copied = 0;  // bytes of the block written out, records included
      while (records != 0) {
        const auto start = static_cast<unsigned>(std::countr_zero(records));
        out += start - copied;
        const std::size_t end = start + B + static_cast<std::size_t>(std::countr_zero(starts >> (start + B)));
        out = PutRecord<Sym>(out, LoadLE<Sym>(block + start), (end - start) / B);
        StoreVec(out, LoadVec(block + end));
        copied = end;
        records &= records - 1;
      }
      out += cut - copied;
      i += cut;
      out = output.AfterBlock(out, src + i);
    }
  }
  out += generic::EncodeRuns<Sym>(src + i, out, length - i);
  return output.Finish(out);
}

template <class Sym>
OSTREL_X86_TARGET std::size_t EncodeRunsVec(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  if (length >= kStagedFrom) {
    StagedOutput output(dst);
    return EncodeBlocks<Sym>(src, length, output);
  }
  DirectOutput output{dst};
  return EncodeBlocks<Sym>(src, length, output);
}
