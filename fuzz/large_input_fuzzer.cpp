// Large inputs from a compact description: the fuzzer's bytes are a width,
// a generator seed, a destination offset and up to eight segments, each a
// length and the run lengths, escape density and values of its symbols. The
// description expands into an input of up to 64 MiB, on which every kernel
// set writes the generic set's stream and expands it back, and the sizing
// pass and the checked decoder agree with the input (with every escape
// search, or past 4 MiB with the one chosen for the processor). Inputs that
// large reach what small ones never do: the decoders' staged non-temporal
// output (past 4 MiB of nearly literal output), full-count records merged
// with the records after them, long fills by string and non-temporal
// stores, and the window loop for 8-bit streams dense with short runs, also
// once staging has begun.
//
// The description, byte by byte (missing bytes read as zero):
//   0      width (low two bits: 8, 16, 32, 64)
//   1..4   generator seed, little-endian
//   5      offset of the trusted decoder's destination from a 64-byte
//          boundary (low six bits), so that staging meets every alignment
//   6..    segments of kSegmentBytes bytes each:
//            0, 1  length: (byte 1 + 1) << kLengthShift[byte 0 % 16] bytes
//            2     runs of 1 to 2^k symbols, k drawn up to (byte % 24)
//            3     one run in (byte + 1) is long: 2^10 to 2^20 symbols (0: none)
//            4     one symbol in 2^(byte % 16) is the escape (0: none, and
//                  random values that happen to be the escape are changed)
//            5     values: (byte % 17) from a palette (0: uniform random);
//                  the palette holds 0 and a repeated byte, then random ones
// The input ends after the last segment, or at 64 MiB, with a tail of
// (length mod symbol size) random bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "byte_order.h"
#include "fuzz_support.h"
#include "kernel_table.h"
#include "runs_format.h"

using namespace ostrel;
using namespace ostrel::fuzz;

// The generator is not what is fuzzed: without coverage callbacks it runs
// several times faster in the instrumented build.
#if defined(__clang__)
#define OSTREL_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define OSTREL_NO_COVERAGE
#endif

namespace {

constexpr std::size_t kMaxInput = std::size_t{64} << 20;
constexpr std::size_t kEverySearchUpTo = std::size_t{4} << 20;
constexpr std::size_t kHeaderBytes = 6;
constexpr std::size_t kSegmentBytes = 6;
constexpr std::size_t kMaxSegments = 8;
// Mostly short segments: up to 1 MiB for 13 length codes in 16, then up to
// 4, 16 and 64 MiB.
constexpr unsigned kLengthShift[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 18};

struct Segment {
  std::size_t length;
  unsigned runLog;
  unsigned longOneIn;
  unsigned escapeLog;
  unsigned palette;
};

struct Description {
  SymbolWidth width;
  std::uint64_t seed;
  std::size_t dstOffset;
  std::vector<Segment> segments;
};

Description Parse(const std::uint8_t* data, std::size_t size) {
  const auto at = [&](std::size_t i) -> unsigned { return i < size ? data[i] : 0u; };
  Description d;
  d.width = WidthOf(static_cast<std::uint8_t>(at(0)));
  d.seed = at(1) | at(2) << 8 | at(3) << 16 | std::uint64_t{at(4)} << 24;
  d.dstOffset = at(5) % 64;
  for (std::size_t s = 0; s < kMaxSegments && kHeaderBytes + s * kSegmentBytes < size; ++s) {
    const std::size_t p = kHeaderBytes + s * kSegmentBytes;
    d.segments.push_back({std::size_t{at(p + 1) + 1} << kLengthShift[at(p) % 16], at(p + 2) % 24, at(p + 3),
                          at(p + 4) % 16, at(p + 5) % 17});
  }
  return d;
}

// splitmix64: fast, and every seed gives a different stream.
struct Rng {
  std::uint64_t state;
  OSTREL_NO_COVERAGE std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  OSTREL_NO_COVERAGE std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
};

template <class Sym>
OSTREL_NO_COVERAGE void FillRun(std::uint8_t* out, Sym value, std::size_t symbols) {
  if constexpr (sizeof(Sym) == 1) {
    std::memset(out, value, symbols);
  } else {
    for (std::size_t i = 0; i < symbols; ++i) StoreLE<Sym>(out + i * sizeof(Sym), value);
  }
}

// Writes the whole symbols of one segment, `bytes` (a multiple of the size).
template <class Sym>
OSTREL_NO_COVERAGE void GenerateSegment(const Segment& seg, Rng& rng, std::uint8_t* out, std::size_t bytes) {
  using F = RunFormat<Sym>;
  constexpr std::size_t B = sizeof(Sym);
  Sym palette[16];
  palette[0] = 0;
  palette[1] = static_cast<Sym>(0x0101010101010101ull * (1 + rng.Below(0xA9)));  // a repeated byte below 0xAA
  for (std::size_t k = 2; k < 16; ++k) palette[k] = static_cast<Sym>(rng.Next());
  const std::uint64_t escapeMask = (std::uint64_t{1} << seg.escapeLog) - 1;
  std::size_t symbols = bytes / B;
  while (symbols != 0) {
    const std::uint64_t r = rng.Next();
    Sym value;
    if (seg.escapeLog != 0 && (r & escapeMask) == 0) {
      value = F::kEscape;
    } else {
      value = seg.palette == 0 ? static_cast<Sym>(rng.Next()) : palette[(r >> 16) % seg.palette];
      if (value == F::kEscape && seg.escapeLog == 0) value ^= 1;
    }
    std::size_t run;
    if (seg.longOneIn != 0 && (r >> 32) % (seg.longOneIn + 1) == 0) {
      run = (std::size_t{1} << (10 + rng.Below(11))) + rng.Below(7);
    } else {
      run = 1 + rng.Below(std::size_t{1} << rng.Below(seg.runLog + 1));
    }
    if (run > symbols) run = symbols;
    FillRun<Sym>(out, value, run);
    out += run * B;
    symbols -= run;
  }
}

std::size_t InputLength(const Description& d) {
  std::size_t length = 0;
  for (const Segment& s : d.segments) length += s.length;
  return length < kMaxInput ? length : kMaxInput;
}

template <class Sym>
OSTREL_NO_COVERAGE void Generate(const Description& d, std::uint8_t* input, std::size_t length) {
  constexpr std::size_t B = sizeof(Sym);
  Rng rng{d.seed};
  std::size_t at = 0;
  for (const Segment& s : d.segments) {
    const std::size_t room = (length - length % B) - at;
    const std::size_t bytes = (s.length < room ? s.length : room) / B * B;
    GenerateSegment<Sym>(s, rng, input + at, bytes);
    at += bytes;
  }
  for (; at < length; ++at) input[at] = static_cast<std::uint8_t>(rng.Below(3) == 0 ? 0xAA : rng.Next());
}

void GenerateInput(const Description& d, std::uint8_t* input, std::size_t length) {
  switch (d.width) {
    case SymbolWidth::Bits8: return Generate<std::uint8_t>(d, input, length);
    case SymbolWidth::Bits16: return Generate<std::uint16_t>(d, input, length);
    case SymbolWidth::Bits32: return Generate<std::uint32_t>(d, input, length);
    case SymbolWidth::Bits64: break;
  }
  Generate<std::uint64_t>(d, input, length);
}

// `size` bytes at `offset` bytes past a 64-byte boundary, ending exactly at
// the end of the allocation, so that AddressSanitizer sees a store past it.
struct OffsetBuffer {
  OffsetBuffer(std::size_t size, std::size_t offset)
      : base(static_cast<std::uint8_t*>(::operator new[](size + offset, std::align_val_t{64}))), data(base + offset) {}
  OffsetBuffer(const OffsetBuffer&) = delete;
  OffsetBuffer& operator=(const OffsetBuffer&) = delete;
  ~OffsetBuffer() { ::operator delete[](base, std::align_val_t{64}); }
  std::uint8_t* base;
  std::uint8_t* data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Description d = Parse(data, size);
  const SymbolWidth w = d.width;
  const std::size_t n = InputLength(d);
  const ExactBuffer input(n);
  GenerateInput(d, input.data(), n);

  const ExactBuffer stream(EncodeRoom(w, n));
  const std::size_t length = GenericKernels()[w].encode(input.data(), stream.data(), n);
  OSTREL_FUZZ_CHECK(length <= EncodedBound(w, n));
  const ExactBuffer exact(stream.data(), length);

  {
    const ExactBuffer encoded(EncodeRoom(w, n));
    const OffsetBuffer restored(static_cast<std::size_t>(DecodeRoom(n)), d.dstOffset);
    for (const KernelSet* set : AllKernels()) {
      if (!set->supported()) continue;
      const WidthKernels& k = (*set)[w];
      // The buffers are reused: what a kernel failed to store must not be
      // the bytes the one before stored.
      std::memset(encoded.data(), 0x5C, length);
      std::memset(restored.data, 0x5C, n);
      const std::size_t got = k.encode(input.data(), encoded.data(), n);
      OSTREL_FUZZ_CHECK(got == length);
      OSTREL_FUZZ_CHECK(SameBytes(encoded.data(), stream.data(), length));
      const std::size_t back = k.decode(exact.data(), restored.data, length);
      OSTREL_FUZZ_CHECK(back == n);
      OSTREL_FUZZ_CHECK(SameBytes(restored.data, input.data(), n));
    }
  }

  // The escape searches look at stretches of at most 16 KiB at a time, so
  // past a few MiB the others add only time: the chosen one, which unostrel
  // uses, checks large inputs alone.
  const ExactBuffer restored(n);
  for (const KernelSet* set : AllKernels()) {
    if (!set->supported()) continue;
    if (n > kEverySearchUpTo && set != &ChosenKernels()) continue;
    const WidthKernels& k = (*set)[w];
    std::memset(restored.data(), 0x5C, n);
    const ExpandedSize s = k.expandedLength(exact.data(), length);
    OSTREL_FUZZ_CHECK(s.fault == StreamFault::kNone && s.length == n && s.faultOffset == length);
    const CheckedDecode r = k.decodeChecked(exact.data(), length, restored.data(), n);
    OSTREL_FUZZ_CHECK(r.fault == StreamFault::kNone && r.written == n && r.faultOffset == length);
    OSTREL_FUZZ_CHECK(SameBytes(restored.data(), input.data(), n));
  }
  return 0;
}
