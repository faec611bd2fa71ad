// Every kernel set's encoders, one GoogleTest parameter per set: first
// against streams written by hand from the format, then against the generic
// encoder on sweeps that put escapes, runs and tails at every offset of a
// vector block, on all short patterns over small alphabets, on dense runs
// with no escape and on seeded inputs. The source always ends at a guard
// page (or, in one test, begins after one) and the destination has exactly
// EncodeRoom() bytes before its guard, so a kernel that reads or writes
// outside its room faults.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include <ostrel/ostrel_codec.h>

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
using test::Width;

constexpr SymbolWidth kWidths[] = {SymbolWidth::Bits8, SymbolWidth::Bits16, SymbolWidth::Bits32,
                                   SymbolWidth::Bits64};

// The widest block any kernel set takes at a time (two AVX2 vectors), in
// bytes; sweeps cover two.
constexpr std::size_t kBlock = 64;

// --- Building inputs and streams symbol by symbol ---------------------------

// n symbols in which no two neighbours are equal and none is the escape, so
// the format keeps them literal. A symbol wider than a byte is 0x11 in every
// byte but one, which moves along the symbol: byte-wise equality across
// neighbours is common, whole-symbol equality never.
Bytes Literal(SymbolWidth w, std::size_t n, std::size_t salt = 0) {
  Bytes out;
  const std::size_t b = Width(w);
  for (std::size_t j = 0; j < n; ++j) {
    const auto varying = static_cast<std::uint8_t>(1 + (j + salt) % 97);
    for (std::size_t i = 0; i < b; ++i) out.push_back(b == 1 || i == j % b ? varying : 0x11);
  }
  return out;
}

// Two run values that no Literal() symbol equals.
constexpr std::uint64_t kV = 0xC3C3C3C3C3C3C3C3ull;
constexpr std::uint64_t kU = 0x5A5A5A5A5A5A5A5Aull;

// --- Running an encoder inside guard pages -----------------------------------

// Source and destination buffers that end at (or begin after) guard pages,
// made once and reused, so that sweeps of many inputs stay quick.
class GuardedEncoder {
 public:
  explicit GuardedEncoder(std::size_t maxInput, GuardedBuffer::Guard guard = GuardedBuffer::Guard::kAfter)
      : guard_(guard),
        src_(maxInput, guard),
        dst_(static_cast<std::size_t>(EncodeRoom(SymbolWidth::Bits64, maxInput)), guard) {}

  // Encodes `in` with the source's last byte (or first) next to the guard and
  // `room` bytes of destination, by default EncodeRoom().
  Bytes Encode(RunKernelFn fn, SymbolWidth w, const Bytes& in, std::size_t room = 0) {
    if (room == 0) room = static_cast<std::size_t>(EncodeRoom(w, in.size()));
    const bool after = guard_ == GuardedBuffer::Guard::kAfter;
    std::uint8_t* src = after ? src_.data() + src_.size() - in.size() : src_.data();
    std::uint8_t* dst = after ? dst_.data() + dst_.size() - room : dst_.data();
    if (!in.empty()) std::memcpy(src, in.data(), in.size());
    const std::size_t n = fn(src, dst, in.size());
    const std::size_t bound = static_cast<std::size_t>(EncodedBound(w, in.size()));
    EXPECT_LE(n, bound) << "returned length past the bound";
    return Bytes(dst, dst + (n <= bound ? n : bound));
  }

 private:
  GuardedBuffer::Guard guard_;
  GuardedBuffer src_;
  GuardedBuffer dst_;
};

Bytes Reference(SymbolWidth w, const Bytes& in) {
  Bytes out(static_cast<std::size_t>(EncodeRoom(w, in.size())));
  out.resize(GenericKernels()[w].encode(in.data(), out.data(), in.size()));
  return out;
}

class KernelEncodeTest : public ::testing::TestWithParam<const KernelSet*> {
 protected:
  void SetUp() override {
    if (!GetParam()->supported()) GTEST_SKIP() << GetParam()->name << " is not supported here";
  }
  RunKernelFn Encoder(SymbolWidth w) const { return (*GetParam())[w].encode; }

  // Expects the kernel's stream for `in` to be the generic one, byte for
  // byte. The destination ends kCodecSlack bytes after that stream, which is
  // never more than EncodeRoom() and shows that no store goes further.
  void ExpectLikeGeneric(GuardedEncoder& enc, SymbolWidth w, const Bytes& in) {
    const Bytes want = Reference(w, in);
    const Bytes got = enc.Encode(Encoder(w), w, in, want.size() + static_cast<std::size_t>(kCodecSlack));
    ASSERT_EQ(got.size(), want.size()) << "length " << in.size();
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i], want[i]) << "first difference at stream byte " << i << " of " << want.size()
                                 << ", input length " << in.size();
    }
  }
};

// --- Hand-written streams ------------------------------------------------------

struct StreamCase {
  std::string name;
  SymbolWidth width;
  Bytes in;
  Bytes stream;
};

// Cases that every width shares, with literal stretches long enough that
// the vector blocks, not only the last bytes, meet each feature.
std::vector<StreamCase> SharedCases(SymbolWidth w) {
  const std::size_t b = Width(w);
  const std::string p = "w" + std::to_string(8 * b) + "_";
  const Bytes pre = Literal(w, 37);
  const Bytes post = Literal(w, 41, 50);
  std::vector<StreamCase> cases = {
      {p + "three_equal_stay_literal", w, Cat({pre, Copies(w, 3, kV), post}), Cat({pre, Copies(w, 3, kV), post})},
      {p + "four_equal_become_a_record", w, Cat({pre, Copies(w, 4, kV), post}), Cat({pre, Rec(w, 3, kV), post})},
      {p + "five_equal", w, Cat({pre, Copies(w, 5, kV), post}), Cat({pre, Rec(w, 4, kV), post})},
      {p + "three_then_four_of_another", w, Cat({pre, Copies(w, 3, kV), Copies(w, 4, kU), post}),
       Cat({pre, Copies(w, 3, kV), Rec(w, 3, kU), post})},
      {p + "lone_escape", w, Cat({pre, Copies(w, 1, kEscape), post}), Cat({pre, Rec(w, 0, kEscape), post})},
      {p + "escape_pair", w, Cat({pre, Copies(w, 2, kEscape), post}), Cat({pre, Rec(w, 1, kEscape), post})},
      {p + "run_from_the_first_symbol", w, Cat({Copies(w, 70, kV), post}), Cat({Rec(w, 69, kV), post})},
      {p + "run_to_the_last_symbol", w, Cat({pre, Copies(w, 70, kV)}), Cat({pre, Rec(w, 69, kV)})},
      {p + "input_is_one_run", w, Copies(w, 200, kU), Rec(w, 199, kU)},
      {p + "run_of_4_ends_the_input", w, Cat({pre, Copies(w, 4, kV)}), Cat({pre, Rec(w, 3, kV)})},
      {p + "run_of_3_ends_the_input", w, Cat({pre, Copies(w, 3, kV)}), Cat({pre, Copies(w, 3, kV)})},
      {p + "escape_ends_the_input", w, Cat({pre, Copies(w, 1, kEscape)}), Cat({pre, Rec(w, 0, kEscape)})},
  };
  // The tail is copied as it is, escape bytes included, after a run that
  // reaches the last whole symbol.
  for (std::size_t t = 1; t < b; ++t) {
    const Bytes tail(t, 0xAA);
    cases.push_back({p + "tail_of_" + std::to_string(t) + "_after_a_run", w, Cat({pre, Copies(w, 60, kV), tail}),
                     Cat({pre, Rec(w, 59, kV), tail})});
    cases.push_back({p + "tail_of_" + std::to_string(t) + "_after_literals", w, Cat({pre, post, tail}),
                     Cat({pre, post, tail})});
  }
  // E x E x ... E: each escape becomes a record, each x stays.
  Bytes alt;
  Bytes altStream;
  for (int s = 0; s < 41; ++s) {
    if (s % 2 == 0) {
      AppendSym(alt, Width(w), kEscape);
      altStream = Cat({altStream, Rec(w, 0, kEscape)});
    } else {
      AppendSym(alt, Width(w), kV);
      AppendSym(altStream, Width(w), kV);
    }
  }
  cases.push_back({p + "alternating_escapes", w, alt, altStream});
  return cases;
}

std::vector<StreamCase> AllStreamCases() {
  std::vector<StreamCase> cases;
  for (SymbolWidth w : kWidths) {
    for (StreamCase& c : SharedCases(w)) cases.push_back(std::move(c));
  }
  const SymbolWidth w8 = SymbolWidth::Bits8;
  const SymbolWidth w16 = SymbolWidth::Bits16;
  const SymbolWidth w32 = SymbolWidth::Bits32;
  const SymbolWidth w64 = SymbolWidth::Bits64;
  const Bytes pre8 = Literal(w8, 45);
  const Bytes post8 = Literal(w8, 40, 60);
  // 8-bit counts stop at 255: a record covers at most 256 symbols.
  const std::vector<StreamCase> limits = {
      {"w8_run_of_255", w8, Cat({pre8, Copies(w8, 255, kV), post8}), Cat({pre8, Rec(w8, 254, kV), post8})},
      {"w8_run_of_256", w8, Cat({pre8, Copies(w8, 256, kV), post8}), Cat({pre8, Rec(w8, 255, kV), post8})},
      {"w8_run_of_257", w8, Cat({pre8, Copies(w8, 257, kV), post8}),
       Cat({pre8, Rec(w8, 255, kV), Copies(w8, 1, kV), post8})},
      {"w8_run_of_259", w8, Cat({pre8, Copies(w8, 259, kV), post8}),
       Cat({pre8, Rec(w8, 255, kV), Copies(w8, 3, kV), post8})},
      {"w8_run_of_260", w8, Cat({pre8, Copies(w8, 260, kV), post8}),
       Cat({pre8, Rec(w8, 255, kV), Rec(w8, 3, kV), post8})},
      {"w8_run_of_512", w8, Cat({pre8, Copies(w8, 512, kV), post8}),
       Cat({pre8, Rec(w8, 255, kV), Rec(w8, 255, kV), post8})},
      {"w8_run_of_513", w8, Cat({pre8, Copies(w8, 513, kV), post8}),
       Cat({pre8, Rec(w8, 255, kV), Rec(w8, 255, kV), Copies(w8, 1, kV), post8})},
      // Split runs with more input after them than one record covers.
      {"w8_run_of_258_then_300_literals", w8, Cat({pre8, Copies(w8, 258, kV), Literal(w8, 300)}),
       Cat({pre8, Rec(w8, 255, kV), Copies(w8, 2, kV), Literal(w8, 300)})},
      {"w8_run_of_515_then_300_literals", w8, Cat({pre8, Copies(w8, 515, kV), Literal(w8, 300)}),
       Cat({pre8, Rec(w8, 255, kV), Rec(w8, 255, kV), Copies(w8, 3, kV), Literal(w8, 300)})},
      {"w8_run_of_516_then_300_literals", w8, Cat({pre8, Copies(w8, 516, kV), Literal(w8, 300)}),
       Cat({pre8, Rec(w8, 255, kV), Rec(w8, 255, kV), Rec(w8, 3, kV), Literal(w8, 300)})},
      {"w8_escape_run_of_513_then_300_literals", w8, Cat({pre8, Copies(w8, 513, kEscape), Literal(w8, 300)}),
       Cat({pre8, Rec(w8, 255, kEscape), Rec(w8, 255, kEscape), Rec(w8, 0, kEscape), Literal(w8, 300)})},
      {"w8_escape_run_of_257", w8, Cat({pre8, Copies(w8, 257, kEscape), post8}),
       Cat({pre8, Rec(w8, 255, kEscape), Rec(w8, 0, kEscape), post8})},
      {"w8_run_of_300_ends_the_input", w8, Cat({pre8, Copies(w8, 300, 0)}),
       Cat({pre8, Rec(w8, 255, 0), Rec(w8, 43, 0)})},
      {"w8_zeros_1000", w8, Copies(w8, 1000, 0),
       Cat({Rec(w8, 255, 0), Rec(w8, 255, 0), Rec(w8, 255, 0), Rec(w8, 231, 0)})},
      // 16-bit counts stop at 65535.
      {"w16_run_of_65535", w16, Cat({Literal(w16, 40), Copies(w16, 65535, kV), Literal(w16, 40, 7)}),
       Cat({Literal(w16, 40), Rec(w16, 65534, kV), Literal(w16, 40, 7)})},
      {"w16_run_of_65536", w16, Cat({Literal(w16, 40), Copies(w16, 65536, kV), Literal(w16, 40, 7)}),
       Cat({Literal(w16, 40), Rec(w16, 65535, kV), Literal(w16, 40, 7)})},
      {"w16_run_of_65537", w16, Cat({Literal(w16, 40), Copies(w16, 65537, kV), Literal(w16, 40, 7)}),
       Cat({Literal(w16, 40), Rec(w16, 65535, kV), Copies(w16, 1, kV), Literal(w16, 40, 7)})},
      {"w16_escape_run_of_65537", w16, Cat({Literal(w16, 40), Copies(w16, 65537, kEscape), Literal(w16, 40, 7)}),
       Cat({Literal(w16, 40), Rec(w16, 65535, kEscape), Rec(w16, 0, kEscape), Literal(w16, 40, 7)})},
      {"w16_run_of_131076_then_tail", w16, Cat({Copies(w16, 131076, 0), {0x00}}),
       Cat({Rec(w16, 65535, 0), Rec(w16, 65535, 0), Rec(w16, 3, 0), {0x00}})},
      // 16-bit symbols with equal low bytes are different symbols.
      {"w16_equal_low_bytes", w16, Cat({Literal(w16, 40), Copies(w16, 1, 0x0141), Copies(w16, 1, 0x0241), Copies(w16, 1, 0x0341),
                                        Copies(w16, 1, 0x0441), Copies(w16, 1, 0x0541), Literal(w16, 20)}),
       Cat({Literal(w16, 40), Copies(w16, 1, 0x0141), Copies(w16, 1, 0x0241), Copies(w16, 1, 0x0341), Copies(w16, 1, 0x0441),
            Copies(w16, 1, 0x0541), Literal(w16, 20)})},
      // Symbols that are the escape in some bytes only are plain values,
      // and so are runs of three of them.
      {"w16_half_escapes_stay_literal", w16, Cat({Literal(w16, 40), Copies(w16, 3, 0x00AA), Copies(w16, 3, 0xAA00)}),
       Cat({Literal(w16, 40), Copies(w16, 3, 0x00AA), Copies(w16, 3, 0xAA00)})},
      {"w32_three_quarter_escape", w32, Cat({Literal(w32, 30), Copies(w32, 3, 0xAAAAAA00), Copies(w32, 2, 0x00AAAAAA)}),
       Cat({Literal(w32, 30), Copies(w32, 3, 0xAAAAAA00), Copies(w32, 2, 0x00AAAAAA)})},
      {"w64_half_escape_run_of_4", w64, Cat({Literal(w64, 20), Copies(w64, 4, 0xAAAAAAAA00000001ull), Literal(w64, 9)}),
       Cat({Literal(w64, 20), Rec(w64, 3, 0xAAAAAAAA00000001ull), Literal(w64, 9)})},
      // 64-bit symbols that agree in one 32-bit half only are different.
      {"w64_equal_low_halves", w64,
       Cat({Literal(w64, 20), Copies(w64, 2, 0x0000000100000005ull), Copies(w64, 2, 0x0000000200000005ull),
            Literal(w64, 9)}),
       Cat({Literal(w64, 20), Copies(w64, 2, 0x0000000100000005ull), Copies(w64, 2, 0x0000000200000005ull),
            Literal(w64, 9)})},
  };
  cases.insert(cases.end(), limits.begin(), limits.end());
  return cases;
}

TEST_P(KernelEncodeTest, WritesTheHandWrittenStreams) {
  const std::vector<StreamCase> cases = AllStreamCases();
  GuardedEncoder enc(300000);
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(enc.Encode(Encoder(c.width), c.width, c.in), c.stream);
  }
}

// A run that reaches the input's end less than one 128-byte comparison chunk
// after it starts, yet covers a whole block: the block walk measures it from
// the block on and the end cuts the measuring short, so the vector encoders
// finish it vector by vector, then symbol by symbol. (With 64-byte blocks the
// walk stops 128 bytes before the end and the runs it measures always have a
// chunk to go; the 32-byte blocks of SSE2 and of 32-bit hosts meet this.)
// Every prefix length puts the run's start at each offset of a block; the
// tail, of escape bytes, follows the run unchanged.
TEST_P(KernelEncodeTest, RunCutByTheEndInsideItsLastChunk) {
  GuardedEncoder enc(1024);
  for (SymbolWidth w : kWidths) {
    const std::size_t b = Width(w);
    for (std::size_t prefix = 0; prefix <= 2 * kBlock / b; ++prefix) {
      for (std::size_t run = 4; run * b < 128; ++run) {
        for (std::uint64_t v : {kV, kEscape}) {
          for (std::size_t tail : {std::size_t{0}, b - 1}) {
            SCOPED_TRACE(::testing::Message() << "width " << 8 * b << ", " << prefix << " literals, run of " << run
                                              << (v == kEscape ? " escapes" : "") << ", tail " << tail);
            const Bytes pre = Literal(w, prefix);
            const Bytes in = Cat({pre, Copies(w, run, v), Bytes(tail, 0xAA)});
            EXPECT_EQ(enc.Encode(Encoder(w), w, in), Cat({pre, Rec(w, run - 1, v), Bytes(tail, 0xAA)}));
          }
        }
      }
    }
  }
}

// --- Sweeps against the generic encoder ----------------------------------------

// The comparisons say nothing about the generic set itself, which the
// hand-written streams check; they run for the other sets.
class KernelLikeGenericTest : public KernelEncodeTest {};
// A build for a processor with no vector sets has none to compare.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KernelLikeGenericTest);

std::vector<const KernelSet*> FastKernels() {
  std::vector<const KernelSet*> sets;
  for (const KernelSet* k : AllKernels()) {
    if (k != &GenericKernels()) sets.push_back(k);
  }
  return sets;
}

TEST_P(KernelLikeGenericTest, EscapeAtEveryOffsetOfTwoBlocks) {
  GuardedEncoder enc(4096);
  for (SymbolWidth w : kWidths) {
    const std::size_t b = Width(w);
    const std::size_t span = 2 * kBlock / b + 4;
    for (std::size_t at = 0; at < span; ++at) {
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{3}, span, 3 * span}) {
        for (std::size_t tail = 0; tail < b; ++tail) {
          SCOPED_TRACE(::testing::Message() << "width " << 8 * b << ", escape at " << at << ", then " << after
                                            << " symbols, tail " << tail);
          const Bytes in = Cat({Literal(w, at), Copies(w, 1, kEscape), Literal(w, after, at + 1), Bytes(tail, 0x3C)});
          ExpectLikeGeneric(enc, w, in);
        }
      }
    }
  }
}

TEST_P(KernelLikeGenericTest, RunsOfEveryLengthAtEveryOffset) {
  GuardedEncoder enc(8192);
  const std::size_t lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 34, 35, 63, 64, 65, 66, 127, 128, 129, 130,
                                 255, 256, 257, 258, 259, 260, 511, 512, 513, 767, 768, 769};
  for (SymbolWidth w : kWidths) {
    const std::size_t b = Width(w);
    for (std::size_t start = 0; start < 2 * kBlock / b + 4; ++start) {
      for (std::size_t run : lengths) {
        for (std::uint64_t v : {kV, kEscape}) {
          // Followed by literals, by the end of the input, by the end with a
          // tail of escape bytes, and by more literals than one record covers.
          for (int ending = 0; ending < 4; ++ending) {
            SCOPED_TRACE(::testing::Message() << "width " << 8 * b << ", run of " << run << " at " << start
                                              << (v == kEscape ? " of escapes" : "") << ", ending " << ending);
            const Bytes in = Cat({Literal(w, start), Copies(w, run, v), ending == 0 ? Literal(w, 45, start + 3) : Bytes{},
                                  ending == 2 ? Bytes(b == 1 ? 1 : b - 1, 0xAA) : Bytes{},
                                  ending == 3 ? Literal(w, 300, start + 5) : Bytes{}});
            ExpectLikeGeneric(enc, w, in);
          }
        }
      }
    }
  }
}

TEST_P(KernelLikeGenericTest, EveryPatternOfEightOverThreeSymbolsAtEveryOffset) {
  // All 3^8 strings of a run value, another value and the escape, placed at
  // every offset of a block, once inside literals and once at the end.
  GuardedEncoder enc(4096);
  for (SymbolWidth w : kWidths) {
    const std::size_t b = Width(w);
    const std::uint64_t alphabet[] = {kV, kU, kEscape};
    for (std::size_t at = 0; at <= kBlock / b; ++at) {
      const Bytes before = Literal(w, at);
      const Bytes after = Literal(w, 2 * kBlock / b + 3, 11);
      for (std::uint32_t code = 0; code < 6561; ++code) {
        Bytes pattern;
        for (std::uint32_t c = code, k = 0; k < 8; ++k, c /= 3) AppendSym(pattern, Width(w), alphabet[c % 3]);
        SCOPED_TRACE(::testing::Message() << "width " << 8 * b << ", pattern " << code << " at " << at);
        ExpectLikeGeneric(enc, w, Cat({before, pattern, after}));
        ExpectLikeGeneric(enc, w, Cat({before, after, pattern}));
      }
    }
  }
}

TEST_P(KernelLikeGenericTest, AlternatingEscapesFillTheWholeBound) {
  // E x E ... E writes 2L + B - T bytes, the most any input can; the
  // destination has no byte to spare before the slack and the guard.
  GuardedEncoder enc(4096);
  for (SymbolWidth w : kWidths) {
    const std::size_t b = Width(w);
    for (std::size_t symbols = 1; symbols < 400 / b; symbols += 2) {
      for (std::size_t tail = 0; tail < b; ++tail) {
        Bytes in;
        for (std::size_t s = 0; s < symbols; ++s) AppendSym(in, Width(w), s % 2 == 0 ? kEscape : kV);
        in.insert(in.end(), tail, 0xAA);
        SCOPED_TRACE(::testing::Message() << "width " << 8 * b << ", " << symbols << " symbols, tail " << tail);
        ExpectLikeGeneric(enc, w, in);
        EXPECT_EQ(enc.Encode(Encoder(w), w, in).size(), EncodedBound(w, in.size()));
      }
    }
  }
}

// Inputs built from runs over a small alphabet. Symbols wider than a byte
// include near-escapes (one byte off) and byte rotations of one another, so
// that comparing bytes, halves or shifted lanes instead of whole symbols
// gives a different stream.
// A draw in [0, n).
std::size_t Below(std::mt19937_64& rng, std::size_t n) { return static_cast<std::size_t>(rng() % n); }

Bytes RandomRuns(std::mt19937_64& rng, SymbolWidth w, std::size_t length, int shape) {
  const std::size_t b = Width(w);
  std::vector<std::uint64_t> alphabet = {kEscape, 0, kV};
  alphabet.push_back(kEscape ^ 0xFF);                      // escape but for the low byte
  alphabet.push_back(kEscape ^ (0xFFull << (8 * (b - 1))));  // ... the high byte
  alphabet.push_back(0x0807060504030201ull);
  alphabet.push_back(0x0102030405060708ull >> (8 * (8 - b)));
  alphabet.push_back(0x0201080706050403ull);
  const std::size_t kinds = 2 + Below(rng, alphabet.size());
  Bytes out;
  while (out.size() + b <= length) {
    std::uint64_t v = alphabet[Below(rng, kinds)];
    if (shape == 3 && Below(rng, 4) == 0) v = rng();  // noise
    std::size_t run = 1;
    switch (shape) {
      case 0: run = 1 + Below(rng, 8); break;
      case 1: run = 1 + Below(rng, 70); break;
      case 2: run = Below(rng, 3) == 0 ? 250 + Below(rng, 20) : 1 + Below(rng, 5); break;
      default: run = Below(rng, 2) == 0 ? 1 : 1 + Below(rng, 600); break;
    }
    for (std::size_t r = 0; r < run && out.size() + b <= length; ++r) AppendSym(out, Width(w), v);
  }
  while (out.size() < length) out.push_back(static_cast<std::uint8_t>(Below(rng, 3) == 0 ? 0xAA : rng()));
  return out;
}

TEST_P(KernelLikeGenericTest, EveryLengthUpTo200OverSmallAlphabets) {
  GuardedEncoder enc(256);
  for (SymbolWidth w : kWidths) {
    for (std::size_t length = 0; length <= 200; ++length) {
      for (std::uint64_t seed = 0; seed < 24; ++seed) {
        std::mt19937_64 rng(seed * 1000 + length);
        SCOPED_TRACE(::testing::Message() << "width " << 8 * Width(w) << ", length " << length << ", seed " << seed);
        ExpectLikeGeneric(enc, w, RandomRuns(rng, w, length, static_cast<int>(seed % 4)));
      }
    }
  }
}

TEST_P(KernelLikeGenericTest, SeededInputsOfManyLengths) {
  GuardedEncoder enc(1 << 18);
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    std::mt19937_64 rng(seed);
    const SymbolWidth w = kWidths[seed % 4];
    // Mostly a few KiB; now and then long enough for 16-bit runs to reach
    // the largest count.
    const std::size_t length = seed % 50 == 0 ? 131000 + Below(rng, 4000) : Below(rng, 6000);
    Bytes in = RandomRuns(rng, w, length, static_cast<int>(seed % 4));
    if (seed % 50 == 0) {
      const std::size_t at = (Below(rng, 64)) * Width(w);
      const std::size_t bytes = (65534 + Below(rng, 5)) * Width(w);
      for (std::size_t i = at; i < at + bytes && i < in.size(); ++i) in[i] = 0x11;
    }
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", width " << 8 * Width(w) << ", length " << length);
    ExpectLikeGeneric(enc, w, in);
  }
}

// Runs over many values with no escape among them, short and dense, or
// long spans broken now and then by a single differing symbol: the inputs on
// which the 8-bit kernels pack whole windows of runs and the 32-bit ones
// write a record at a time. The longest runs reach past a 16-byte window,
// a 64-byte block and a 128-byte chunk.
TEST_P(KernelLikeGenericTest, DenseRunsWithoutEscapes) {
  struct Shape {
    std::size_t longest;     // runs of 1 to this many symbols
    std::size_t noiseOneIn;  // a symbol in this many differs from its run (0: none)
  };
  const Shape shapes[] = {{3, 0}, {8, 0}, {20, 0}, {64, 32}, {40, 4}, {300, 0}};
  GuardedEncoder enc(1 << 14);
  for (SymbolWidth w : kWidths) {
    const std::size_t b = Width(w);
    const std::uint64_t mask = b == 8 ? ~0ull : (1ull << (8 * b)) - 1;
    const auto notEscape = [&](std::uint64_t v) { return (v & mask) == (kEscape & mask) ? v ^ 1 : v; };
    for (const Shape& shape : shapes) {
      for (std::uint64_t seed = 1; seed <= 30; ++seed) {
        std::mt19937_64 rng(seed * 7 + shape.longest);
        const std::size_t length = Below(rng, 1 << 14);
        Bytes in;
        while (in.size() + b <= length) {
          const std::uint64_t v = notEscape(rng());
          const std::size_t run = 1 + Below(rng, shape.longest);
          for (std::size_t r = 0; r < run && in.size() + b <= length; ++r) {
            const bool noise = shape.noiseOneIn != 0 && Below(rng, shape.noiseOneIn) == 0;
            AppendSym(in, Width(w), noise ? notEscape(v ^ 2) : v);
          }
        }
        while (in.size() < length) in.push_back(static_cast<std::uint8_t>(rng()));
        SCOPED_TRACE(::testing::Message() << "width " << 8 * b << ", runs up to " << shape.longest << ", noise 1 in "
                                          << shape.noiseOneIn << ", seed " << seed << ", length " << length);
        ExpectLikeGeneric(enc, w, in);
      }
    }
  }
}

// Uniform random bytes with escapes now and then: the 8-bit kernels write a
// block whose only stop is one escape between two other bytes as the block
// with the record put in, moved two on after it. Each seed also puts an
// escape pair, a run of four and escapes next to each other across a block
// edge at some offsets, which must go the general way; densities of escapes
// give blocks of none, one and several, and at one in eight or three mostly
// blocks written a group of eight bytes at a time. The source sits once
// before a guard and once after one.
TEST_P(KernelLikeGenericTest, SparseEscapesInRandomBytes) {
  const std::size_t oneIn[] = {256, 64, 16, 8, 3};
  GuardedEncoder after(1 << 13);
  GuardedEncoder before(1 << 13, GuardedBuffer::Guard::kBefore);
  for (std::size_t density : oneIn) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      std::mt19937_64 rng(seed * 31 + density);
      const std::size_t length = Below(rng, 1 << 13);
      Bytes in(length);
      for (std::uint8_t& c : in) {
        c = static_cast<std::uint8_t>(rng());
        if (c == 0xAA) c = 0x55;
        if (Below(rng, density) == 0) c = 0xAA;
      }
      const std::size_t placed = Below(rng, 5);
      const std::size_t at = kBlock * (1 + Below(rng, 4)) - 2 + Below(rng, 4);
      for (std::size_t k = 0; k < 4 && placed != 4 && at + k < length; ++k) {
        // 0: AA AA, 1: AA at the edge after AA, 2: four equal, 3: AA x AA.
        const std::uint8_t pattern[4][4] = {{0xAA, 0xAA, 0x31, 0x32}, {0x31, 0xAA, 0xAA, 0x32},
                                            {0x77, 0x77, 0x77, 0x77}, {0xAA, 0x31, 0xAA, 0x32}};
        in[at + k] = pattern[placed][k];
      }
      SCOPED_TRACE(::testing::Message() << "escape 1 in " << density << ", seed " << seed << ", length " << length
                                        << ", pattern " << placed << " at " << at);
      ExpectLikeGeneric(after, SymbolWidth::Bits8, in);
      ExpectLikeGeneric(before, SymbolWidth::Bits8, in);
    }
  }
}

// Bytes in which every third is a lone escape and the others are plain and
// unlike their neighbours: the 8-bit kernels write such blocks a group of
// eight bytes at a time from a table of shuffles. `salt` shifts the plain
// values and the escapes' phase.
Bytes EscapeDense(std::size_t n, std::size_t salt) {
  Bytes out(n);
  for (std::size_t j = 0; j < n; ++j) {
    out[j] = (j + salt) % 3 == 1 ? std::uint8_t{0xAA} : static_cast<std::uint8_t>(1 + (7 * (j + salt)) % 97);
  }
  return out;
}

// Runs of one to eight equal bytes, without escapes, each value unlike its
// neighbours: the 8-bit kernels write such stretches as packed windows.
Bytes ShortRuns(std::size_t n, std::size_t salt) {
  static constexpr std::size_t kLengths[] = {4, 1, 6, 2, 5, 3, 8, 7, 1, 4};
  Bytes out;
  for (std::size_t r = salt; out.size() < n; ++r) {
    const auto value = static_cast<std::uint8_t>(1 + (13 * r) % 97);
    for (std::size_t k = 0; k < kLengths[r % 10] && out.size() < n; ++k) out.push_back(value);
  }
  return out;
}

// One feature put at every offset of two blocks into escape-dense bytes and
// into short runs, so that it meets every place in a group of eight, in a
// packed window, at a block's edge and at the input's end: escape runs of
// one to nine (pairs and runs inside a group, across a group's edge and
// across a block's), plain runs of exactly two to five (three stays literal,
// four is the shortest record) and of 16 and 17 (a window with no run end),
// an escape pair next to a run of four, and a lone escape between two plain
// pairs. After the feature come none to three blocks of the same bytes.
TEST_P(KernelLikeGenericTest, FeaturesInEscapeDenseBytesAndShortRuns) {
  struct Feature {
    const char* name;
    Bytes bytes;
  };
  const std::uint8_t v = 0xC3;
  const std::uint8_t u = 0x5A;
  std::vector<Feature> features = {
      {"AA AA 4x", {0xAA, 0xAA, v, v, v, v}},
      {"4x AA AA", {v, v, v, v, 0xAA, 0xAA}},
      {"xx AA yy", {v, v, 0xAA, u, u}},
      {"3x 3y", {v, v, v, u, u, u}},
  };
  for (std::size_t run = 1; run <= 9; ++run) features.push_back({"escape run", Bytes(run, 0xAA)});
  for (std::size_t run : {2u, 3u, 4u, 5u, 16u, 17u}) features.push_back({"plain run", Bytes(run, v)});
  struct Background {
    const char* name;
    Bytes (*make)(std::size_t, std::size_t);
  };
  const Background backgrounds[] = {{"escape-dense", EscapeDense}, {"short runs", ShortRuns}};
  GuardedEncoder enc(1024);
  const SymbolWidth w = SymbolWidth::Bits8;
  for (const Background& b : backgrounds) {
    for (const Feature& f : features) {
      for (std::size_t at = 0; at < 2 * kBlock + 8; ++at) {
        for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{kBlock - 3},
                                  std::size_t{2 * kBlock + 5}, std::size_t{3 * kBlock}}) {
          for (std::size_t salt = 0; salt < 3; ++salt) {
            SCOPED_TRACE(::testing::Message() << f.name << " of " << f.bytes.size() << " at " << at << " in "
                                              << b.name << ", then " << after << " bytes, salt " << salt);
            ExpectLikeGeneric(enc, w, Cat({b.make(at, salt), f.bytes, b.make(after, salt + at + 1)}));
          }
        }
      }
    }
  }
}

TEST_P(KernelLikeGenericTest, NothingBeforeTheSourceIsRead) {
  // The source begins right after a guard page, and so does the destination.
  GuardedEncoder enc(8192, GuardedBuffer::Guard::kBefore);
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    std::mt19937_64 rng(seed);
    const SymbolWidth w = kWidths[seed % 4];
    const Bytes in = RandomRuns(rng, w, Below(rng, 8192), static_cast<int>(seed % 4));
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", width " << 8 * Width(w));
    ExpectLikeGeneric(enc, w, in);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelEncodeTest, ::testing::ValuesIn(AllKernels()),
                         test::KernelSetName());
INSTANTIATE_TEST_SUITE_P(Kernels, KernelLikeGenericTest, ::testing::ValuesIn(FastKernels()),
                         test::KernelSetName());

}  // namespace
}  // namespace ostrel
