// The stream format through the public entry points: hand-written streams for
// each width at the edges of the format, round trips over seeded inputs, and
// the output bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <ostrel/ostrel_codec.h>

#include "public_entry_points.h"
#include "sparse_buffer.h"
#include "stream_builder.h"

namespace ostrel {
namespace {

using test::Bytes;

using test::Cat;
using test::EntryPointsOf;
using test::Repeat;

// Calls the public encoder or decoder for a width.
std::uint64_t Call(SymbolWidth w, bool encode, const std::uint8_t* s, std::uint8_t* d, std::uint32_t n) {
  return (encode ? EntryPointsOf(w).encode : EntryPointsOf(w).decode)(s, d, n);
}

// Both directions on an exactly sized copy of the input, with the room that
// the header promises is enough.
Bytes Encode(SymbolWidth w, const Bytes& in) {
  Bytes out(static_cast<std::size_t>(EncodeRoom(w, in.size())));
  out.resize(static_cast<std::size_t>(Call(w, true, in.data(), out.data(), static_cast<std::uint32_t>(in.size()))));
  return out;
}

Bytes Decode(SymbolWidth w, const Bytes& in, std::size_t expected) {
  Bytes out(static_cast<std::size_t>(DecodeRoom(expected)));
  out.resize(static_cast<std::size_t>(Call(w, false, in.data(), out.data(), static_cast<std::uint32_t>(in.size()))));
  return out;
}

constexpr SymbolWidth kWidths[] = {SymbolWidth::Bits8, SymbolWidth::Bits16, SymbolWidth::Bits32,
                                   SymbolWidth::Bits64};

const Bytes kE64 = Repeat(8, 0xAA);
const Bytes kV64 = {1, 2, 3, 4, 5, 6, 7, 8};
// A 64-bit value whose upper half alone is the escape pattern is a plain value.
const Bytes kHalfEscape64 = {1, 2, 3, 4, 0xAA, 0xAA, 0xAA, 0xAA};

struct FormatCase {
  const char* name;
  SymbolWidth width;
  Bytes original;
  Bytes stream;
};

const FormatCase kFormatCases[] = {
    {"empty8", SymbolWidth::Bits8, {}, {}},
    {"empty64", SymbolWidth::Bits64, {}, {}},
    {"three_equal_stay_literal", SymbolWidth::Bits8, {0x41, 0x41, 0x41, 0x42}, {0x41, 0x41, 0x41, 0x42}},
    {"four_equal_become_record", SymbolWidth::Bits8, {0x41, 0x41, 0x41, 0x41, 0x42}, {0xAA, 0x03, 0x41, 0x42}},
    {"last_run_is_a_record", SymbolWidth::Bits8, {0x42, 0x41, 0x41, 0x41, 0x41}, {0x42, 0xAA, 0x03, 0x41}},
    {"lone_escape", SymbolWidth::Bits8, {0xAA}, {0xAA, 0x00, 0xAA}},
    {"two_escapes", SymbolWidth::Bits8, {0xAA, 0xAA}, {0xAA, 0x01, 0xAA}},
    {"alternating_worst_case", SymbolWidth::Bits8, {0xAA, 0x01, 0xAA},
     {0xAA, 0x00, 0xAA, 0x01, 0xAA, 0x00, 0xAA}},
    {"run_of_256", SymbolWidth::Bits8, Repeat(256, 0x00), {0xAA, 0xFF, 0x00}},
    {"run_of_257", SymbolWidth::Bits8, Repeat(257, 0x41), {0xAA, 0xFF, 0x41, 0x41}},
    {"run_of_258", SymbolWidth::Bits8, Repeat(258, 0x00), {0xAA, 0xFF, 0x00, 0x00, 0x00}},
    {"run_of_259_and_260", SymbolWidth::Bits8, Cat({Repeat(259, 0x07), {0x08}, Repeat(260, 0x07)}),
     {0xAA, 0xFF, 0x07, 0x07, 0x07, 0x07, 0x08, 0xAA, 0xFF, 0x07, 0xAA, 0x03, 0x07}},
    {"run_of_512", SymbolWidth::Bits8, Repeat(512, 0x00), {0xAA, 0xFF, 0x00, 0xAA, 0xFF, 0x00}},
    {"escape_run_of_257", SymbolWidth::Bits8, Repeat(257, 0xAA), {0xAA, 0xFF, 0xAA, 0xAA, 0x00, 0xAA}},
    {"literal_pair_then_record", SymbolWidth::Bits8, {0x01, 0x01, 0x02, 0x02, 0x02, 0x02, 0x02},
     {0x01, 0x01, 0xAA, 0x04, 0x02}},
    {"sixteen_bit_tail", SymbolWidth::Bits16, {0x01, 0x00, 0x01, 0x00, 0x7F}, {0x01, 0x00, 0x01, 0x00, 0x7F}},
    {"sixteen_bit_record_and_tail", SymbolWidth::Bits16,
     {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x7F}, {0xAA, 0xAA, 0x03, 0x00, 0x41, 0x42, 0x7F}},
    {"sixteen_bit_half_escape_is_literal", SymbolWidth::Bits16, {0x41, 0xAA}, {0x41, 0xAA}},
    {"sixteen_bit_lone_escape", SymbolWidth::Bits16, {0xAA, 0xAA, 0x05},
     {0xAA, 0xAA, 0x00, 0x00, 0xAA, 0xAA, 0x05}},
    {"sixteen_bit_run_of_65537", SymbolWidth::Bits16, Repeat(2 * 65537, 0x00),
     {0xAA, 0xAA, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
    {"sixteen_bit_run_of_65539", SymbolWidth::Bits16, Repeat(2 * 65539, 0x11),
     {0xAA, 0xAA, 0xFF, 0xFF, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}},
    {"sixteen_bit_run_of_65540", SymbolWidth::Bits16, Repeat(2 * 65540, 0x11),
     {0xAA, 0xAA, 0xFF, 0xFF, 0x11, 0x11, 0xAA, 0xAA, 0x03, 0x00, 0x11, 0x11}},
    {"thirty_two_bit_tail_only_symbol", SymbolWidth::Bits32, {0x01, 0x00, 0x00, 0x00, 0x05, 0x06, 0x07},
     {0x01, 0x00, 0x00, 0x00, 0x05, 0x06, 0x07}},
    {"thirty_two_bit_bytes_equal_symbols_not", SymbolWidth::Bits32, Repeat(16, 0x33),
     {0xAA, 0xAA, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x33, 0x33, 0x33, 0x33}},
    {"sixty_four_bit_shorter_than_symbol", SymbolWidth::Bits64, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
    {"sixty_four_bit_record_and_tail", SymbolWidth::Bits64, Cat({kV64, kV64, kV64, kV64, {9, 10, 11}}),
     Cat({kE64, {3, 0, 0, 0, 0, 0, 0, 0}, kV64, {9, 10, 11}})},
    {"sixty_four_bit_half_escape_is_plain", SymbolWidth::Bits64, Cat({kHalfEscape64, kV64}),
     Cat({kHalfEscape64, kV64})},
    {"sixty_four_bit_escape_run_of_three", SymbolWidth::Bits64, Cat({kE64, kE64, kE64}),
     Cat({kE64, {2, 0, 0, 0, 0, 0, 0, 0}, kE64})},
    // 8-bit symbols of one 64-bit pattern: one byte differs, so no 8-byte run.
    {"eight_bit_view_of_repeating_word", SymbolWidth::Bits8, {1, 1, 1, 1, 1, 1, 1, 2},
     {0xAA, 0x06, 0x01, 0x02}},
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, EncoderWritesExactlyTheStream) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(Encode(c.width, c.original), c.stream);
}

TEST_P(FormatTest, DecoderGivesBackTheOriginal) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(Decode(c.width, c.stream, c.original.size()), c.original);
}

INSTANTIATE_TEST_SUITE_P(Streams, FormatTest, ::testing::ValuesIn(kFormatCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Streams the encoder would not write but that the format defines; the
// trusted decoder reads them by the same rules.
// Written original first, stream second, as in the table above.
const FormatCase kReadCases[] = {
    {"record_for_five_escapes", SymbolWidth::Bits8, Repeat(5, 0xAA), {0xAA, 0x04, 0xAA}},
    {"literal_then_record", SymbolWidth::Bits8, {0x41, 0x42, 0x42, 0x42, 0x43}, {0x41, 0xAA, 0x02, 0x42, 0x43}},
    {"record_of_one_plain_value", SymbolWidth::Bits8, {0x41}, {0xAA, 0x00, 0x41}},
    {"two_records_for_one_run", SymbolWidth::Bits8, Repeat(7, 0x41), {0xAA, 0x02, 0x41, 0xAA, 0x03, 0x41}},
    {"stream_shorter_than_symbol", SymbolWidth::Bits64, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
    {"count_low_byte_first", SymbolWidth::Bits64, Cat({kV64, kV64, kV64, kV64, kV64, kV64}),
     Cat({kE64, {5, 0, 0, 0, 0, 0, 0, 0}, kV64})},
    {"thirty_two_bit_count_spans_bytes", SymbolWidth::Bits32,
     [] {
       Bytes b;
       for (int i = 0; i < 257; ++i) b.insert(b.end(), {0x09, 0x08, 0x07, 0x06});
       return b;
     }(),
     {0xAA, 0xAA, 0xAA, 0xAA, 0x00, 0x01, 0x00, 0x00, 0x09, 0x08, 0x07, 0x06}},};

class ReadTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ReadTest, DecoderFollowsTheFormat) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(Decode(c.width, c.stream, c.original.size()), c.original);
}

INSTANTIATE_TEST_SUITE_P(Streams, ReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Inputs shaped like the data users compress: noise, short and long runs,
// escape-heavy bytes and pixel rows, with lengths that leave every tail.
Bytes MakeInput(std::uint32_t seed, std::size_t length, int kind) {
  std::mt19937 rng(seed);
  Bytes b(length);
  std::size_t i = 0;
  while (i < length) {
    const auto byte = static_cast<std::uint8_t>(rng());
    switch (kind) {
      case 0: b[i++] = byte; break;
      case 1: b[i++] = (rng() % 8 == 0) ? 0xAA : byte; break;
      case 2:
      case 3: {
        const std::size_t run = kind == 2 ? 1 + rng() % 8 : 1 + rng() % 700;
        const std::uint8_t v = (rng() % 5 == 0) ? 0xAA : static_cast<std::uint8_t>(byte % 4);
        for (std::size_t r = 0; r < run && i < length; ++r) b[i++] = v;
        break;
      }
      default: {
        // 4-byte pixels in flat spans; one pixel in 16 is noise.
        const std::uint32_t px = rng() % 3 == 0 ? 0xAAAAAAAAu : static_cast<std::uint32_t>(rng());
        const std::size_t span = 1 + rng() % 64;
        for (std::size_t r = 0; r < span && i < length; ++r) {
          const std::uint32_t p = rng() % 16 == 0 ? static_cast<std::uint32_t>(rng()) : px;
          for (int k = 0; k < 4 && i < length; ++k) b[i++] = static_cast<std::uint8_t>(p >> (8 * k));
        }
      }
    }
  }
  return b;
}

TEST(RoundTrip, EveryWidthGivesBackSeededInputs) {
  for (SymbolWidth w : kWidths) {
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
      const std::size_t length = (seed * 977u) % 5000 + seed % 9;
      const Bytes in = MakeInput(seed, length, static_cast<int>(seed % 5));
      SCOPED_TRACE(::testing::Message() << "width bytes " << SymbolBytes(w) << ", seed " << seed
                                        << ", length " << length);
      const Bytes stream = Encode(w, in);
      ASSERT_LE(stream.size(), EncodedBound(w, in.size()));
      ASSERT_EQ(stream.size() % SymbolBytes(w), in.size() % SymbolBytes(w));
      ASSERT_EQ(Decode(w, stream, in.size()), in);
    }
  }
}

TEST(RoundTrip, EveryShortInputOverASmallAlphabet) {
  // All inputs of up to 10 bytes over {0x00, 0xAA}, which covers every way
  // escapes, runs and tails meet at the smallest sizes.
  for (SymbolWidth w : kWidths) {
    for (std::size_t length = 0; length <= 10; ++length) {
      for (std::uint32_t bits = 0; bits < (1u << length); ++bits) {
        Bytes in;
        for (std::size_t i = 0; i < length; ++i) in.push_back((bits >> i) & 1 ? 0xAA : 0x00);
        const Bytes stream = Encode(w, in);
        ASSERT_LE(stream.size(), EncodedBound(w, length));
        ASSERT_EQ(Decode(w, stream, length), in) << "length " << length << " bits " << bits;
      }
    }
  }
}

TEST(OutputBound, AlternatingEscapesReachItExactly) {
  for (SymbolWidth w : kWidths) {
    const std::size_t b = static_cast<std::size_t>(SymbolBytes(w));
    for (std::size_t tail = 0; tail < b; ++tail) {
      // E x E x ... E, 7 whole symbols, then the tail.
      Bytes in;
      for (int s = 0; s < 7; ++s) in.insert(in.end(), b, s % 2 == 0 ? 0xAA : 0x01);
      in.insert(in.end(), tail, 0x5A);
      const Bytes stream = Encode(w, in);
      EXPECT_EQ(stream.size(), 2 * in.size() + b - tail) << "width bytes " << b << " tail " << tail;
      EXPECT_EQ(stream.size(), EncodedBound(w, in.size()));
      EXPECT_GT(stream.size(), 2 * in.size());
    }
  }
}

TEST(OutputBound, OtherInputsFitTwiceTheirLength) {
  // Starting or ending the alternation with the plain value keeps it in 2S.
  const Bytes endsPlain = {0xAA, 0x01, 0xAA, 0x01};
  const Bytes startsPlain = {0x01, 0xAA, 0x01, 0xAA};
  EXPECT_EQ(Encode(SymbolWidth::Bits8, endsPlain).size(), 8u);
  EXPECT_EQ(Encode(SymbolWidth::Bits8, startsPlain).size(), 8u);
  EXPECT_EQ(EncodedBound(SymbolWidth::Bits64, 5), 5u);
  EXPECT_EQ(EncodedBound(SymbolWidth::Bits64, 0), 0u);
  EXPECT_EQ(EncodedBound(SymbolWidth::Bits16, 3), 7u);
}

// ---------------------------------------------------------------------------
// The length limit of the 32-bit entry points.

// The stream the format defines for `length` zero bytes: full records of
// 2^(8B) symbols, the rest as one record (four or more) or literal, then the
// tail. Widths of 8 to 32 bits.
Bytes ZeroStream(SymbolWidth w, std::uint64_t length) {
  const std::size_t b = static_cast<std::size_t>(SymbolBytes(w));
  const std::uint64_t symbols = length / b;
  const std::uint64_t maxRun = std::uint64_t{1} << (8 * b);
  const auto record = [&](std::uint64_t copies) {
    Bytes r(b, 0xAA);
    for (std::size_t i = 0; i < b; ++i) r.push_back(static_cast<std::uint8_t>((copies - 1) >> (8 * i)));
    r.insert(r.end(), b, 0x00);
    return r;
  };
  // The full records, copied in doubling blocks (there are millions at 8 bits).
  const Bytes full = record(maxRun);
  const auto fullBytes = static_cast<std::size_t>(symbols / maxRun * full.size());
  Bytes out(fullBytes);
  if (fullBytes != 0) std::memcpy(out.data(), full.data(), full.size());
  for (std::size_t done = full.size(); done < fullBytes; done *= 2) {
    std::memcpy(out.data() + done, out.data(), std::min(done, fullBytes - done));
  }
  const std::uint64_t rest = symbols % maxRun;
  const Bytes last = rest >= 4 ? record(rest) : Bytes(static_cast<std::size_t>(rest * b), 0x00);
  out.insert(out.end(), last.begin(), last.end());
  out.insert(out.end(), static_cast<std::size_t>(length % b), 0x00);
  return out;
}

// The longest input the 32-bit encoders take, 2147483647 zero bytes, read
// from zero pages into a room that only the written pages occupy: each gives
// its stream, whose length the 32-bit result holds, and that stream expands
// to the input's length again.
TEST(LengthLimit, ThirtyTwoBitEncodersTakeTheirLongestInput) {
  if (sizeof(std::size_t) < 8) GTEST_SKIP() << "a 32-bit host cannot map the 4 GiB room of a 2 GiB input";
  const test::SparseBuffer src(kMaxEncodeLength32);
  ASSERT_NE(src.data(), nullptr) << "cannot map 2 GiB of zero pages";
  for (SymbolWidth w : {SymbolWidth::Bits8, SymbolWidth::Bits16, SymbolWidth::Bits32}) {
    SCOPED_TRACE(::testing::Message() << "width bytes " << SymbolBytes(w));
    const test::SparseBuffer dst(static_cast<std::size_t>(EncodeRoom(w, kMaxEncodeLength32)));
    ASSERT_NE(dst.data(), nullptr) << "cannot map the room";
    const std::uint64_t n = Call(w, true, src.data(), dst.data(), kMaxEncodeLength32);
    const Bytes want = ZeroStream(w, kMaxEncodeLength32);
    ASSERT_EQ(n, want.size());
    EXPECT_EQ(std::memcmp(dst.data(), want.data(), want.size()), 0);
    const ExpandedSize size = ExpandedLength(w, dst.data(), n);
    EXPECT_EQ(size.fault, StreamFault::kNone);
    EXPECT_EQ(size.length, kMaxEncodeLength32);
  }
}

// One byte more is outside the contract: a debug build stops at the
// assertion before reading any input.
TEST(LengthLimitDeathTest, DebugBuildAssertsTheLimit) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds do not check the limit";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::uint8_t src[1] = {0};
  std::uint8_t dst[128] = {};
  EXPECT_DEATH(EncodeRuns8(src, dst, kMaxEncodeLength32 + 1u), "EncodeRuns8 takes at most 2147483647 bytes");
  EXPECT_DEATH(EncodeRuns16(src, dst, kMaxEncodeLength32 + 1u), "EncodeRuns16 takes at most 2147483647 bytes");
  EXPECT_DEATH(EncodeRuns32(src, dst, 0xFFFFFFFFu), "EncodeRuns32 takes at most 2147483647 bytes");
#endif
}

}  // namespace
}  // namespace ostrel
