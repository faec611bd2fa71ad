// Every decoder of every kernel set against streams written by hand from the
// format and against the generic decoder on seeded streams. The stream sits
// right before an unmapped page and the destination is exactly DecodeRoom(D)
// bytes before another, so a load past the stream or a store past the slack
// faults at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include <ostrel/ostrel_codec.h>

#include "dense_records.h"
#include "guarded_buffer.h"
#include "kernel_params.h"
#include "kernel_table.h"
#include "stream_builder.h"

namespace ostrel {
namespace {

using test::AppendSym;
using test::Bytes;
using test::Cat;
using test::Copies;
using test::GuardedBuffer;
using test::kEscape;
using test::Rec;
using test::Sym;

struct Width {
  SymbolWidth width;
  std::size_t bytes;
};

constexpr Width kWidths[] = {
    {SymbolWidth::Bits8, 1}, {SymbolWidth::Bits16, 2}, {SymbolWidth::Bits32, 4}, {SymbolWidth::Bits64, 8}};

// --- Streams and originals, written from the format ---------------------

// The k-th of a sequence of literal symbols, no two neighbours equal. For
// wide symbols each is the escape with one byte changed, so that vector
// compares of bytes or of the wrong lane width would take it for an escape.
std::uint64_t LiteralValue(std::size_t b, std::size_t k) {
  const auto changed = static_cast<std::uint64_t>(k % 169 + 1);  // never 0xAA
  if (b == 1) return changed;
  const std::size_t at = k % b;
  const std::uint64_t mask = 0xFFull << (8 * at);
  return (kEscape & ~mask) | (changed << (8 * at));
}

Bytes Literals(std::size_t b, std::size_t n, std::size_t first = 0) {
  Bytes out;
  for (std::size_t k = 0; k < n; ++k) AppendSym(out, b, LiteralValue(b, first + k));
  return out;
}

struct Case {
  std::string name;
  Bytes stream;
  Bytes original;
};

// A value for runs that is neither the escape nor any literal above.
std::uint64_t RunValue(std::size_t b) {
  return b == 1 ? 0xF0 : 0x0102030405060708ull & (b == 8 ? ~0ull : (1ull << (8 * b)) - 1);
}

std::vector<Case> HandWrittenCases(std::size_t b) {
  std::vector<Case> cases;
  auto add = [&](std::string name, Bytes stream, Bytes original) {
    cases.push_back({std::move(name), std::move(stream), std::move(original)});
  };
  const std::uint64_t v = RunValue(b);
  const std::uint64_t cmax = b == 8 ? ~0ull : (1ull << (8 * b)) - 1;

  add("empty", {}, {});
  for (std::size_t t = 1; t < b; ++t) {
    // Shorter than one symbol: the whole stream is the tail, even 0xAA bytes.
    add("only_tail_" + std::to_string(t), Bytes(t, 0xAA), Bytes(t, 0xAA));
    add("literals_then_tail_" + std::to_string(t), Cat({Literals(b, 37), Bytes(t, 0xAA)}),
        Cat({Literals(b, 37), Bytes(t, 0xAA)}));
    add("record_then_tail_" + std::to_string(t), Cat({Literals(b, 20), Rec(b, 9, v), Bytes(t, 0x5A)}),
        Cat({Literals(b, 20), Copies(b, 10, v), Bytes(t, 0x5A)}));
  }

  // A record at every symbol position of the first two 64-byte blocks, so
  // that it starts, ends and straddles every vector boundary: followed by
  // literals, followed by another record, and last in the stream.
  const std::size_t positions = 2 * 64 / b + 3;
  for (std::size_t p = 0; p < positions; ++p) {
    const std::string at = "_at_" + std::to_string(p);
    add("record_then_literals" + at, Cat({Literals(b, p), Rec(b, 4, v), Literals(b, 70, p)}),
        Cat({Literals(b, p), Copies(b, 5, v), Literals(b, 70, p)}));
    add("two_records" + at, Cat({Literals(b, p), Rec(b, 6, v), Rec(b, 0, kEscape), Literals(b, 50, p)}),
        Cat({Literals(b, p), Copies(b, 7, v), Sym(b, kEscape), Literals(b, 50, p)}));
    add("record_last" + at, Cat({Literals(b, p), Rec(b, 3, kEscape)}),
        Cat({Literals(b, p), Copies(b, 4, kEscape)}));
    // A record whose count and value hold 0xAA bytes (for 8 and 16 bits, the
    // whole escape): they must not be taken for further records.
    add("record_of_escape_count" + at, Cat({Literals(b, p), Rec(b, kEscape & 0xFFFF, kEscape), Literals(b, 40)}),
        Cat({Literals(b, p), Copies(b, (kEscape & 0xFFFF & cmax) + 1, kEscape), Literals(b, 40)}));
  }

  // Runs of every length from 1 to 300 at shifting offsets. Runs of the
  // escape are always records; other runs of 1 to 3 stay literal, and 8-bit
  // runs past 256 take a full record and the rest.
  for (std::size_t n = 1; n <= 300; ++n) {
    const std::size_t lead = n % (64 / b + 1);
    Bytes run;
    if (n > cmax + 1) {
      const std::size_t rest = n - static_cast<std::size_t>(cmax) - 1;
      run = Cat({Rec(b, cmax, v), rest >= 4 ? Rec(b, rest - 1, v) : Copies(b, rest, v)});
    } else {
      run = n >= 4 ? Rec(b, n - 1, v) : Copies(b, n, v);
    }
    add("run_of_" + std::to_string(n), Cat({Literals(b, lead), run, Literals(b, 33, n)}),
        Cat({Literals(b, lead), Copies(b, n, v), Literals(b, 33, n)}));
    Bytes escapes;
    if (n > cmax + 1) {
      escapes = Cat({Rec(b, cmax, kEscape), Rec(b, n - static_cast<std::size_t>(cmax) - 2, kEscape)});
    } else {
      escapes = Rec(b, n - 1, kEscape);
    }
    add("escape_run_of_" + std::to_string(n), Cat({Literals(b, lead), escapes, Literals(b, 33, n)}),
        Cat({Literals(b, lead), Copies(b, n, kEscape), Literals(b, 33, n)}));
  }

  // Dense records: one after another, each short, across many vectors.
  {
    Bytes stream, original;
    for (std::size_t k = 0; k < 200; ++k) {
      const std::uint64_t value = k % 3 == 0 ? kEscape : LiteralValue(b, k);
      const std::size_t copies = 1 + (k * 7) % 13 + (value == kEscape ? 0 : 3);
      stream = Cat({stream, Rec(b, copies - 1, value)});
      original = Cat({original, Copies(b, copies, value)});
      if (k % 5 == 4) {
        stream = Cat({stream, Literals(b, k % 4 + 1, k + 1000)});
        original = Cat({original, Literals(b, k % 4 + 1, k + 1000)});
      }
    }
    add("dense_short_records", stream, original);
  }

  if (b <= 2) {
    // The largest count; then a run one longer, which the encoder splits into
    // a full record and one literal symbol.
    add("full_count", Cat({Literals(b, 3), Rec(b, cmax, v), Literals(b, 3)}),
        Cat({Literals(b, 3), Copies(b, static_cast<std::size_t>(cmax) + 1, v), Literals(b, 3)}));
    add("full_count_plus_one", Cat({Rec(b, cmax, v), Sym(b, v)}),
        Copies(b, static_cast<std::size_t>(cmax) + 2, v));
    add("full_escape_count_plus_one", Cat({Rec(b, cmax, kEscape), Rec(b, 0, kEscape)}),
        Copies(b, static_cast<std::size_t>(cmax) + 2, kEscape));
  }
  if (b >= 2) {
    // Symbols whose bytes hold 0xAA pairs that straddle two symbols.
    const std::uint64_t high = kEscape & ~((1ull << (4 * b)) - 1) & (b == 8 ? ~0ull : (1ull << (8 * b)) - 1);
    const std::uint64_t low = kEscape & ((1ull << (4 * b)) - 1);
    Bytes halves;
    for (int k = 0; k < 40; ++k) halves = Cat({halves, Sym(b, k % 2 == 0 ? high : low)});
    add("half_escapes_are_literal", halves, halves);
    add("half_escapes_around_record", Cat({halves, Rec(b, 5, high), halves}),
        Cat({halves, Copies(b, 6, high), halves}));
  }
  // Long runs, past the size where fills switch to streaming stores, at
  // every symbol offset from a 64-byte line and with and without a tail
  // (which shifts the destination off the symbol grid).
  if (b >= 4) {
    const std::size_t copies = (std::size_t{1} << 20) / b + 3;
    for (std::size_t lead = 0; lead < 64 / b; ++lead) {
      for (std::size_t t = 0; t < b; t += b - 1) {
        const std::string name = "long_run_lead_" + std::to_string(lead) + "_tail_" + std::to_string(t);
        add(name, Cat({Literals(b, lead), Rec(b, copies - 1, v), Literals(b, 2), Bytes(t, 0x77)}),
            Cat({Literals(b, lead), Copies(b, copies, v), Literals(b, 2), Bytes(t, 0x77)}));
      }
    }
  }
  return cases;
}

// --- Running a decoder inside guard pages -------------------------------

struct Decoded {
  std::size_t length;
  Bytes bytes;  // the first `length` bytes of the destination
};

Decoded DecodeGuarded(RunKernelFn fn, const Bytes& stream, std::size_t originalLength,
                      GuardedBuffer::Guard guard) {
  GuardedBuffer in(stream.size(), guard);
  if (!stream.empty()) in.Fill(stream.data(), stream.size());
  const std::size_t room = static_cast<std::size_t>(DecodeRoom(originalLength));
  GuardedBuffer out(room, guard);
  std::memset(out.data(), 0xEE, room);
  const std::size_t n = fn(in.data(), out.data(), stream.size());
  Decoded d{n, {}};
  if (n <= room) d.bytes.assign(out.data(), out.data() + n);
  return d;
}

Bytes DecodeGeneric(SymbolWidth w, const Bytes& stream, std::size_t originalLength) {
  Bytes out(static_cast<std::size_t>(DecodeRoom(originalLength)));
  out.resize(GenericKernels()[w].decode(stream.data(), out.data(), stream.size()));
  return out;
}

class DecodeKernels : public ::testing::TestWithParam<const KernelSet*> {
 protected:
  void SetUp() override {
    if (!GetParam()->supported()) GTEST_SKIP() << GetParam()->name << " is not supported here";
  }
  const KernelSet& kernels() const { return *GetParam(); }

  // The generic encoder's stream of `original`, decoded by this set inside
  // the guard pages of each guard given.
  void ExpectRoundTrip(SymbolWidth width, const Bytes& original,
                       std::initializer_list<GuardedBuffer::Guard> guards = {GuardedBuffer::Guard::kAfter,
                                                                             GuardedBuffer::Guard::kBefore}) {
    Bytes stream(static_cast<std::size_t>(EncodeRoom(width, original.size())));
    stream.resize(GenericKernels()[width].encode(original.data(), stream.data(), original.size()));
    for (const auto guard : guards) {
      const Decoded d = DecodeGuarded(kernels()[width].decode, stream, original.size(), guard);
      ASSERT_EQ(d.length, original.size());
      ASSERT_EQ(d.bytes, original);
    }
  }

  // A stream written by hand (of at most `most` bytes of expansion),
  // decoded by this set inside the guard pages of each guard given as the
  // generic decoder decodes it.
  void ExpectAsGeneric(SymbolWidth width, const Bytes& stream, std::size_t most,
                       std::initializer_list<GuardedBuffer::Guard> guards = {GuardedBuffer::Guard::kAfter,
                                                                             GuardedBuffer::Guard::kBefore}) {
    const Bytes expected = DecodeGeneric(width, stream, most);
    for (const auto guard : guards) {
      const Decoded d = DecodeGuarded(kernels()[width].decode, stream, expected.size(), guard);
      ASSERT_EQ(d.length, expected.size());
      ASSERT_EQ(d.bytes, expected);
    }
  }
};

TEST_P(DecodeKernels, HandWrittenStreamsGiveTheirOriginals) {
  for (const Width& w : kWidths) {
    for (const Case& c : HandWrittenCases(w.bytes)) {
      SCOPED_TRACE(::testing::Message() << "width bytes " << w.bytes << ", case " << c.name);
      const Decoded d = DecodeGuarded(kernels()[w.width].decode, c.stream, c.original.size(),
                                      GuardedBuffer::Guard::kAfter);
      ASSERT_EQ(d.length, c.original.size());
      ASSERT_EQ(d.bytes, c.original);
    }
  }
}

// Seeded inputs shaped like real data, encoded by the generic encoder. Kinds:
// noise, escape-heavy noise, short runs, long runs, symbol-wide spans with
// noise, a two-symbol alphabet of the escape and a near-escape, and runs of
// up to a mebibyte (of zeros, escapes or mixed bytes) between literals.
Bytes MakeInput(std::mt19937& rng, std::size_t b, std::size_t length, int kind) {
  Bytes in;
  in.reserve(length + 8 * (std::size_t{1} << 20));
  auto symbol = [&]() -> std::uint64_t {
    switch (rng() % 4) {
      case 0: return kEscape;
      case 1: return LiteralValue(b, rng());
      default: return (static_cast<std::uint64_t>(rng()) << 32) | rng();
    }
  };
  while (in.size() < length) {
    switch (kind) {
      case 0:
        in.push_back(static_cast<std::uint8_t>(rng()));
        break;
      case 1:
        in.push_back(rng() % 8 == 0 ? 0xAA : static_cast<std::uint8_t>(rng()));
        break;
      case 2:
      case 3: {
        const std::size_t run = kind == 2 ? 1 + rng() % 8 : 1 + rng() % 700;
        const std::uint64_t value = symbol();
        for (std::size_t r = 0; r < run; ++r) AppendSym(in, b, value);
        break;
      }
      case 4: {
        const std::uint64_t value = symbol();
        for (std::size_t r = 1 + rng() % 64; r != 0; --r) AppendSym(in, b, rng() % 16 == 0 ? symbol() : value);
        break;
      }
      case 5:
        AppendSym(in, b, rng() % 2 == 0 ? kEscape : LiteralValue(b, 0));
        break;
      default: {
        const std::uint64_t value = rng() % 3 == 0 ? 0 : symbol();
        for (std::size_t r = 1 + (rng() % (std::size_t{1} << 20)) / b; r != 0; --r) AppendSym(in, b, value);
        const std::size_t literals = rng() % 200, first = rng();
        for (std::size_t k = 0; k < literals; ++k) AppendSym(in, b, LiteralValue(b, first + k));
      }
    }
  }
  in.resize(length);
  return in;
}

void CheckOne(const KernelSet& k, const Width& w, GuardedBuffer::Guard guard, std::uint32_t seed, int kind,
              std::size_t length) {
  std::mt19937 rng(seed);
  SCOPED_TRACE(::testing::Message() << "width bytes " << w.bytes << ", seed " << seed << ", kind " << kind
                                    << ", length " << length);
  const Bytes original = MakeInput(rng, w.bytes, length, kind);
  Bytes stream(static_cast<std::size_t>(EncodeRoom(w.width, length)));
  stream.resize(GenericKernels()[w.width].encode(original.data(), stream.data(), length));
  const Bytes expected = DecodeGeneric(w.width, stream, length);
  ASSERT_EQ(expected, original);
  const Decoded d = DecodeGuarded(k[w.width].decode, stream, length, guard);
  ASSERT_EQ(d.length, expected.size());
  ASSERT_EQ(d.bytes, expected);
}

void CheckAgainstGeneric(const KernelSet& k, GuardedBuffer::Guard guard, std::uint32_t seeds) {
  for (const Width& w : kWidths) {
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
      const int kind = static_cast<int>(seed % 7);
      const std::size_t length = seed % 10 == 0 ? 50000 + (seed * 7919u) % 70000 : (seed * 2654435761u) % 3000;
      CheckOne(k, w, guard, seed, kind, length);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST_P(DecodeKernels, SeededStreamsMatchTheGenericDecoder) {
  CheckAgainstGeneric(kernels(), GuardedBuffer::Guard::kAfter, 300);
}

// Outputs of several mebibytes with records throughout: the decoders stay
// with plain stores; long runs go straight out.
TEST_P(DecodeKernels, LargeOutputsMatchTheGenericDecoder) {
  for (const Width& w : kWidths) {
    for (int kind = 0; kind < 7; ++kind) {
      const auto seed = static_cast<std::uint32_t>(1000 + 10 * static_cast<std::size_t>(kind) + w.bytes);
      CheckOne(kernels(), w, GuardedBuffer::Guard::kAfter, seed, kind, (std::size_t{5} << 20) + seed % 64);
      if (HasFatalFailure()) return;
    }
  }
}

// Literal symbols without runs or escapes.
Bytes PlainLiterals(std::mt19937& rng, std::size_t b, std::size_t n) {
  Bytes out;
  out.reserve(n * b);
  std::uint64_t prev = kEscape;
  const std::uint64_t mask = b == 8 ? ~0ull : (1ull << (8 * b)) - 1;
  for (std::size_t k = 0; k < n; ++k) {
    std::uint64_t v = (b == 8 ? (static_cast<std::uint64_t>(rng()) << 32) | rng() : rng()) & mask;
    while (v == (kEscape & mask) || v == prev) v = (v + 1) & mask;
    AppendSym(out, b, v);
    prev = v;
  }
  return out;
}

// A literal start of more than the direct part, with an original whose
// length puts the destination on a vector (and a line) boundary, moves the
// decoders to their stage; then every input kind follows.
TEST_P(DecodeKernels, StagedOutputsMatchTheGenericDecoder) {
  for (const Width& w : kWidths) {
    for (int kind = 0; kind < 7; ++kind) {
      {
        // The stage starts on a line boundary or half-way into a line.
        const std::size_t line = 32 * static_cast<std::size_t>(kind % 2);
        const auto seed = static_cast<std::uint32_t>(2000 + 10 * static_cast<std::size_t>(kind) + w.bytes + line);
        std::mt19937 rng(seed);
        SCOPED_TRACE(::testing::Message() << "width bytes " << w.bytes << ", seed " << seed << ", kind " << kind
                                          << ", line offset " << line);
        Bytes original = PlainLiterals(rng, w.bytes, ((std::size_t{4} << 20) + 4096 * (rng() % 4)) / w.bytes);
        const std::size_t mixed = (std::size_t{2} << 20) + line + 64 - original.size() % 64;
        const Bytes rest = MakeInput(rng, w.bytes, mixed, kind);
        original.insert(original.end(), rest.begin(), rest.end());
        ASSERT_EQ(original.size() % 64, line);
        ExpectRoundTrip(w.width, original, {GuardedBuffer::Guard::kAfter});
        if (HasFatalFailure()) return;
      }
    }
  }
}

// A literal start with a few lone escape symbols in it (each one a record,
// which shifts the write position against the read position by two symbols)
// moves the decoders to their stage off the vector grid; then every input
// kind follows.
TEST_P(DecodeKernels, NearlyLiteralStagedOutputsMatchTheGenericDecoder) {
  for (const Width& w : kWidths) {
    for (int kind = 0; kind < 7; ++kind) {
      const auto seed = static_cast<std::uint32_t>(4000 + 10 * static_cast<std::size_t>(kind) + w.bytes);
      std::mt19937 rng(seed);
      SCOPED_TRACE(::testing::Message() << "width bytes " << w.bytes << ", seed " << seed << ", kind " << kind);
      Bytes original = PlainLiterals(rng, w.bytes, ((std::size_t{4} << 20) + 4096) / w.bytes);
      for (std::size_t k = 1 + static_cast<std::size_t>(kind) % 5; k != 0; --k) {
        const std::size_t at = (rng() % (original.size() / w.bytes)) * w.bytes;
        const Bytes escape = Sym(w.bytes, kEscape);
        original.insert(original.begin() + static_cast<std::ptrdiff_t>(at), escape.begin(), escape.end());
      }
      const Bytes rest = MakeInput(rng, w.bytes, (std::size_t{1} << 20) + rng() % 4096, kind);
      original.insert(original.end(), rest.begin(), rest.end());
      ExpectRoundTrip(w.width, original, {GuardedBuffer::Guard::kAfter});
      if (HasFatalFailure()) return;
    }
  }
}

// Past 4 MiB of output, a pass whose long runs gave a third of it or more
// goes on through a stage in chunks, its whole lines streamed out and long
// runs filled into the stage or streamed to the destination's lines. The
// start here is long runs between literal stretches; then each case's items.
struct StreamedCase {
  const char* name;
  int kind;
};

// Runs of copies of one value (never the escape) of about `bytes` bytes.
void AppendRun(Bytes& out, std::mt19937& rng, std::size_t b, std::size_t bytes) {
  const std::uint64_t value = LiteralValue(b, rng()) ^ (b == 1 ? 0 : 0x0101);
  for (std::size_t k = std::max<std::size_t>(bytes / b, 1); k != 0; --k) AppendSym(out, b, value);
}

Bytes StreamedOriginal(std::mt19937& rng, std::size_t b, int kind, std::size_t length) {
  Bytes original;
  original.reserve(length + (std::size_t{1} << 17));
  while (original.size() < (std::size_t{9} << 19)) {
    const Bytes lit = PlainLiterals(rng, b, 1 + rng() % 200);
    original.insert(original.end(), lit.begin(), lit.end());
    AppendRun(original, rng, b, 300 + rng() % 2700);
  }
  while (original.size() < length) {
    switch (kind) {
      case 0: {
        // A literal lead of every length up to a line, then a long run.
        const Bytes lit = PlainLiterals(rng, b, 1 + rng() % (64 / b + 1));
        original.insert(original.end(), lit.begin(), lit.end());
        AppendRun(original, rng, b, 1025 + rng() % 4000);
        break;
      }
      case 1: {
        // Runs just past the inline limit, up to and just past the size
        // that is filled into the stage, between short literal stretches.
        const Bytes lit = PlainLiterals(rng, b, 1 + rng() % 9);
        original.insert(original.end(), lit.begin(), lit.end());
        AppendRun(original, rng, b, 257 + rng() % 900);
        break;
      }
      case 2: {
        // Literal stretches about a chunk long, so that chunks end before,
        // inside and after the runs between them.
        const Bytes lit = PlainLiterals(rng, b, (4000 + rng() % 200) / b);
        original.insert(original.end(), lit.begin(), lit.end());
        AppendRun(original, rng, b, rng() % 2 == 0 ? b * (1 + rng() % 40) : 1 + rng() % 5000);
        break;
      }
      default: {
        // Every seeded kind in turn: noise, escapes, short and long runs,
        // spans, the escape alphabet, very long runs.
        const Bytes part = MakeInput(rng, b, (std::size_t{1} << 16) + b * (rng() % 64),
                                     static_cast<int>(rng() % 7));
        original.insert(original.end(), part.begin(), part.end());
      }
    }
  }
  original.resize(length);
  return original;
}

TEST_P(DecodeKernels, StreamedOutputsMatchTheirOriginals) {
  const StreamedCase cases[] = {
      {"long runs at every line offset", 0},
      {"runs around the size filled into the stage", 1},
      {"runs between chunk-long literal stretches", 2},
      {"every seeded kind", 3},
  };
  for (const Width& w : kWidths) {
    for (const StreamedCase& c : cases) {
      // Lengths that put the destination's end, and so (guard after) its
      // start, at different offsets from a line, and one tail byte.
      for (const std::size_t extra : {std::size_t{0}, 8 * w.bytes + 1}) {
        const auto seed = static_cast<std::uint32_t>(5000 + 10 * static_cast<std::size_t>(c.kind) + w.bytes + extra);
        std::mt19937 rng(seed);
        const std::size_t length = (std::size_t{5} << 20) + 64 * (rng() % 16) + extra;
        SCOPED_TRACE(::testing::Message() << "width bytes " << w.bytes << ", " << c.name << ", length " << length);
        const Bytes original = StreamedOriginal(rng, w.bytes, c.kind, length);
        ExpectRoundTrip(w.width, original);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// 8-bit originals made mostly of runs of 1 to 8 bytes, so that most 64-byte
// windows of the stream hold several records at every offset, including ones
// that cross into the next window; mixed in are runs of the escape byte (its
// records hold escapes in their count or value), runs of 9 to 40 bytes, runs
// past the full count, and literal stretches of 10 to 90 bytes.
Bytes ShortItems(std::mt19937& rng, std::size_t length) {
  Bytes in;
  in.reserve(length + 700);
  auto value = [&] {
    std::uint8_t v = static_cast<std::uint8_t>(rng());
    while (v == 0xAA || (!in.empty() && v == in.back())) v = static_cast<std::uint8_t>(v + 1);
    return v;
  };
  while (in.size() < length) {
    const auto pick = static_cast<std::uint32_t>(rng() % 200);
    if (pick < 6) {
      in.insert(in.end(), 1 + rng() % 3, 0xAA);
    } else if (pick < 10) {
      in.insert(in.end(), 9 + rng() % 32, value());
    } else if (pick < 11) {
      in.insert(in.end(), 250 + rng() % 300, value());
    } else if (pick < 17) {
      for (std::size_t k = 10 + rng() % 81; k != 0; --k) in.push_back(value());
    } else {
      in.insert(in.end(), 1 + rng() % 8, value());
    }
  }
  in.resize(length);
  return in;
}

TEST_P(DecodeKernels, ShortRunsAtEveryWindowOffsetMatchTheirOriginals) {
  const Width& w = kWidths[0];
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    std::mt19937 rng(seed);
    const std::size_t length = 200 + (seed * 7919u) % 30000;
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", length " << length);
    const Bytes original = ShortItems(rng, length);
    ExpectRoundTrip(w.width, original);
    if (HasFatalFailure()) return;
  }
  // The same after a literal start that moves the decoders to their stage.
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(3000 + seed);
    SCOPED_TRACE(::testing::Message() << "staged, seed " << seed);
    Bytes original = PlainLiterals(rng, 1, std::size_t{4} << 20);
    const Bytes rest = ShortItems(rng, (std::size_t{1} << 20) + seed * 977);
    original.insert(original.end(), rest.begin(), rest.end());
    ExpectRoundTrip(w.width, original, {GuardedBuffer::Guard::kAfter});
    if (HasFatalFailure()) return;
  }
}

// 8-bit windows of short records take a loop of their own when every run
// is 8 bytes at most and every literal stretch between records 8 bytes at
// most. Runs and stretches on both sides of those limits, mixed so that
// windows qualify or fail by one byte, at every offset of the window grid.
TEST_P(DecodeKernels, ShortRecordsAtTheirLimitsMatchTheirOriginals) {
  const Width& w = kWidths[0];
  for (std::uint32_t seed = 1; seed <= 64; ++seed) {
    std::mt19937 rng(seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Bytes original = PlainLiterals(rng, 1, seed - 1);
    std::uint8_t value = 1;
    auto next = [&] {
      value = static_cast<std::uint8_t>(value % 200 + 1 + rng() % 20);
      if (value == 0xAA || (!original.empty() && value == original.back())) value = 0x33;
      if (!original.empty() && value == original.back()) value = 0x34;
      return value;
    };
    while (original.size() < 6000 + seed * 37) {
      // Runs of 4 to 9 bytes; stretches of 0 to 10 literal bytes, mostly 7 to 9.
      original.insert(original.end(), 4 + rng() % 6, next());
      const std::size_t stretch = rng() % 4 == 0 ? rng() % 11 : 7 + rng() % 3;
      for (std::size_t k = 0; k < stretch; ++k) original.push_back(next());
    }
    ExpectRoundTrip(w.width, original);
    if (HasFatalFailure()) return;
  }
}

// Runs of 1 to 8 bytes with a few runs of the escape byte (the AVX2 set
// takes such streams in its record-list loop: in blocks without a literal
// stretch over 16 bytes, a record whose run and the literal bytes after it
// fit 16 bytes takes one store and up to 32 bytes a second, and a run over
// 16 bytes sends the rest of the block to the checking loop, as do longer
// stretches the whole block), with one run and literal stretch set in every
// few hundred bytes at those limits: 16 bytes together, 17, 32 (with a run
// of 16 and of 8), 33, and a run of 17, each at many offsets of the window
// grid.
TEST_P(DecodeKernels, ShortRunsWithARunAndStretchAtTheStoreLimitsMatchTheirOriginals) {
  const Width& w = kWidths[0];
  struct Item {
    std::size_t run;
    std::size_t stretch;
  };
  const Item items[] = {{16, 0}, {15, 1}, {16, 1}, {9, 8},   {8, 24}, {16, 16},
                        {12, 20}, {16, 17}, {8, 25}, {17, 0}, {17, 15}};
  for (const Item& item : items) {
    for (std::size_t lead = 0; lead < 64; lead += 3) {
      SCOPED_TRACE(::testing::Message() << "run " << item.run << ", stretch " << item.stretch << ", lead " << lead);
      std::mt19937 rng(static_cast<std::uint32_t>(item.run * 131 + item.stretch * 7 + lead));
      Bytes original = PlainLiterals(rng, 1, lead);
      // A byte other than the last one and the escape byte.
      auto value = [&] {
        auto v = static_cast<std::uint8_t>(rng());
        while (v == 0xAA || (!original.empty() && v == original.back())) {
          v = static_cast<std::uint8_t>(v + 1);
        }
        return v;
      };
      std::size_t next = original.size() + 300;
      while (original.size() < 12000) {
        if (original.size() >= next) {
          original.insert(original.end(), item.run, value());
          for (std::size_t k = 0; k < item.stretch; ++k) original.push_back(value());
          next = original.size() + 250 + rng() % 100;
          continue;
        }
        // Runs of the escape byte now and then: they let the set enter the
        // record-list loop.
        const bool escape = rng() % 40 == 0;
        original.insert(original.end(), 1 + rng() % 8, escape && (original.empty() || original.back() != 0xAA)
                                                            ? std::uint8_t{0xAA}
                                                            : value());
      }
      ExpectRoundTrip(w.width, original);
      if (HasFatalFailure()) return;
    }
  }
}

// 8-bit streams dense in records, of lone escape bytes a few bytes apart
// (the AVX2 set takes them in its record-list loop) or of short runs (in
// 32-bit builds its address-list loop), with each item of the table set in
// every few hundred bytes: at every offset of the 64-byte window grid, and
// so in every place of a block of windows and at a window's last two bytes.
// Then some of them after a literal start that moves the decoders to their
// stage, the original's length on the line grid.
TEST_P(DecodeKernels, DenseRecordsWithEachItemAtEveryWindowOffsetMatchTheirOriginals) {
  const Width& w = kWidths[0];
  for (const test::DenseBackground& background : test::kDenseBackgrounds) {
    for (const test::DenseItem& item : test::DenseItems()) {
      for (std::size_t lead = 0; lead < 64; ++lead) {
        SCOPED_TRACE(::testing::Message() << background.name << ", item " << item.name << ", lead " << lead);
        const Bytes original = background.make(item, lead, 2500 + 13 * lead, 400);
        for (const auto guard : {GuardedBuffer::Guard::kAfter, GuardedBuffer::Guard::kBefore}) {
          ExpectRoundTrip(w.width, original, {guard});
          if (HasFatalFailure()) return;
        }
      }
    }
  }
  std::mt19937 rng(77);
  for (const test::DenseBackground& background : test::kDenseBackgrounds) {
    for (const test::DenseItem& item : test::DenseItems()) {
      if (item.name != "full_counts_merged" && item.name != "close_chain" && item.name != "sparse_gap" &&
          item.name != "run_of_33") {
        continue;
      }
      SCOPED_TRACE(::testing::Message() << "staged, " << background.name << ", item " << item.name);
      Bytes original = PlainLiterals(rng, 1, std::size_t{4} << 20);
      const Bytes rest = background.make(item, 3, std::size_t{1} << 20, 400);
      original.insert(original.end(), rest.begin(), rest.end());
      // A length on the line grid puts the destination there, as the stage
      // of 32-bit hosts needs.
      test::AppendStretch(original, (64 - original.size() % 64) % 64, 9);
      ExpectRoundTrip(w.width, original, {GuardedBuffer::Guard::kAfter});
      if (HasFatalFailure()) return;
    }
  }
}

// Short runs from the stream's first byte on, among lone escapes dense
// enough for the AVX2 set's record-list loop: the run's store there reads
// the stream from up to 13 bytes before a record, so no record of the loop's
// first block may take it. The stream starts right after an unmapped page.
TEST_P(DecodeKernels, DenseRecordsAtTheStreamStartReadNothingBeforeIt) {
  const Width& w = kWidths[0];
  for (std::size_t lead = 0; lead < 8; ++lead) {
    for (std::size_t run = 4; run <= 16; ++run) {
      SCOPED_TRACE(::testing::Message() << "lead " << lead << ", run of " << run);
      Bytes original;
      test::AppendStretch(original, lead, 3);
      for (std::size_t k = 0; k < 12; ++k) {
        test::AppendRun(original, run, k);
        original.push_back(0xAA);
        test::AppendStretch(original, 1 + k % 3, k);
      }
      const Bytes rest = test::DenseOriginal(test::DenseItems()[0], 1, 2000);
      original.insert(original.end(), rest.begin(), rest.end());
      ExpectRoundTrip(w.width, original, {GuardedBuffer::Guard::kBefore});
      if (HasFatalFailure()) return;
    }
  }
}

// 8-bit windows whose only records are one or two AA 00 AA (a single escape
// byte, as byte noise has them) are finished with one copy of the stream two
// bytes on per record. Each item of the table, a stream fragment written by
// hand, is set at every offset of a 64-byte window (so also where its record
// ends past the window and it must take the other paths), after literal
// windows or after a window that took that copy itself; literal bytes follow.
// Streams the encoder never writes are among them (a record of count 0 of
// another value, whose value byte is no escape), as the checked decoder runs
// these windows on any stream. The generic decoder gives the expected bytes.
struct LoneEscapeItem {
  const char* name;
  Bytes stream;
};

std::vector<LoneEscapeItem> LoneEscapeItems() {
  const std::uint64_t e = 0xAA;
  const Bytes lone = Rec(1, 0, e);
  return {
      {"lone escape", lone},
      {"lone escape then a literal zero", Cat({lone, Bytes{0x00}})},
      {"two escapes", Rec(1, 1, e)},
      {"three escapes", Rec(1, 2, e)},
      {"32 escapes", Rec(1, 31, e)},
      {"33 escapes", Rec(1, 32, e)},
      {"escape count of the escape", Rec(1, e, e)},
      {"count 0 of another value", Rec(1, 0, 0x05)},
      // The escapes of AA 00 AA two bytes on, where the first record's
      // value is no escape: two records that are not the pair.
      {"count 0 of another value, a zero, then a lone escape", Cat({Rec(1, 0, 0x05), Bytes{0x00}, lone})},
      {"count 0 of another value then a lone escape", Cat({Rec(1, 0, 0x05), lone})},
      {"lone escapes back to back", Cat({lone, lone})},
      {"lone escapes one literal apart", Cat({lone, Literals(1, 1, 7), lone})},
      {"lone escapes 20 literals apart", Cat({lone, Literals(1, 20, 7), lone})},
      {"lone escapes 50 literals apart", Cat({lone, Literals(1, 50, 7), lone})},
      {"three lone escapes", Cat({lone, Literals(1, 5, 7), lone, Literals(1, 9, 3), lone})},
      {"lone escape then two escapes", Cat({lone, Literals(1, 4, 7), Rec(1, 1, e)})},
      {"lone escape then a short run", Cat({lone, Literals(1, 3, 7), Rec(1, 4, RunValue(1))})},
      {"lone escape then a full count", Cat({lone, Literals(1, 3, 7), Rec(1, 255, RunValue(1)), Bytes{0x10}})},
  };
}

TEST_P(DecodeKernels, LoneEscapeWindowsMatchTheGenericDecoder) {
  const Width& w = kWidths[0];
  // A window that holds a lone escape record and takes the copy.
  const Bytes fastWindow = Cat({Literals(1, 30, 11), Rec(1, 0, 0xAA), Literals(1, 31, 50)});
  ASSERT_EQ(fastWindow.size(), 64u);
  for (const LoneEscapeItem& item : LoneEscapeItems()) {
    for (const bool afterFast : {false, true}) {
      for (std::size_t lead = 0; lead < 64; ++lead) {
        SCOPED_TRACE(::testing::Message() << item.name << ", lead " << lead << (afterFast ? ", after a copied window" : ""));
        const Bytes stream = Cat({Literals(1, 128), afterFast ? fastWindow : Bytes{}, Literals(1, lead, 90),
                                  item.stream, Literals(1, 200, 20)});
        ExpectAsGeneric(w.width, stream, 1 << 16);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Byte noise where windows with zero, one, two and three or more records
// follow one another, so that the copy of lone escape windows alternates
// with the literal windows, the record expansion and the byte-window loop;
// escapes are one in 40 bytes here (one in 256 in uniform noise), with now
// and then a pair of them. Also after a literal start that moves the
// decoders to their stage, with the destination on and off a line.
Bytes EscapeNoise(std::mt19937& rng, std::size_t length) {
  Bytes out;
  out.reserve(length);
  while (out.size() < length) {
    const auto r = static_cast<std::uint32_t>(rng() % 400);
    if (r < 9) {
      out.push_back(0xAA);
    } else if (r == 9) {
      out.insert(out.end(), 2, 0xAA);
    } else {
      auto v = static_cast<std::uint8_t>(rng());
      while (v == 0xAA || (!out.empty() && v == out.back())) v = static_cast<std::uint8_t>(v + 1);
      out.push_back(v);
    }
  }
  out.resize(length);
  return out;
}

TEST_P(DecodeKernels, EscapeNoiseMatchesItsOriginal) {
  const Width& w = kWidths[0];
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    ExpectRoundTrip(w.width, EscapeNoise(rng, 3000 + seed * 131));
    if (HasFatalFailure()) return;
  }
  for (std::uint32_t seed = 1; seed <= 2; ++seed) {
    std::mt19937 rng(6000 + seed);
    SCOPED_TRACE(::testing::Message() << "staged, seed " << seed);
    Bytes original = PlainLiterals(rng, 1, (std::size_t{4} << 20) + 32 * (seed - 1));
    const Bytes rest = EscapeNoise(rng, (std::size_t{1} << 20) + seed * 977);
    original.insert(original.end(), rest.begin(), rest.end());
    ExpectRoundTrip(w.width, original, {GuardedBuffer::Guard::kAfter});
    if (HasFatalFailure()) return;
  }
}

// `runs` records AA c AA, each followed by the literal byte c.
Bytes EscapeRunsApart(std::uint64_t count, std::size_t runs) {
  Bytes out;
  for (std::size_t k = 0; k < runs; ++k) out = Cat({out, Rec(1, count, 0xAA), Bytes{static_cast<std::uint8_t>(count)}});
  return out;
}

// Streams of escape-heavy byte data, every record a run of one to three
// escape bytes (AA 00 AA, AA 01 AA, AA 02 AA), which the AVX2 set packs
// rather than expands, with one hand-written piece set in at every offset of
// the 64-byte window grid, dense records before and after it: longer runs
// of the escape byte, which it packs with the rest of their bytes stored
// between; records that end the packing (a short run of another value, a
// count that is the escape byte, records of the counts 0 to 2 of another
// value, which the encoder never writes but a decoder must read, a full
// count, a stretch without escapes); records back to back, also across a
// window's last two bytes; and records one literal byte apart that reads
// as a count.
// Then once after a literal start that moves the decoders to their stage.
TEST_P(DecodeKernels, EscapeByteRunsWithEachPieceAtEveryWindowOffsetMatchTheGenericDecoder) {
  const Width& w = kWidths[0];
  const std::uint64_t e = 0xAA;
  const std::vector<std::pair<const char*, Bytes>> pieces = {
      {"nothing", Bytes{}},
      {"four escapes", Rec(1, 3, e)},
      {"count of the escape", Rec(1, e, e)},
      // Its value read as a start would make runs of the records after it.
      {"count of the escape, then runs one literal apart", Cat({Rec(1, e, e), Bytes{0x03}, EscapeRunsApart(3, 24)})},
      {"full count of the escape", Rec(1, 255, e)},
      {"count 0 of another value", Rec(1, 0, 0x41)},
      {"count 1 of another value", Rec(1, 1, 0x41)},
      {"count 2 of another value", Rec(1, 2, 0x41)},
      {"a short run", Rec(1, 5, 0x41)},
      {"escape runs back to back", Cat({Rec(1, 1, e), Rec(1, 0, e), Rec(1, 2, e), Rec(1, 2, e)})},
      {"a stretch without escapes", Literals(1, 100, 3)},
      // Runs of the escape byte one literal byte apart, a byte that reads
      // as their count, for more than a window: read from any escape but
      // the record starts, they are runs too, of other lengths. The value
      // of a record in a window's last two bytes must not start one.
      {"runs of two one literal 1 apart", EscapeRunsApart(1, 24)},
      {"runs of three one literal 2 apart", EscapeRunsApart(2, 24)},
      {"runs of four one literal 3 apart", EscapeRunsApart(3, 24)},
      // Longer runs of the escape byte, which the packing takes too, up to
      // the longest that is no full count, and next to runs of three.
      {"41 escapes", Rec(1, 40, e)},
      {"255 escapes", Rec(1, 254, e)},
      {"longer escape runs back to back",
       Cat({Rec(1, 3, e), Rec(1, 2, e), Rec(1, 99, e), Rec(1, 0, e), Rec(1, 31, e)})},
  };
  for (const auto& [name, piece] : pieces) {
    for (std::size_t lead = 0; lead < 64; ++lead) {
      SCOPED_TRACE(::testing::Message() << name << ", lead " << lead);
      // Dense records, cut to a length that sets the piece `lead` bytes on
      // from a window boundary, and padded to it with literal bytes.
      Bytes before = test::EscapeByteStream(lead, 640 + lead);
      before.resize(640 + lead - 3);
      while (before.back() == 0xAA || before[before.size() - 2] == 0xAA) before.pop_back();
      before.resize(640 + lead, 0x11);
      const Bytes stream = Cat({before, piece, test::EscapeByteStream(lead + 1, 700), Literals(1, 200, 20)});
      ExpectAsGeneric(w.width, stream, 1 << 16);
      if (HasFatalFailure()) return;
    }
  }
  std::mt19937 rng(91);
  Bytes literal = PlainLiterals(rng, 1, std::size_t{4} << 20);
  Bytes stream(static_cast<std::size_t>(EncodeRoom(w.width, literal.size())));
  stream.resize(GenericKernels()[w.width].encode(literal.data(), stream.data(), literal.size()));
  const Bytes dense = test::EscapeByteStream(5, std::size_t{1} << 20);
  stream.insert(stream.end(), dense.begin(), dense.end());
  ExpectAsGeneric(w.width, stream, std::size_t{8} << 20, {GuardedBuffer::Guard::kAfter});
}

// A long 8-bit run is written as full records (AA FF V) one after another,
// which the vector sets merge by comparing blocks of them at a time: runs of
// fewer full records than a block takes, and of more, each ended in turn by
// a partial record, a full record of another value, literal bytes or the end
// of the stream, and runs broken inside a block by a record of another count
// or value (at its first and its last record), with the escape as the value.
TEST_P(DecodeKernels, LongByteRunsOfFullRecordsMatchTheGenericDecoder) {
  const Width& w = kWidths[0];
  const std::uint64_t v = 0x5C;
  const Bytes full = Rec(1, 255, v);
  const std::vector<std::pair<const char*, Bytes>> endings = {
      {"a partial record", Rec(1, 7, v)},
      {"a full record of another value", Rec(1, 255, 0x41)},
      {"literal bytes", Literals(1, 5, 9)},
      {"the end of the stream", Bytes{}},
  };
  for (const std::size_t records : {8u, 9u, 40u, 41u, 42u, 73u, 74u, 300u}) {
    for (const auto& [name, ending] : endings) {
      SCOPED_TRACE(::testing::Message() << records << " full records, then " << name);
      ExpectAsGeneric(w.width, Cat({Literals(1, 3, 1), test::Times(records, full), ending}), records * 256 + 512);
      if (HasFatalFailure()) return;
    }
  }
  const std::vector<std::pair<const char*, Bytes>> breaks = {
      {"count 254", Rec(1, 254, v)},
      {"count 0", Rec(1, 0, v)},
      {"another value", Rec(1, 255, 0x5D)},
      {"a literal byte", Bytes{0x5C}},
  };
  for (const auto& [name, piece] : breaks) {
    for (const std::size_t at : {8u, 9u, 10u, 20u, 40u, 41u, 42u, 72u, 73u}) {
      SCOPED_TRACE(::testing::Message() << name << " after " << at << " full records");
      ExpectAsGeneric(w.width, Cat({test::Times(at, full), piece, test::Times(100, full), Literals(1, 40, 2)}), 200 * 256);
      if (HasFatalFailure()) return;
    }
  }
  const Bytes escapes = Rec(1, 255, 0xAA);
  ExpectAsGeneric(w.width, Cat({test::Times(500, escapes), Rec(1, 3, 0xAA), Literals(1, 40, 2)}), 600 * 256);
}

// Runs of 32- and 64-bit symbols store a whole block past their end; the
// items after them overwrite it. Runs of every length up to past the inline
// limit, in and just before the last windows of a stream that ends with the
// densest items an encoder writes (lone escapes between literals, half as
// much output as stream), must keep every store within the room.
TEST_P(DecodeKernels, WideRunsNearTheStreamEndStayInTheRoom) {
  for (const Width& w : {kWidths[2], kWidths[3]}) {
    const std::size_t b = w.bytes;
    for (std::size_t copies = 4; copies <= 256 / b + 2; ++copies) {
      for (std::size_t lead = 0; lead <= 40; lead += 7) {
        for (std::size_t pairs = 0; pairs <= 48; pairs += 5) {
          SCOPED_TRACE(::testing::Message() << "width bytes " << b << ", run of " << copies << ", lead " << lead
                                            << ", lone escapes " << pairs);
          Bytes stream = Cat({Literals(b, lead), Rec(b, copies - 1, RunValue(b))});
          Bytes original = Cat({Literals(b, lead), Copies(b, copies, RunValue(b))});
          for (std::size_t k = 0; k < pairs; ++k) {
            const Bytes lit = Literals(b, 1, lead + k);
            stream = Cat({stream, Rec(b, 0, kEscape), lit});
            original = Cat({original, Sym(b, kEscape), lit});
          }
          const Decoded d =
              DecodeGuarded(kernels()[w.width].decode, stream, original.size(), GuardedBuffer::Guard::kAfter);
          ASSERT_EQ(d.length, original.size());
          ASSERT_EQ(d.bytes, original);
        }
      }
    }
  }
}

// Stream and destination start right after an unmapped page: nothing before
// either may be read or written.
TEST_P(DecodeKernels, NothingBeforeTheBuffersIsTouched) {
  CheckAgainstGeneric(kernels(), GuardedBuffer::Guard::kBefore, 60);
  for (const Width& w : kWidths) {
    for (const Case& c : HandWrittenCases(w.bytes)) {
      SCOPED_TRACE(::testing::Message() << "width bytes " << w.bytes << ", case " << c.name);
      const Decoded d = DecodeGuarded(kernels()[w.width].decode, c.stream, c.original.size(),
                                      GuardedBuffer::Guard::kBefore);
      ASSERT_EQ(d.bytes, c.original);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllSets, DecodeKernels, ::testing::ValuesIn(AllKernels()), test::KernelSetName());

}  // namespace
}  // namespace ostrel
