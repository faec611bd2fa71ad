// The C interface: hand-written streams for each width through ostrel_encode
// and ostrel_decode in destinations of exactly the room the sizing functions
// give (ending at an unmapped page), the sizing rule and its saturation, and
// the refusal of widths other than 8, 16, 32 and 64; the checked decoder and
// the sizing pass with their status codes, written lengths and offsets.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <ostrel/ostrel.h>

#include "guarded_buffer.h"
#include "sparse_buffer.h"
#include "stream_builder.h"

namespace {

using ostrel::test::Bytes;
using ostrel::test::Cat;
using ostrel::test::GuardedBuffer;
using ostrel::test::Times;

// Escape symbols of 32 and 64 bits.
const Bytes kE32 = {0xAA, 0xAA, 0xAA, 0xAA};
const Bytes kE64 = Times(8, {0xAA});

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

// The room of a length too long to be addressed saturates to SIZE_MAX, and
// ostrel_encode refuses such a length: it returns 0 and reads and writes
// nothing (the source and the destination here are far too small for it).
// On a 64-bit host these lengths are near 2^63, on a 32-bit one near 2^31.
TEST(CSizing, LengthsWhoseRoomCannotBeAddressedAreRefused) {
  constexpr std::size_t kMax = SIZE_MAX;
  for (unsigned w : {8u, 16u, 32u, 64u}) {
    SCOPED_TRACE(w);
    // The shortest length whose room is SIZE_MAX (the room grows with the length).
    std::size_t lo = 0;
    std::size_t hi = kMax;
    while (hi - lo > 1) {
      const std::size_t mid = lo + (hi - lo) / 2;
      (ostrel_encode_room(w, mid) == kMax ? hi : lo) = mid;
    }
    ASSERT_LT(ostrel_encode_room(w, lo), kMax);
    EXPECT_GT(lo, kMax / 2 - 64);
    for (std::size_t length : {hi, hi + 1, kMax / 2 + 1, kMax}) {
      SCOPED_TRACE(length);
      GuardedBuffer src(16);
      std::memset(src.data(), 0x41, src.size());
      GuardedBuffer dst(64);
      std::memset(dst.data(), 0x5C, dst.size());
      EXPECT_EQ(ostrel_encode(w, src.data(), length, dst.data()), 0u);
      EXPECT_EQ(Bytes(dst.data(), dst.data() + dst.size()), Bytes(64, 0x5C));
    }
  }
}

// Inputs of zero bytes past 2^32, read from zero pages into rooms of which
// only the written pages take memory: the encoder returns the stream's whole
// length at every width, the stream is the format's, and the sizing pass
// expands it to the input's length. 2^34 zero bytes at width 32 are the one
// record AAAAAAAA FFFFFFFF 00000000 (2^32 copies), which the checked decoder
// refuses against a room one byte short.
struct LargeCase {
  unsigned widthBits;
  std::uint64_t length;
  std::uint64_t streamLength;
  Bytes streamStart;
};

TEST(CLargeLengths, EncoderReturnsTrueLengthsPast32Bits) {
  if (sizeof(std::size_t) < 8) GTEST_SKIP() << "size_t has 32 bits here: no buffer reaches 2^32 bytes";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "28 GiB of zero pages take half a minute under a sanitizer; the release builds run this";
#endif
  constexpr std::uint64_t k32 = std::uint64_t{1} << 32;
  const Bytes full8 = {0xAA, 0xFF, 0x00};
  const Bytes full16 = {0xAA, 0xAA, 0xFF, 0xFF, 0x00, 0x00};
  const LargeCase cases[] = {
      // 2^24 + 1 records of 256 copies, one of 45.
      {8, k32 + 301, (k32 / 256 + 2) * 3, Cat({full8, full8})},
      // 32768 records of 65536 symbols, three literal symbols, a tail byte.
      {16, k32 + 7, 32768 * 6 + 7, Cat({full16, full16})},
      {32, 4 * k32, 12, Cat({kE32, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}})},
      {32, 4 * k32 + 22, 26,
       Cat({kE32, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}, kE32, {4, 0, 0, 0}, {0, 0, 0, 0}, {0, 0}})},
      // One record of 2^29 + 1 symbols and a tail byte.
      {64, k32 + 9, 25, Cat({kE64, {0, 0, 0, 0x20, 0, 0, 0, 0}, Times(8, {0x00}), {0x00}})},
  };
  for (const LargeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.widthBits << "-bit, " << c.length << " bytes");
    const auto length = static_cast<std::size_t>(c.length);
    const ostrel::test::SparseBuffer src(length);
    const ostrel::test::SparseBuffer dst(ostrel_encode_room(c.widthBits, length));
    ASSERT_NE(src.data(), nullptr) << "cannot map the input";
    ASSERT_NE(dst.data(), nullptr) << "cannot map the room";
    const std::size_t n = ostrel_encode(c.widthBits, src.data(), length, dst.data());
    ASSERT_EQ(n, c.streamLength);
    EXPECT_EQ(Bytes(dst.data(), dst.data() + c.streamStart.size()), c.streamStart);

    unsigned long long expanded = 0;
    std::size_t offset = 0;
    EXPECT_EQ(ostrel_expanded_length(c.widthBits, dst.data(), n, &expanded, &offset), OSTREL_OK);
    EXPECT_EQ(expanded, c.length);
    EXPECT_EQ(offset, n);
  }

  // The record of 2^32 copies against a room of 2^34 - 1 bytes (mapped, and
  // left unwritten).
  const Bytes record = cases[2].streamStart;
  const ostrel::test::SparseBuffer room(static_cast<std::size_t>(4 * k32 - 1));
  ASSERT_NE(room.data(), nullptr) << "cannot map the room";
  std::size_t written = 99;
  std::size_t offset = 99;
  EXPECT_EQ(ostrel_decode_checked(32, record.data(), record.size(), room.data(), room.size(), &written, &offset),
            OSTREL_EXCEEDS_ROOM);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(offset, 0u);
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

// Checked decoding through C: each stream is written by hand and decoded into
// a guarded destination of exactly `room` bytes (prefilled with 0x5C, which no
// expansion holds, so the bytes reported written must really be stored). The
// sizing pass must report the stream's own faults, length and offset. What the
// decoder may leave in the room past the written bytes is its own affair,
// tested with it.
struct CheckedCase {
  const char* name;
  unsigned widthBits;
  Bytes stream;
  std::size_t room;
  int status;
  Bytes expansion;  // the bytes stored (on a fault, before the faulting item)
  std::size_t faultOffset;
  // ostrel_expanded_length: unlimited room, so only the stream's own faults.
  int sizingStatus;
  unsigned long long expandedLength;
  std::size_t sizingOffset;
};

void PrintTo(const CheckedCase& c, std::ostream* os) { *os << c.name; }


const CheckedCase kChecked[] = {
    {"exact_room", 8, {0xAA, 0x03, 0x41, 0x42}, 5, OSTREL_OK, {0x41, 0x41, 0x41, 0x41, 0x42}, 4, OSTREL_OK, 5, 4},
    {"room_one_short", 8, {0xAA, 0x03, 0x41, 0x42}, 4, OSTREL_EXCEEDS_ROOM, {0x41, 0x41, 0x41, 0x41}, 3, OSTREL_OK, 5,
     4},
    // A record for a run of one is not what the encoder writes, but is valid.
    {"record_for_one_symbol", 8, {0xAA, 0x00, 0x41, 0x07}, 2, OSTREL_OK, {0x41, 0x07}, 4, OSTREL_OK, 2, 4},
    {"record_cut_after_escape", 8, {0x41, 0xAA, 0x03}, 16, OSTREL_TRUNCATED_RECORD, {0x41}, 1, OSTREL_TRUNCATED_RECORD,
     1, 1},
    {"sixteen_bit_literal_and_tail", 16, {0x01, 0x02, 0x7F}, 3, OSTREL_OK, {0x01, 0x02, 0x7F}, 3, OSTREL_OK, 3, 3},
    {"tail_does_not_fit", 16, {0x01, 0x02, 0x7F}, 2, OSTREL_EXCEEDS_ROOM, {0x01, 0x02}, 2, OSTREL_OK, 3, 3},
    // A 32-bit count of all ones is 2^32 copies: 2^34 bytes, more than the room.
    {"thirty_two_bit_full_count", 32, Cat({kE32, {0xFF, 0xFF, 0xFF, 0xFF}, {1, 2, 3, 4}}), 64, OSTREL_EXCEEDS_ROOM,
     {}, 0, OSTREL_OK, 1ull << 34, 12},
    // 2^64 copies: no 64-bit length holds them.
    {"sixty_four_bit_count_overflow", 64, Cat({kE64, Times(8, {0xFF}), {1, 2, 3, 4, 5, 6, 7, 8}}), 64,
     OSTREL_COUNT_OVERFLOW, {}, 0, OSTREL_COUNT_OVERFLOW, 0, 0},
    // (2^61 + 1) symbols of 8 bytes are 2^64 + 8 bytes: more than 64 bits hold.
    {"sixty_four_bit_expansion_past_64_bits", 64,
     Cat({kE64, {0, 0, 0, 0, 0, 0, 0, 0x20}, {1, 2, 3, 4, 5, 6, 7, 8}}), 64, OSTREL_EXCEEDS_ROOM, {}, 0,
     OSTREL_EXCEEDS_ROOM, 0, 0},
};

class CCheckedTest : public ::testing::TestWithParam<CheckedCase> {};

TEST_P(CCheckedTest, DecoderAndSizingPassReportTheStream) {
  const CheckedCase& c = GetParam();
  GuardedBuffer stream(c.stream.size());
  stream.Fill(c.stream.data(), c.stream.size());
  GuardedBuffer dst(c.room);
  std::memset(dst.data(), 0x5C, c.room);

  std::size_t written = 99;
  std::size_t offset = 99;
  EXPECT_EQ(ostrel_decode_checked(c.widthBits, stream.data(), stream.size(), dst.data(), c.room, &written, &offset),
            c.status);
  EXPECT_EQ(written, c.expansion.size());
  EXPECT_EQ(offset, c.faultOffset);
  EXPECT_EQ(Bytes(dst.data(), dst.data() + written), c.expansion);

  unsigned long long expanded = 99;
  std::size_t sizingOffset = 99;
  const int sizingStatus = ostrel_expanded_length(c.widthBits, stream.data(), stream.size(), &expanded, &sizingOffset);
  EXPECT_EQ(sizingStatus, c.sizingStatus);
  EXPECT_EQ(sizingOffset, c.sizingOffset);
  EXPECT_EQ(expanded, c.expandedLength);
}

INSTANTIATE_TEST_SUITE_P(Streams, CCheckedTest, ::testing::ValuesIn(kChecked),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CChecked, OutputPointersMayBeNullAndOtherWidthsAreRefused) {
  const Bytes stream = {0xAA, 0x03, 0x41};
  Bytes dst(8, 0x5C);
  EXPECT_EQ(ostrel_decode_checked(8, stream.data(), stream.size(), dst.data(), dst.size(), nullptr, nullptr), OSTREL_OK);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 4), Bytes(4, 0x41));
  EXPECT_EQ(ostrel_expanded_length(8, stream.data(), stream.size(), nullptr, nullptr), OSTREL_OK);

  for (unsigned w : {0u, 1u, 24u, 65u}) {
    SCOPED_TRACE(w);
    Bytes untouched(8, 0x5C);
    std::size_t written = 99;
    std::size_t offset = 99;
    unsigned long long expanded = 99;
    EXPECT_EQ(ostrel_decode_checked(w, stream.data(), stream.size(), untouched.data(), untouched.size(), &written,
                                    &offset),
              OSTREL_BAD_WIDTH);
    EXPECT_EQ(untouched, Bytes(8, 0x5C));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(ostrel_expanded_length(w, stream.data(), stream.size(), &expanded, &offset), OSTREL_BAD_WIDTH);
    EXPECT_EQ(expanded, 0u);
  }
}

}  // namespace
