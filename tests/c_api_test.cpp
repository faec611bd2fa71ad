// The C interface: hand-written streams for each width through ostrel_encode
// and ostrel_decode in destinations of exactly the room the sizing functions
// give (ending at an unmapped page), the sizing rule and its saturation, and
// the refusal of widths other than 8, 16, 32 and 64.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "ostrel.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ostrel::test::GuardedBuffer;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Times(int n, const Bytes& symbol) {
  Bytes out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), symbol.begin(), symbol.end());
  return out;
}

struct StreamCase {
  const char* name;
  unsigned widthBits;
  Bytes original;
  Bytes stream;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// Each input is chosen so that encoding it with any other width gives a
// different stream: a call routed to the wrong kernel fails the case.
const StreamCase kStreams[] = {
    {"empty", 8, {}, {}},
    // 8-bit: five 0x41 are one record, the 0xAA a record of one, 0x42 literal.
    {"bits8", 8, {0x41, 0x41, 0x41, 0x41, 0x41, 0xAA, 0x42}, {0xAA, 0x04, 0x41, 0xAA, 0x00, 0xAA, 0x42}},
    // 16-bit: four symbols 0x4241, then a lone 8-bit escape byte as the tail.
    {"bits16", 16, Cat({Times(4, {0x41, 0x42}), {0xAA}}), {0xAA, 0xAA, 0x03, 0x00, 0x41, 0x42, 0xAA}},
    // 32-bit: the 16 bytes 0x01 are four equal 32-bit symbols; tail 0x02 0x03.
    {"bits32", 32, Cat({Times(16, {0x01}), {0x02, 0x03}}),
     {0xAA, 0xAA, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01, 0x02, 0x03}},
    // 64-bit: one escape symbol becomes a record; then a plain symbol.
    {"bits64", 64, Cat({Times(8, {0xAA}), {1, 2, 3, 4, 5, 6, 7, 8}}),
     Cat({Times(8, {0xAA}), Times(8, {0x00}), Times(8, {0xAA}), {1, 2, 3, 4, 5, 6, 7, 8}})},
    {"bits64_shorter_than_a_symbol", 64, {0xAA, 0xAA, 0xAA}, {0xAA, 0xAA, 0xAA}},
};

class CStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(CStreamTest, EncodesIntoItsRoomAndDecodesBack) {
  const StreamCase& c = GetParam();
  GuardedBuffer src(c.original.size());
  if (!c.original.empty()) src.Fill(c.original.data(), c.original.size());
  GuardedBuffer packed(ostrel_encode_room(c.widthBits, c.original.size()));

  const std::size_t packedLength = ostrel_encode(c.widthBits, src.data(), src.size(), packed.data());
  ASSERT_EQ(Bytes(packed.data(), packed.data() + packedLength), c.stream);
  EXPECT_LE(packedLength, ostrel_encoded_bound(c.widthBits, c.original.size()));

  GuardedBuffer stream(packedLength);
  if (packedLength != 0) stream.Fill(packed.data(), packedLength);
  GuardedBuffer restored(ostrel_decode_room(c.original.size()));
  const std::size_t restoredLength = ostrel_decode(c.widthBits, stream.data(), packedLength, restored.data());
  EXPECT_EQ(Bytes(restored.data(), restored.data() + restoredLength), c.original);
}

INSTANTIATE_TEST_SUITE_P(Widths, CStreamTest, ::testing::ValuesIn(kStreams),
                         [](const auto& p) { return std::string(p.param.name); });

struct SizeCase {
  unsigned widthBits;
  std::size_t length;
  std::size_t bound;  // 2 * L + B - (L mod B), or L when L < B
};

TEST(CSizing, BoundAndRoomFollowTheRule) {
  const SizeCase kCases[] = {
      {8, 0, 0},    {8, 1, 3},     {8, 5, 11},    {16, 1, 1},   {16, 5, 11},
      {16, 6, 14},  {32, 3, 3},    {32, 8, 20},   {32, 9, 21},  {64, 7, 7},
      {64, 8, 24},  {64, 17, 41},  {64, 15, 31},
  };
  for (const SizeCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.widthBits << "-bit, " << c.length << " bytes");
    EXPECT_EQ(ostrel_encoded_bound(c.widthBits, c.length), c.bound);
    EXPECT_EQ(ostrel_encode_room(c.widthBits, c.length), c.bound + 64);
  }
  EXPECT_EQ(ostrel_decode_room(0), 64u);
  EXPECT_EQ(ostrel_decode_room(1000), 1064u);
}

// Sizes past size_t must not wrap around to a small number that an
// allocation would satisfy. L = SIZE_MAX / 2 gives exactly 2 * L + 1 ==
// SIZE_MAX for every width (its tail is B - 1 bytes), so the room saturates.
TEST(CSizing, SizesThatDoNotFitSaturate) {
  constexpr std::size_t kMax = SIZE_MAX;
  for (unsigned w : {8u, 16u, 32u, 64u}) {
    SCOPED_TRACE(w);
    EXPECT_EQ(ostrel_encoded_bound(w, kMax / 2), kMax);
    EXPECT_EQ(ostrel_encode_room(w, kMax / 2), kMax);
    EXPECT_EQ(ostrel_encode_room(w, kMax / 2 + 1), kMax);
    EXPECT_EQ(ostrel_encoded_bound(w, kMax), kMax);
    EXPECT_EQ(ostrel_encode_room(w, kMax), kMax);
  }
  EXPECT_EQ(ostrel_decode_room(kMax - 63), kMax);
  EXPECT_EQ(ostrel_decode_room(kMax - 64), kMax);
  EXPECT_EQ(ostrel_decode_room(kMax - 65), kMax - 1);
}

// A refused width returns 0 from every function and leaves the destination
// as it was, even when the source would make a valid stream.
TEST(CWidths, OtherWidthsAreRefused) {
  const Bytes input(64, 0x41);
  for (unsigned w : {0u, 1u, 4u, 7u, 9u, 12u, 24u, 63u, 65u, 128u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(w);
    EXPECT_EQ(ostrel_encoded_bound(w, input.size()), 0u);
    EXPECT_EQ(ostrel_encode_room(w, input.size()), 0u);
    Bytes dst(256, 0x5C);
    EXPECT_EQ(ostrel_encode(w, input.data(), input.size(), dst.data()), 0u);
    EXPECT_EQ(ostrel_decode(w, input.data(), input.size(), dst.data()), 0u);
    EXPECT_EQ(dst, Bytes(256, 0x5C));
  }
}

}  // namespace
