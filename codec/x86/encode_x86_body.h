// The body of the vector run encoder, compiled once per instruction set.
//
// Not an ordinary header: encode_sse2.cpp and encode_avx2.cpp each include it
// inside an anonymous namespace of their own (within ostrel::sse2 or
// ostrel::avx2), after the standard and codec headers and after defining
//   OSTREL_X86_TARGET          the target attribute that every function here carries
//   Vec, kVecBytes, kFullMask  the vector type, its size in bytes, ByteMask of all ones
//   LoadVec, StoreVec          unaligned load and store
//   SymEq<Sym>(a, b)           all ones in each symbol lane where a and b are equal
//   SplatSym<Sym>(p)           the symbol stored at p in every lane
//   EscapeVec()                every byte 0xAA
//   And, Or                    bitwise
//   ByteMask(v)                the top bit of each byte, byte 0 in bit 0
// so that every inclusion makes functions of its own, with internal linkage,
// built for its instruction set alone.
//
// Encoding searches for the next place where copying stops. From a symbol
// that starts a run, the bytes before the first symbol that is the escape or
// begins four equal symbols are literal: every run among them has one to
// three symbols, which the generic encoder copies unchanged. That first
// symbol always starts a run (were it equal to the one before, the one before
// would have been found first), so a record begins there. Its run is measured
// with vector compares against the symbol, stopped at the largest count, and
// the search starts again after it, which is again the start of a run. The
// last bytes, too few for a whole block, go through the generic encoder from
// such a start, which gives the same bytes as running it from the beginning.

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

// The byte offset where the run of the symbol at `start` (in every lane of
// `value`) ends, at most `limit`, given that the symbols in [start, from)
// already equal it and from <= limit. Reads only bytes in [start, limit).
template <class Sym>
OSTREL_X86_TARGET inline std::size_t RunEnd(const std::uint8_t* src, std::size_t start, std::size_t from,
                                             std::size_t limit, Vec value) noexcept {
  std::size_t j = from;
  // Long runs, such as zeros, are tested four vectors at a time.
  while (limit - j >= 4 * kVecBytes) {
    const Vec same01 = And(SymEq<Sym>(LoadVec(src + j), value), SymEq<Sym>(LoadVec(src + j + kVecBytes), value));
    const Vec same23 = And(SymEq<Sym>(LoadVec(src + j + 2 * kVecBytes), value),
                           SymEq<Sym>(LoadVec(src + j + 3 * kVecBytes), value));
    if (ByteMask(And(same01, same23)) != kFullMask) break;
    j += 4 * kVecBytes;
  }
  while (limit - j >= kVecBytes) {
    const std::uint32_t same = ByteMask(SymEq<Sym>(LoadVec(src + j), value));
    if (same != kFullMask) return j + static_cast<std::size_t>(std::countr_one(same));
    j += kVecBytes;
  }
  if (j == limit) return limit;
  if (limit - start >= kVecBytes) {
    // One vector that ends at the limit; where it overlaps bytes already
    // compared, they are equal, so the first difference lies at j or later.
    const std::size_t last = limit - kVecBytes;
    const std::uint32_t same = ByteMask(SymEq<Sym>(LoadVec(src + last), value));
    return same == kFullMask ? limit : last + static_cast<std::size_t>(std::countr_one(same));
  }
  // A run that the end of the input cuts to less than one vector.
  const Sym v = LoadLE<Sym>(src + start);
  while (j < limit && LoadLE<Sym>(src + j) == v) j += sizeof(Sym);
  return j;
}

template <class Sym>
OSTREL_X86_TARGET inline std::uint8_t* PutRecord(std::uint8_t* out, Sym value, std::size_t symbols) noexcept {
  using F = RunFormat<Sym>;
  StoreLE<Sym>(out, F::kEscape);
  StoreLE<Sym>(out + F::kBytes, static_cast<Sym>(symbols - 1));
  StoreLE<Sym>(out + 2 * F::kBytes, value);
  return out + F::kRecordBytes;
}

template <class Sym>
OSTREL_X86_TARGET std::size_t EncodeRunsVec(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  constexpr std::size_t B = sizeof(Sym);
  // A block is tested with loads at 0, B, 2B and 3B bytes, all inside the
  // whole symbols: the tail never takes part in a comparison.
  constexpr std::size_t kReach = kVecBytes + 3 * B;
  constexpr std::size_t kMaxRun = MaxRunBytes<Sym>();
  const std::size_t symbolBytes = length - length % B;
  std::size_t i = 0;  // always the start of a run
  std::uint8_t* out = dst;
  if (symbolBytes >= kReach) {
    const Vec escape = EscapeVec();
    const std::size_t lastBlock = symbolBytes - kReach;
    while (i <= lastBlock) {
      const Vec here = LoadVec(src + i);
      const Vec fourEqual = And(And(SymEq<Sym>(here, LoadVec(src + i + B)), SymEq<Sym>(here, LoadVec(src + i + 2 * B))),
                                SymEq<Sym>(here, LoadVec(src + i + 3 * B)));
      const std::uint32_t stops = ByteMask(Or(SymEq<Sym>(here, escape), fourEqual));
      // The whole block goes out: its bytes before the first stop are the
      // literal ones, and what follows is overwritten or lies past the end.
      StoreVec(out, here);
      if (stops == 0) {
        i += kVecBytes;
        out += kVecBytes;
        continue;
      }
      const auto skip = static_cast<unsigned>(std::countr_zero(stops));
      const std::size_t start = i + skip;
      out += skip;
      const Vec value = SplatSym<Sym>(src + start);
      // Bytes of the block from the start on that differ from the run's symbol.
      const std::uint32_t differ = (~ByteMask(SymEq<Sym>(here, value)) & kFullMask) >> skip;
      std::size_t end;
      if (differ != 0) {
        // Fewer symbols than a block holds: far below the largest count.
        end = start + static_cast<std::size_t>(std::countr_zero(differ));
      } else {
        std::size_t limit = symbolBytes;
        if constexpr (kMaxRun != 0) {
          if (symbolBytes - start > kMaxRun) limit = start + kMaxRun;
        }
        end = RunEnd<Sym>(src, start, i + kVecBytes, limit, value);
      }
      out = PutRecord<Sym>(out, LoadLE<Sym>(src + start), (end - start) / B);
      i = end;
    }
  }
  return static_cast<std::size_t>(out - dst) + generic::EncodeRuns<Sym>(src + i, out, length - i);
}
