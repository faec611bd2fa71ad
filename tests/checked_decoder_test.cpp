// The checked decoder and the sizing pass: hand-written valid and faulty
// streams for every width, with the source and the destination against guard
// pages; escapes at every offset of the vector searches; agreement with the
// trusted generic decoder on encoded inputs and on arbitrary byte streams.
// Every case runs with each escape search the processor supports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <ostrel/ostrel_codec.h>

#include "dense_records.h"
#include "guarded_buffer.h"
#include "kernel_params.h"
#include "public_entry_points.h"
#include "kernel_table.h"
#include "runs_checked.h"
#include "stream_builder.h"

namespace ostrel {
namespace {

using test::Bytes;
using test::Cat;
using test::GuardedBuffer;
using test::Repeat;
using test::Sym;
using test::Times;

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

constexpr SymbolWidth k8 = SymbolWidth::Bits8;
constexpr SymbolWidth k16 = SymbolWidth::Bits16;
constexpr SymbolWidth k32 = SymbolWidth::Bits32;
constexpr SymbolWidth k64 = SymbolWidth::Bits64;
constexpr SymbolWidth kWidths[] = {k8, k16, k32, k64};

const Bytes kE16 = Repeat(2, 0xAA);
const Bytes kE32 = Repeat(4, 0xAA);
const Bytes kE64 = Repeat(8, 0xAA);
const Bytes kV32 = {0x78, 0x56, 0x34, 0x12};
const Bytes kV64 = {1, 2, 3, 4, 5, 6, 7, 8};

const char* FaultName(StreamFault f) {
  switch (f) {
    case StreamFault::kNone: return "none";
    case StreamFault::kTruncatedRecord: return "truncated record";
    case StreamFault::kExceedsRoom: return "exceeds room";
    case StreamFault::kCountOverflow: return "count overflow";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// Guarded calls: the stream ends (or begins) at an unmapped page, as does the
// destination, which holds exactly `room` bytes.

struct Outcome {
  CheckedDecode result;
  Bytes written;  // dst[0, written)
};

Outcome DecodeGuarded(const KernelSet& set, SymbolWidth w, const Bytes& stream, std::uint64_t room,
                      GuardedBuffer::Guard srcGuard, GuardedBuffer::Guard dstGuard) {
  GuardedBuffer src(stream.size(), srcGuard);
  if (!stream.empty()) src.Fill(stream.data(), stream.size());
  GuardedBuffer dst(static_cast<std::size_t>(room), dstGuard);
  Outcome o;
  o.result = set[w].decodeChecked(src.data(), stream.size(), dst.data(), room);
  const std::size_t n = static_cast<std::size_t>(std::min(o.result.written, room));
  o.written.assign(dst.data(), dst.data() + n);
  return o;
}

ExpandedSize SizeGuarded(const KernelSet& set, SymbolWidth w, const Bytes& stream,
                         GuardedBuffer::Guard srcGuard) {
  GuardedBuffer src(stream.size(), srcGuard);
  if (!stream.empty()) src.Fill(stream.data(), stream.size());
  return set[w].expandedLength(src.data(), stream.size());
}

constexpr GuardedBuffer::Guard kGuards[] = {GuardedBuffer::Guard::kAfter, GuardedBuffer::Guard::kBefore};

// Checks one checked call against what the case says, with every placement
// of the guard pages.
void ExpectDecode(const KernelSet& set, SymbolWidth w, const Bytes& stream, std::uint64_t room,
                  StreamFault fault, std::uint64_t faultOffset, const Bytes& written) {
  for (GuardedBuffer::Guard sg : kGuards) {
    for (GuardedBuffer::Guard dg : kGuards) {
      SCOPED_TRACE(testing::Message() << "room " << room << ", guards " << static_cast<int>(sg) << static_cast<int>(dg));
      const Outcome o = DecodeGuarded(set, w, stream, room, sg, dg);
      EXPECT_EQ(o.result.fault, fault) << FaultName(o.result.fault);
      EXPECT_EQ(o.result.faultOffset, faultOffset);
      EXPECT_EQ(o.result.written, written.size());
      EXPECT_TRUE(o.written == written) << "the bytes written differ";
    }
  }
}

void ExpectSize(const KernelSet& set, SymbolWidth w, const Bytes& stream, StreamFault fault,
                std::uint64_t length, std::uint64_t faultOffset) {
  for (GuardedBuffer::Guard sg : kGuards) {
    const ExpandedSize s = SizeGuarded(set, w, stream, sg);
    EXPECT_EQ(s.fault, fault) << FaultName(s.fault);
    EXPECT_EQ(s.length, length);
    EXPECT_EQ(s.faultOffset, faultOffset);
  }
}

class CheckedDecoder : public ::testing::TestWithParam<const KernelSet*> {
 protected:
  void SetUp() override {
    if (!GetParam()->supported()) GTEST_SKIP() << GetParam()->name << " is not supported here";
  }
  const KernelSet& set() const { return *GetParam(); }
};

// ---------------------------------------------------------------------------
// Valid streams, canonical or not. `lastItem` is the offset of the stream's
// last item (literal symbol, record or tail) and `beforeLast` the length of
// the expansion before it: a room one byte short must stop there.

struct ValidCase {
  const char* name;
  SymbolWidth width;
  Bytes stream;
  Bytes expansion;
  std::uint64_t lastItem;
  std::uint64_t beforeLast;
};

const ValidCase kValidCases[] = {
    {"empty8", k8, {}, {}, 0, 0},
    {"empty64", k64, {}, {}, 0, 0},
    {"literals", k8, {1, 2, 3}, {1, 2, 3}, 2, 2},
    {"record_of_one_plain_value", k8, {0xAA, 0x00, 0x41}, {0x41}, 0, 0},
    {"record_for_a_run_of_three", k8, {0xAA, 0x02, 0x41}, {0x41, 0x41, 0x41}, 0, 0},
    {"full_8_bit_count_is_256_copies", k8, {0xAA, 0xFF, 0x07}, Repeat(256, 0x07), 0, 0},
    {"two_records_for_one_run", k8, {0xAA, 0x01, 0x41, 0xAA, 0x00, 0x41}, {0x41, 0x41, 0x41}, 3, 2},
    {"literals_where_a_record_fits", k8, Repeat(5, 0x41), Repeat(5, 0x41), 4, 4},
    {"record_of_the_escape", k8, {0xAA, 0x01, 0xAA}, {0xAA, 0xAA}, 0, 0},
    {"record_ends_the_stream", k8, {0x01, 0xAA, 0x00, 0x41}, {0x01, 0x41}, 1, 1},
    {"tail_only", k16, {0x5A}, {0x5A}, 0, 0},
    {"literal_then_tail", k16, {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}, 2, 2},
    {"full_16_bit_count_is_65536_copies", k16, Cat({kE16, {0xFF, 0xFF}, {0x34, 0x12}}), Times(65536, {0x34, 0x12}),
     0, 0},
    {"record_then_tail", k16, Cat({kE16, {0x02, 0x00}, {0x01, 0x02}, {0x09}}),
     {0x01, 0x02, 0x01, 0x02, 0x01, 0x02, 0x09}, 6, 6},
    // The bytes 0xAA 0xAA straddle two symbols: no escape.
    {"escape_bytes_across_symbols16", k16, {0x00, 0xAA, 0xAA, 0x00}, {0x00, 0xAA, 0xAA, 0x00}, 2, 2},
    {"half_escape_is_literal16", k16, {0xAA, 0x00}, {0xAA, 0x00}, 0, 0},
    {"record_of_two32", k32, Cat({kE32, Sym(4, 1), kV32}), Cat({kV32, kV32}), 0, 0},
    {"escape_bytes_across_symbols32", k32, {0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0x00, 0x00},
     {0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0x00, 0x00}, 4, 4},
    {"tail_of_three32", k32, {1, 2, 3, 4, 0xAA, 0xBB, 0xCC}, {1, 2, 3, 4, 0xAA, 0xBB, 0xCC}, 4, 4},
    {"count_with_high_byte32", k32, Cat({kE32, {0x01, 0x01, 0x00, 0x00}, kV32}), Times(258, kV32), 0, 0},
    {"shorter_than_a_symbol64", k64, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, 0, 0},
    {"lone_escape_record64", k64, Cat({kE64, Sym(8, 0), kE64}), kE64, 0, 0},
    {"upper_half_escape_is_literal64", k64, {1, 2, 3, 4, 0xAA, 0xAA, 0xAA, 0xAA},
     {1, 2, 3, 4, 0xAA, 0xAA, 0xAA, 0xAA}, 0, 0},
    // Escape halves in two neighbouring symbols: the 32-bit compare sees an
    // escape word at offset 4 and 8, but no whole symbol is the escape.
    {"escape_halves_across_symbols64", k64, Cat({{0, 0, 0, 0}, kE64, {0, 0, 0, 0}}),
     Cat({{0, 0, 0, 0}, kE64, {0, 0, 0, 0}}), 8, 8},
    {"record_then_tail_of_seven64", k64, Cat({kE64, Sym(8, 1), kV64, {9, 9, 9, 9, 9, 9, 9}}),
     Cat({kV64, kV64, {9, 9, 9, 9, 9, 9, 9}}), 24, 16},
};

void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.name; }

class ValidStreams : public ::testing::TestWithParam<std::tuple<const KernelSet*, ValidCase>> {
 protected:
  void SetUp() override {
    if (!std::get<0>(GetParam())->supported()) GTEST_SKIP();
  }
};

TEST_P(ValidStreams, ExactRoomGivesTheExpansion) {
  const auto& [set, c] = GetParam();
  ExpectDecode(*set, c.width, c.stream, c.expansion.size(), StreamFault::kNone, c.stream.size(), c.expansion);
}

// With room to spare the fixed-size moves of the fast path are taken.
TEST_P(ValidStreams, SpareRoomGivesTheSameResult) {
  const auto& [set, c] = GetParam();
  ExpectDecode(*set, c.width, c.stream, c.expansion.size() + 100, StreamFault::kNone, c.stream.size(),
               c.expansion);
}

TEST_P(ValidStreams, SizingPassGivesTheExactLength) {
  const auto& [set, c] = GetParam();
  ExpectSize(*set, c.width, c.stream, StreamFault::kNone, c.expansion.size(), c.stream.size());
}

// The cases that expand to something, which a room can fall short of.
using ExpandingStreams = ValidStreams;

std::vector<ValidCase> ExpandingCases() {
  std::vector<ValidCase> cases;
  for (const ValidCase& c : kValidCases) {
    if (!c.expansion.empty()) cases.push_back(c);
  }
  return cases;
}

TEST_P(ExpandingStreams, RoomOneShortStopsBeforeTheLastItem) {
  const auto& [set, c] = GetParam();
  const Bytes before(c.expansion.begin(), c.expansion.begin() + static_cast<std::ptrdiff_t>(c.beforeLast));
  ExpectDecode(*set, c.width, c.stream, c.expansion.size() - 1, StreamFault::kExceedsRoom, c.lastItem, before);
}

std::string SetName(const KernelSet* s) { return s->name; }

std::string ValidParamName(const ::testing::TestParamInfo<std::tuple<const KernelSet*, ValidCase>>& tc) {
  return SetName(std::get<0>(tc.param)) + "_" + std::get<1>(tc.param).name;
}

INSTANTIATE_TEST_SUITE_P(Table, ValidStreams,
                         ::testing::Combine(::testing::ValuesIn(AllKernels()), ::testing::ValuesIn(kValidCases)),
                         ValidParamName);
INSTANTIATE_TEST_SUITE_P(Table, ExpandingStreams,
                         ::testing::Combine(::testing::ValuesIn(AllKernels()), ::testing::ValuesIn(ExpandingCases())),
                         ValidParamName);

// ---------------------------------------------------------------------------
// Faulty streams, and rooms too small. `written` is the expansion of the items
// before the faulting one.

constexpr std::uint64_t kAmple = 1 << 16;

struct FaultCase {
  const char* name;
  SymbolWidth width;
  Bytes stream;
  std::uint64_t room;
  StreamFault fault;
  std::uint64_t faultOffset;
  Bytes written;
};

constexpr StreamFault kTruncated = StreamFault::kTruncatedRecord;
constexpr StreamFault kOverflow = StreamFault::kCountOverflow;
constexpr StreamFault kRoom = StreamFault::kExceedsRoom;

const FaultCase kMalformedCases[] = {
    {"only_an_escape", k8, {0xAA}, kAmple, kTruncated, 0, {}},
    {"record_in_last_symbol", k8, {0x01, 0xAA}, kAmple, kTruncated, 1, {0x01}},
    {"record_in_second_last_symbol", k8, {0x01, 0xAA, 0x05}, kAmple, kTruncated, 1, {0x01}},
    {"cut_record_after_a_valid_one", k8, {0xAA, 0x01, 0x41, 0xAA, 0x00}, kAmple, kTruncated, 3, {0x41, 0x41}},
    {"record_in_last_symbol_before_tail16", k16, {0x01, 0x00, 0xAA, 0xAA, 0x07}, kAmple, kTruncated, 2,
     {0x01, 0x00}},
    {"record_in_second_last_symbol16", k16, Cat({kE16, {0x05, 0x00}, {0x09}}), kAmple, kTruncated, 0, {}},
    // Two symbols only: the missing value is the first fault.
    {"cut_record_with_all_ones_count32", k32, Cat({kE32, Sym(4, 0xFFFFFFFF)}), kAmple, kTruncated, 0, {}},
    {"record_in_last_symbol_before_tail32", k32, Cat({kV32, kE32, {5, 6}}), kAmple, kTruncated, 4, kV32},
    // 24 bytes that claim 2^64 symbols.
    {"count_all_ones64", k64, Cat({kE64, Sym(8, kMax64), kV64}), kAmple, kOverflow, 0, {}},
    {"record_in_second_last_symbol_before_tail64", k64, Cat({kE64, kV64, {1, 2, 3}}), kAmple, kTruncated, 0, {}},
    {"cut_record_after_records64", k64, Cat({kE64, Sym(8, 1), kV64, kE64}), kAmple, kTruncated, 24,
     Cat({kV64, kV64})},
};

// Well-formed items that do not fit the room given.
const FaultCase kRoomCases[] = {
    {"record_one_short_of_room", k8, {0xAA, 0x03, 0x41}, 3, kRoom, 0, {}},
    {"literal_one_short_of_room", k8, {1, 2, 3}, 2, kRoom, 2, {1, 2}},
    {"no_room_at_all", k8, {1}, 0, kRoom, 0, {}},
    // The record that does not fit comes before the cut one.
    {"first_fault_is_reported", k8, {0xAA, 0x09, 0x41, 0xAA}, 5, kRoom, 0, {}},
    {"tail_exceeds_room16", k16, {0x01, 0x00, 0x09}, 2, kRoom, 2, {0x01, 0x00}},
    {"room_not_a_whole_symbol16", k16, {1, 0, 2, 0, 3, 0}, 5, kRoom, 4, {1, 0, 2, 0}},
    {"largest_count_exceeds_room32", k32, Cat({kE32, Sym(4, 0xFFFFFFFE), kV32}), kAmple, kRoom, 0, {}},
    // A count of all ones is 2^32 copies, a valid record that no room here holds.
    {"count_all_ones_exceeds_room32", k32, Cat({kE32, Sym(4, 0xFFFFFFFF), kV32}), kAmple, kRoom, 0, {}},
    {"count_all_ones_after_literal32", k32, Cat({{1, 0, 0, 0}, kE32, Sym(4, 0xFFFFFFFF), kV32}), kAmple, kRoom, 4,
     {1, 0, 0, 0}},
    {"claims_two_to_64_minus_one_symbols", k64, Cat({kE64, Sym(8, kMax64 - 1), kV64}), kAmple, kRoom, 0, {}},
    {"tail_exceeds_room64", k64, Cat({kV64, {1, 2, 3}}), 10, kRoom, 8, kV64},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

using FaultParam = std::tuple<const KernelSet*, FaultCase>;

class MalformedStreams : public ::testing::TestWithParam<FaultParam> {
 protected:
  void SetUp() override {
    if (!std::get<0>(GetParam())->supported()) GTEST_SKIP();
  }
};
using TooSmallRooms = MalformedStreams;

TEST_P(MalformedStreams, FirstFaultIsReportedWithTheBytesBeforeIt) {
  const auto& [set, c] = GetParam();
  ExpectDecode(*set, c.width, c.stream, c.room, c.fault, c.faultOffset, c.written);
}

TEST_P(MalformedStreams, SizingPassFindsTheSameFault) {
  const auto& [set, c] = GetParam();
  ExpectSize(*set, c.width, c.stream, c.fault, c.written.size(), c.faultOffset);
}

TEST_P(TooSmallRooms, DecoderStopsAtTheItemThatDoesNotFit) {
  const auto& [set, c] = GetParam();
  ExpectDecode(*set, c.width, c.stream, c.room, c.fault, c.faultOffset, c.written);
}

std::string FaultParamName(const ::testing::TestParamInfo<FaultParam>& tc) {
  return SetName(std::get<0>(tc.param)) + "_" + std::get<1>(tc.param).name;
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedStreams,
                         ::testing::Combine(::testing::ValuesIn(AllKernels()),
                                            ::testing::ValuesIn(kMalformedCases)),
                         FaultParamName);
INSTANTIATE_TEST_SUITE_P(Table, TooSmallRooms,
                         ::testing::Combine(::testing::ValuesIn(AllKernels()), ::testing::ValuesIn(kRoomCases)),
                         FaultParamName);

// ---------------------------------------------------------------------------
// Expansions too long to store: the sizing pass counts them exactly, or
// reports that they do not fit 64 bits.

struct SizeCase {
  const char* name;
  SymbolWidth width;
  Bytes stream;
  StreamFault fault;
  std::uint64_t length;
  std::uint64_t faultOffset;
};

constexpr std::uint64_t kTwo61 = std::uint64_t{1} << 61;

const SizeCase kSizeCases[] = {
    {"two_full_16_bit_records", k16, Cat({kE16, {0xFF, 0xFF}, {1, 2}, kE16, {0xFF, 0xFF}, {3, 4}}),
     StreamFault::kNone, 262144, 12},
    {"largest_32_bit_count", k32, Cat({kE32, Sym(4, 0xFFFFFFFE), kV32}), StreamFault::kNone, 17179869180, 12},
    // The 32-bit count of all ones: 2^32 copies, 2^34 bytes, on every host.
    {"count_all_ones32_is_two_to_32_copies", k32, Cat({kE32, Sym(4, 0xFFFFFFFF), kV32}), StreamFault::kNone,
     std::uint64_t{1} << 34, 12},
    {"two_full_32_bit_counts_and_tail", k32, Cat({kE32, Sym(4, 0xFFFFFFFF), kV32, kE32, Sym(4, 0xFFFFFFFF), kV32, {1}}),
     StreamFault::kNone, (std::uint64_t{1} << 35) + 1, 25},
    {"two_largest_32_bit_counts_and_tail", k32,
     Cat({kE32, Sym(4, 0xFFFFFFFE), kV32, kE32, Sym(4, 0xFFFFFFFE), kV32, {1}}), StreamFault::kNone, 34359738361,
     25},
    // (2^61 - 1) symbols of 8 bytes and a tail of 7: exactly 2^64 - 1 bytes.
    {"expansion_of_two_to_64_minus_one", k64, Cat({kE64, Sym(8, kTwo61 - 2), kV64, {1, 2, 3, 4, 5, 6, 7}}),
     StreamFault::kNone, kMax64, 31},
    {"one_symbol_past_64_bits", k64, Cat({kE64, Sym(8, kTwo61 - 1), kV64}), kRoom, 0, 0},
    {"literal_past_64_bits", k64, Cat({kE64, Sym(8, kTwo61 - 2), kV64, kV64}), kRoom, kMax64 - 7, 24},
    // 2^64 - 16 bytes, then three literals of which one fits.
    {"literal_stretch_partly_fits", k64, Cat({kE64, Sym(8, kTwo61 - 3), kV64, kV64, kV64, kV64}), kRoom,
     kMax64 - 7, 32},
    {"record_past_64_bits", k64, Cat({kE64, Sym(8, kTwo61 - 2), kV64, kE64, Sym(8, 0), kV64}), kRoom, kMax64 - 7, 24},
    {"count_all_ones64", k64, Cat({kE64, Sym(8, kMax64), kV64}), kOverflow, 0, 0},
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class LongExpansions : public ::testing::TestWithParam<std::tuple<const KernelSet*, SizeCase>> {
 protected:
  void SetUp() override {
    if (!std::get<0>(GetParam())->supported()) GTEST_SKIP();
  }
};

TEST_P(LongExpansions, SizingPassCountsOrReportsOverflow) {
  const auto& [set, c] = GetParam();
  ExpectSize(*set, c.width, c.stream, c.fault, c.length, c.faultOffset);
}

TEST_P(LongExpansions, DecoderRefusesThemWithinASmallRoom) {
  const auto& [set, c] = GetParam();
  const StreamFault fault = c.fault == kOverflow ? kOverflow : kRoom;
  ExpectDecode(*set, c.width, c.stream, 4096, fault, 0, {});
}

INSTANTIATE_TEST_SUITE_P(Table, LongExpansions,
                         ::testing::Combine(::testing::ValuesIn(AllKernels()),
                                            ::testing::ValuesIn(kSizeCases)),
                         [](const auto& tc) {
                           return SetName(std::get<0>(tc.param)) + "_" + std::get<1>(tc.param).name;
                         });

// The full 32-bit count against a room exactly one byte short of its 2^34
// bytes: the record is refused whole, before any store, so a small buffer
// stands in for the room (a store would run into its guard page). On a
// 32-bit host the same room check refuses it. The 64-bit count of all ones
// stays a count that does not fit, whatever the room.
TEST_P(CheckedDecoder, FullCountsAgainstTheLargestRooms) {
  const Bytes full32 = Cat({kE32, Sym(4, 0xFFFFFFFF), kV32});
  const Bytes full64 = Cat({kE64, Sym(8, kMax64), kV64});
  struct Case {
    SymbolWidth width;
    const Bytes& stream;
    std::uint64_t room;
    StreamFault fault;
  };
  const Case cases[] = {
      {k32, full32, (std::uint64_t{1} << 34) - 1, kRoom},
      {k64, full64, kMax64, kOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << SymbolBytes(c.width) * 8 << ", room " << c.room);
    for (GuardedBuffer::Guard g : kGuards) {
      GuardedBuffer src(c.stream.size(), g);
      src.Fill(c.stream.data(), c.stream.size());
      GuardedBuffer dst(4096, g);
      std::memset(dst.data(), 0x5C, dst.size());
      const CheckedDecode r = set()[c.width].decodeChecked(src.data(), c.stream.size(), dst.data(), c.room);
      EXPECT_EQ(r.fault, c.fault) << FaultName(r.fault);
      EXPECT_EQ(r.written, 0u);
      EXPECT_EQ(r.faultOffset, 0u);
      EXPECT_TRUE(std::all_of(dst.data(), dst.data() + dst.size(), [](std::uint8_t b) { return b == 0x5C; }))
          << "the room was written";
    }
  }
  const ExpandedSize s = set()[k32].expandedLength(full32.data(), full32.size());
  EXPECT_EQ(s.fault, StreamFault::kNone) << FaultName(s.fault);
  EXPECT_EQ(s.length, std::uint64_t{1} << 34);
  EXPECT_EQ(s.faultOffset, full32.size());
}

// ---------------------------------------------------------------------------
// An escape at every position of a literal stretch, across the vector steps
// of the searches and the decoder's copy chunk, with escape bytes straddling
// symbols before it that must not be taken for an escape.

TEST_P(CheckedDecoder, EscapeAtEveryOffsetOfALiteralStretch) {
  std::vector<std::size_t> positions;
  for (std::size_t k = 0; k < 80; ++k) positions.push_back(k);
  for (SymbolWidth w : kWidths) {
    const std::size_t b = test::Width(w);
    const std::size_t chunk = checked::kStretchChunk / b;
    std::vector<std::size_t> at = positions;
    for (std::size_t k : {chunk - 1, chunk, chunk + 1, 2 * chunk + 3}) at.push_back(k);
    // A literal symbol whose upper half is the escape pattern, followed by
    // one whose lower half is: for 8-bit, plain 0x55 bytes.
    Bytes straddle = b == 1 ? Bytes{0x55} : Cat({Repeat(b / 2, 0x11), Repeat(b / 2, 0xAA)});
    Bytes straddleNext = b == 1 ? Bytes{0x55} : Cat({Repeat(b / 2, 0xAA), Repeat(b / 2, 0x22)});
    const Bytes escape = Repeat(b, 0xAA);
    const Bytes value = Repeat(b, 0x3C);
    for (std::size_t k : at) {
      SCOPED_TRACE(testing::Message() << "width " << b * 8 << ", escape after " << k << " literal symbols");
      Bytes literals;
      for (std::size_t i = 0; i < k; ++i) {
        const Bytes& s = i % 2 == 0 ? straddle : straddleNext;
        literals.insert(literals.end(), s.begin(), s.end());
      }
      const Bytes after = Times(5, straddle);
      const Bytes stream = Cat({literals, escape, Sym(b, 2), value, after});
      const Bytes expansion = Cat({literals, Times(3, value), after});
      ExpectDecode(set(), w, stream, expansion.size(), StreamFault::kNone, stream.size(), expansion);
      ExpectSize(set(), w, stream, StreamFault::kNone, expansion.size(), stream.size());
    }
  }
}

// ---------------------------------------------------------------------------
// Agreement with the trusted generic kernels.

// Symbols from a few values (the escape among them) in runs of skewed
// lengths, some past the 8-bit count limit, and a random tail.
Bytes ShapedInput(std::mt19937& rng, SymbolWidth w, std::size_t symbols) {
  const std::size_t b = test::Width(w);
  std::vector<Bytes> values = {Repeat(b, 0xAA), Repeat(b, 0x00), Sym(b, rng()), Sym(b, rng())};
  Bytes out;
  while (out.size() < symbols * b) {
    const Bytes& v = values[rng() % values.size()];
    const std::size_t run = rng() % 8 == 0 ? 1 + rng() % 600 : 1 + rng() % 5;
    for (std::size_t i = 0; i < run; ++i) out.insert(out.end(), v.begin(), v.end());
  }
  out.resize(symbols * b);
  for (std::size_t t = rng() % b; t > 0; --t) out.push_back(static_cast<std::uint8_t>(rng()));
  return out;
}

TEST_P(CheckedDecoder, ExpandsWhatTheEncoderWroteForSeededInputs) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    for (SymbolWidth w : kWidths) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", width " << test::Width(w) * 8);
      const Bytes original = ShapedInput(rng, w, rng() % 3000);
      Bytes stream(static_cast<std::size_t>(EncodeRoom(w, original.size())));
      stream.resize(GenericKernels()[w].encode(original.data(), stream.data(), original.size()));

      Bytes out(original.size());
      const CheckedDecode r = set()[w].decodeChecked(stream.data(), stream.size(), out.data(), out.size());
      EXPECT_EQ(r.fault, StreamFault::kNone) << FaultName(r.fault);
      EXPECT_EQ(r.written, original.size());
      EXPECT_TRUE(out == original);
      const ExpandedSize s = set()[w].expandedLength(stream.data(), stream.size());
      EXPECT_EQ(s.fault, StreamFault::kNone);
      EXPECT_EQ(s.length, original.size());
    }
  }
}

// Arbitrary streams rich in escapes and large counts: where the checked
// decoder accepts one, it writes what the trusted decoder writes; where it
// refuses one, it stops at the sizing pass's fault with the trusted prefix.
TEST_P(CheckedDecoder, AgreesWithTheTrustedDecoderOnArbitraryStreams) {
  constexpr std::uint8_t kAlphabet[] = {0xAA, 0xAA, 0xAA, 0x00, 0x01, 0x02, 0xFF, 0xFE, 0x7F};
  constexpr std::uint64_t kCap = 1 << 22;
  int accepted = 0;
  int refused = 0;
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    std::mt19937 rng(seed);
    const SymbolWidth w = kWidths[seed % 4];
    Bytes stream(rng() % 120);
    for (std::uint8_t& byte : stream) byte = kAlphabet[rng() % sizeof kAlphabet];
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", width " << test::Width(w) * 8);

    const ExpandedSize s = set()[w].expandedLength(stream.data(), stream.size());
    if (s.length > kCap) continue;
    Bytes out(static_cast<std::size_t>(s.length));
    const CheckedDecode r = set()[w].decodeChecked(stream.data(), stream.size(), out.data(), out.size());
    EXPECT_EQ(r.fault, s.fault);
    EXPECT_EQ(r.written, s.length);
    EXPECT_EQ(r.faultOffset, s.faultOffset);
    // The trusted decoder gets the part the checked one read, which is whole.
    const std::size_t readable = s.fault == StreamFault::kNone ? stream.size() : static_cast<std::size_t>(s.faultOffset);
    Bytes trusted(static_cast<std::size_t>(DecodeRoom(s.length)));
    const std::size_t n = GenericKernels()[w].decode(stream.data(), trusted.data(), readable);
    ASSERT_EQ(n, s.length);
    trusted.resize(n);
    EXPECT_TRUE(out == trusted);
    (s.fault == StreamFault::kNone ? accepted : refused) += 1;
  }
  // Both outcomes occur often, so neither branch above goes untested.
  EXPECT_GT(accepted, 300);
  EXPECT_GT(refused, 300);
}

INSTANTIATE_TEST_SUITE_P(Searches, CheckedDecoder, ::testing::ValuesIn(AllKernels()), test::KernelSetName());

// ---------------------------------------------------------------------------
// The vector sets first run the trusted decoders' window loop on a prefix of
// the stream, bounded by the room (decode_prefix.h), and leave the rest to
// the checked loop. On streams long enough for it, with items of every kind
// and counts past every limit, in rooms of every size, each set must stop
// where the scalar set stops, with the same fault, offset and bytes.

// The kernel sets that have prefix decoders; the scalar one is the reference
// they are held to.
std::vector<const KernelSet*> SetsWithPrefix() {
  std::vector<const KernelSet*> sets;
  for (const KernelSet* k : AllKernels()) {
    if (k->widths[0].decodePrefix != nullptr) sets.push_back(k);
  }
  return sets;
}

using PrefixDecoder = CheckedDecoder;

// Random items: literal stretches (escape bytes across symbols among them)
// and records with small counts, counts around the windows' inline limit,
// full counts followed by more records of the same value, and now and then
// a count far past any room (which wraps around if scaled in 32 bits).
// Sometimes cut short, or ended by a tail.
// A random number below n.
std::size_t Below(std::mt19937_64& rng, std::size_t n) { return static_cast<std::size_t>(rng() % n); }

Bytes ArbitraryStream(std::mt19937_64& rng, SymbolWidth w, std::size_t items) {
  const std::size_t b = test::Width(w);
  const std::uint64_t full = b == 8 ? kMax64 : (std::uint64_t{1} << (8 * b)) - 1;
  const std::uint64_t inlineLimit = 256 / b;
  const Bytes escape = Repeat(b, 0xAA);
  Bytes out;
  Bytes value = Sym(b, rng());
  for (std::size_t i = 0; i < items; ++i) {
    if (rng() % 2 == 0) {
      for (std::size_t n = Below(rng, 48); n > 0; --n) {
        Bytes sym = Sym(b, rng() % 4 == 0 ? 0xAAAAAAAAAAAAAAAAull ^ (rng() % 3) : rng());
        if (sym == escape) sym[b - 1] = 0;
        out.insert(out.end(), sym.begin(), sym.end());
      }
      continue;
    }
    std::uint64_t count = rng() % 20;
    switch (rng() % 16) {
      case 0: case 1: case 2: count = inlineLimit - 2 + rng() % 5; break;
      case 3: count = rng() % 1000 & full; break;
      case 4: count = full; break;
      case 5:
        if (rng() % 50 == 0) {
          const std::uint64_t huge[] = {full, full - 1, std::uint64_t{1} << 30, (std::uint64_t{1} << 30) - 1,
                                        std::uint64_t{1} << 61, std::uint64_t{1} << 62};
          count = huge[rng() % 6] & full;
        }
        break;
      default: break;
    }
    if (rng() % 3 == 0) value = rng() % 4 == 0 ? escape : Sym(b, rng());
    const Bytes record = Cat({escape, Sym(b, count), value});
    for (std::size_t k = count == full ? 1 + Below(rng, 3) : 1; k > 0; --k) {
      out.insert(out.end(), record.begin(), record.end());
    }
  }
  switch (rng() % 4) {
    case 0: out.resize(out.size() - std::min(out.size(), Below(rng, 3 * b))); break;
    case 1:
      for (std::size_t t = Below(rng, b); t > 0; --t) out.push_back(static_cast<std::uint8_t>(rng()));
      break;
    default: break;
  }
  return out;
}

// Decodes with `set` (source and room against guard pages) and with the
// scalar set, and expects the same outcome and bytes.
void ExpectAsScalar(const KernelSet& set, SymbolWidth w, const Bytes& stream, std::uint64_t room,
                    GuardedBuffer::Guard dstGuard) {
  SCOPED_TRACE(testing::Message() << "room " << room << ", stream " << stream.size() << " bytes");
  Bytes want(static_cast<std::size_t>(room));
  const CheckedDecode r = GenericKernels()[w].decodeChecked(stream.data(), stream.size(), want.data(), room);
  GuardedBuffer src(stream.size(), GuardedBuffer::Guard::kAfter);
  if (!stream.empty()) src.Fill(stream.data(), stream.size());
  GuardedBuffer dst(static_cast<std::size_t>(room), dstGuard);
  const CheckedDecode got = set[w].decodeChecked(src.data(), stream.size(), dst.data(), room);
  EXPECT_EQ(got.fault, r.fault) << FaultName(got.fault) << " against " << FaultName(r.fault);
  EXPECT_EQ(got.written, r.written);
  EXPECT_EQ(got.faultOffset, r.faultOffset);
  const std::size_t n = static_cast<std::size_t>(std::min({got.written, r.written, room}));
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(n), dst.data()))
      << "the bytes written differ";
}

TEST_P(PrefixDecoder, StopsAsTheScalarSetOnLongArbitraryStreams) {
  constexpr std::uint64_t kCap = std::uint64_t{1} << 22;
  for (std::uint32_t seed = 1; seed <= 240; ++seed) {
    std::mt19937_64 rng(seed);
    const SymbolWidth w = kWidths[seed % 4];
    const Bytes stream = ArbitraryStream(rng, w, 20 + Below(rng, 1500));
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", width " << test::Width(w) * 8);
    const ExpandedSize s = GenericKernels()[w].expandedLength(stream.data(), stream.size());
    const std::uint64_t whole = std::min(s.length, kCap);
    std::vector<std::uint64_t> rooms = {whole, whole / 2, whole - std::min<std::uint64_t>(whole, 1 + rng() % 9000),
                                        rng() % (whole + 1)};
    if (s.length <= kCap) rooms.push_back(s.length + 1 + rng() % 100);
    if (s.length >= 1) rooms.push_back(whole - 1);
    const auto guard = seed % 2 == 0 ? GuardedBuffer::Guard::kAfter : GuardedBuffer::Guard::kBefore;
    for (std::uint64_t room : rooms) ExpectAsScalar(set(), w, stream, room, guard);
  }
}

// Literal symbols of random values, never the escape.
Bytes LiteralSymbols(std::mt19937_64& rng, std::size_t b, std::size_t bytes) {
  Bytes out(bytes);
  for (std::size_t i = 0; i < bytes; i += b) {
    Bytes sym = Sym(b, rng());
    if (sym == Repeat(b, 0xAA)) sym[0] = 0;
    std::copy(sym.begin(), sym.end(), out.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return out;
}

// Past 4 MiB of output the windows go through a stage when the stream so far
// was literal, or nearly so, or (variant 3) when long runs gave a third of
// it: rooms that end inside that part, inside and just past long runs in it,
// and destinations on and off the vector grid.
TEST_P(PrefixDecoder, StopsAsTheScalarSetInStagedExpansions) {
  constexpr std::size_t kLong = (std::size_t{5} << 20) + 96;
  std::mt19937_64 rng(99);
  for (SymbolWidth w : kWidths) {
    const std::size_t b = test::Width(w);
    const Bytes escape = Repeat(b, 0xAA);
    for (int variant = 0; variant < 4; ++variant) {
      SCOPED_TRACE(testing::Message() << "width " << b * 8 << ", variant " << variant);
      Bytes stream;
      if (variant == 0) {
        stream = LiteralSymbols(rng, b, kLong);
      } else if (variant == 3) {
        // Runs of 300 bytes to 6 KiB (8-bit ones as full counts and the
        // rest) between literal stretches of up to 40 symbols.
        std::size_t expanded = 0;
        while (expanded < kLong) {
          const Bytes part = LiteralSymbols(rng, b, b * (1 + Below(rng, 40)));
          stream.insert(stream.end(), part.begin(), part.end());
          const std::size_t copies = (300 + Below(rng, 6000)) / b;
          const Bytes value = rng() % 5 == 0 ? escape : Sym(b, rng() | 1);
          for (std::size_t left = copies; left != 0;) {
            const std::size_t take = b == 1 ? std::min<std::size_t>(left, 256) : left;
            const Bytes rec = Cat({escape, Sym(b, take - 1), value});
            stream.insert(stream.end(), rec.begin(), rec.end());
            left -= take;
          }
          expanded += part.size() + copies * b;
        }
      } else {
        // Short records every few KiB (nearly literal), and for variant 2 a
        // run of full counts past 4.5 MiB.
        while (stream.size() < kLong) {
          const Bytes part = LiteralSymbols(rng, b, b * (1000 + Below(rng, 2000)));
          stream.insert(stream.end(), part.begin(), part.end());
          const Bytes rec = Cat({escape, Sym(b, 3 + rng() % 4), rng() % 5 == 0 ? escape : Sym(b, rng())});
          stream.insert(stream.end(), rec.begin(), rec.end());
          if (variant == 2 && stream.size() > (std::size_t{9} << 19) && stream.size() < (std::size_t{9} << 19) + 8192) {
            const std::uint64_t count = b <= 2 ? (std::uint64_t{1} << (8 * b)) - 1 : 100000;
            const Bytes full = Cat({escape, Sym(b, count), Sym(b, 7)});
            for (int k = 0; k < 3; ++k) stream.insert(stream.end(), full.begin(), full.end());
          }
        }
      }
      stream.push_back(0x42);  // a tail, or at 8 bits one more literal
      const ExpandedSize s = GenericKernels()[w].expandedLength(stream.data(), stream.size());
      ASSERT_EQ(s.fault, StreamFault::kNone);
      for (std::uint64_t room : {s.length, s.length - 1, s.length - 3000, s.length - 700001,
                                 s.length - 1 - rng() % 6000}) {
        for (auto guard : kGuards) ExpectAsScalar(set(), w, stream, room, guard);
      }
    }
  }
}

// Streams dense in 8-bit records (lone escape bytes, or short runs), with
// each item of the table set in, in rooms that end anywhere inside them:
// inside a block of the AVX2 set's record-list or address-list loop, at a
// long run, in a chain of close records. Also cut short inside a record.
TEST_P(PrefixDecoder, StopsAsTheScalarSetInsideDenseRecords) {
  std::size_t variant = 0;
  for (const test::DenseBackground& background : test::kDenseBackgrounds) {
    for (const test::DenseItem& item : test::DenseItems()) {
      SCOPED_TRACE(testing::Message() << background.name << ", item " << item.name);
      const Bytes original = background.make(item, variant % 64, 20000, 400);
      Bytes stream(static_cast<std::size_t>(EncodeRoom(k8, original.size())));
      stream.resize(GenericKernels()[k8].encode(original.data(), stream.data(), original.size()));
      if (variant % 3 == 2) stream.resize(stream.size() - 1 - variant % 2);
      const ExpandedSize s = GenericKernels()[k8].expandedLength(stream.data(), stream.size());
      const std::uint64_t whole = s.fault == StreamFault::kNone ? s.length : original.size();
      for (std::uint64_t room = 5000 + 37 * variant; room < whole; room += 613) {
        ExpectAsScalar(set(), k8, stream, room, kGuards[room % 2]);
      }
      for (std::uint64_t room : {whole - 1, whole, whole + 100}) {
        ExpectAsScalar(set(), k8, stream, room, kGuards[0]);
      }
      ++variant;
    }
  }
}

// 8-bit windows whose only records are one or two AA 00 AA take a copy of
// the stream two bytes on per record. Streams of literal bytes with such
// records at every window offset, one or two to a window, and now and then
// one the copy must leave to the other paths (a count of 1, a count of 0 of
// another value), in rooms of every size over a stretch of windows, so that
// the room ends inside, right at and right after copied windows.
TEST_P(PrefixDecoder, StopsAsTheScalarSetAroundLoneEscapeWindows) {
  std::mt19937_64 rng(17);
  Bytes stream;
  while (stream.size() < 30000) {
    Bytes part = LiteralSymbols(rng, 1, 1 + Below(rng, 90));
    stream.insert(stream.end(), part.begin(), part.end());
    const std::uint64_t pick = rng() % 16;
    const Bytes rec = Cat({Repeat(1, 0xAA), Sym(1, pick == 0 ? 1 : 0), Sym(1, pick == 1 ? 5 : 0xAA)});
    stream.insert(stream.end(), rec.begin(), rec.end());
  }
  const ExpandedSize s = GenericKernels()[k8].expandedLength(stream.data(), stream.size());
  ASSERT_EQ(s.fault, StreamFault::kNone);
  for (std::uint64_t room = 9000; room < 9200; ++room) ExpectAsScalar(set(), k8, stream, room, kGuards[room % 2]);
  for (std::uint64_t room : {s.length - 1, s.length}) ExpectAsScalar(set(), k8, stream, room, kGuards[0]);
}

// Escape-heavy byte data, all its records runs of one to three escape bytes
// (the AVX2 set packs such windows), in rooms of every size over a stretch of
// windows, so that the room ends inside a window of them, right at one, and
// inside a run that a record in a window's last two bytes leaves to the next;
// then the same stream with a record of another value in it every 997 bytes,
// which ends the packing, and with a longer run of the escape byte there
// (4 to 255 bytes), which the packing stores between the bytes it keeps.
TEST_P(PrefixDecoder, StopsAsTheScalarSetInsideEscapeByteRuns) {
  const Bytes dense = test::EscapeByteStream(3, 30000);
  Bytes mixed;
  Bytes longer;
  for (std::size_t at = 0; at < dense.size(); at += 997) {
    const std::size_t end = std::min(dense.size(), at + 997);
    for (Bytes* stream : {&mixed, &longer}) {
      stream->insert(stream->end(), dense.begin() + static_cast<std::ptrdiff_t>(at),
                     dense.begin() + static_cast<std::ptrdiff_t>(end));
    }
    const Bytes rec = Cat({Repeat(1, 0xAA), Sym(1, at % 3), Sym(1, 0x41)});
    mixed.insert(mixed.end(), rec.begin(), rec.end());
    const Bytes run = Cat({Repeat(1, 0xAA), Sym(1, 3 + at % 252), Repeat(1, 0xAA)});
    longer.insert(longer.end(), run.begin(), run.end());
  }
  for (const Bytes* stream : {&dense, static_cast<const Bytes*>(&mixed), static_cast<const Bytes*>(&longer)}) {
    const ExpandedSize s = GenericKernels()[k8].expandedLength(stream->data(), stream->size());
    ASSERT_EQ(s.fault, StreamFault::kNone);
    for (std::uint64_t room = 9000; room < 9200; ++room) ExpectAsScalar(set(), k8, *stream, room, kGuards[room % 2]);
    for (std::uint64_t room : {s.length - 1, s.length}) ExpectAsScalar(set(), k8, *stream, room, kGuards[0]);
  }
}

// A long 8-bit run of full records, which the vector sets' prefix merges a
// block of records at a time, in rooms that end just before, at and after
// the end of a block and of a record inside it, and in the stream's end.
TEST_P(PrefixDecoder, StopsAsTheScalarSetInsideLongByteRuns) {
  std::mt19937_64 rng(17);
  const Bytes full = Cat({Repeat(1, 0xAA), Sym(1, 255), Sym(1, 0x3C)});
  const Bytes literal = LiteralSymbols(rng, 1, 3000);
  const Bytes stream = Cat({literal, Times(400, full), Cat({Repeat(1, 0xAA), Sym(1, 9), Sym(1, 0x3C)}), literal});
  const ExpandedSize s = GenericKernels()[k8].expandedLength(stream.data(), stream.size());
  ASSERT_EQ(s.fault, StreamFault::kNone);
  for (const std::uint64_t records : {8u, 9u, 40u, 41u, 73u, 399u, 400u}) {
    for (const std::int64_t off : {-257, -256, -255, -1, 0, 1, 255, 256}) {
      const auto room = static_cast<std::uint64_t>(static_cast<std::int64_t>(literal.size() + records * 256) + off);
      ExpectAsScalar(set(), k8, stream, room, kGuards[records % 2]);
    }
  }
  for (std::uint64_t room : {s.length - 1, s.length}) ExpectAsScalar(set(), k8, stream, room, kGuards[0]);
}

// The vector sets' prefix takes nearly all of a long stream, also through a
// long run merged from several records, and leaves only its end to the
// checked loop; a room that ends just past the long run is filled exactly.
TEST_P(PrefixDecoder, TakesAllButTheEnd) {
  std::mt19937_64 rng(5);
  for (SymbolWidth w : kWidths) {
    const std::size_t b = test::Width(w);
    SCOPED_TRACE(testing::Message() << "width " << b * 8);
    const PrefixDecodeFn prefix = set()[w].decodePrefix;
    const Bytes literal = LiteralSymbols(rng, b, 64 * 1024);
    // Longer than the room the windows keep in reserve: 30 full 8-bit
    // records, one full 16-bit record and one more, 2 x 5001 wider symbols.
    const std::uint64_t full = b <= 2 ? (std::uint64_t{1} << (8 * b)) - 1 : 5000;
    const Bytes record = Cat({Repeat(b, 0xAA), Sym(b, full), Sym(b, 9)});
    const Bytes run = Times(b == 1 ? 30 : 2, record);
    const Bytes stream = Cat({literal, run, literal});
    const std::uint64_t runEnd = literal.size() + (b == 1 ? 30 * 256 : 2 * (full + 1) * b);
    for (const std::uint64_t spare : std::initializer_list<std::uint64_t>{0, 8, 24, 56, 64, 72, 200}) {
      ExpectAsScalar(set(), w, stream, runEnd + spare, GuardedBuffer::Guard::kAfter);
    }
    const ExpandedSize s = GenericKernels()[w].expandedLength(stream.data(), stream.size());
    Bytes want(static_cast<std::size_t>(s.length));
    GenericKernels()[w].decodeChecked(stream.data(), stream.size(), want.data(), want.size());
    GuardedBuffer dst(static_cast<std::size_t>(s.length));
    const DecodedPrefix d = prefix(stream.data(), stream.size(), dst.data(), dst.size());
    EXPECT_GT(d.read, stream.size() - 8192);
    EXPECT_LE(d.read, stream.size());
    EXPECT_GT(d.written, want.size() - 8192);
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(d.written), dst.data()));
  }
}

// Records whose expansion in bytes wraps around 32 (or 64) bits, in the
// middle of a long stream: refused where they stand, on every host.
TEST_P(CheckedDecoder, RefusesRecordsWhoseLengthWrapsAround) {
  std::mt19937_64 rng(11);
  struct Wrap {
    SymbolWidth width;
    std::uint64_t count;
  };
  const Wrap kWraps[] = {{k32, (std::uint64_t{1} << 30) - 1}, {k32, std::uint64_t{1} << 30},
                         {k64, (std::uint64_t{1} << 61) - 1}, {k64, (std::uint64_t{1} << 62) + 1}};
  for (const Wrap& c : kWraps) {
    const std::size_t b = test::Width(c.width);
    SCOPED_TRACE(testing::Message() << "width " << b * 8 << ", count " << c.count);
    const Bytes literal = LiteralSymbols(rng, b, 4096);
    const Bytes stream = Cat({literal, Repeat(b, 0xAA), Sym(b, c.count), Sym(b, 3), literal});
    ExpectDecode(set(), c.width, stream, 1 << 20, StreamFault::kExceedsRoom, literal.size(), literal);
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, PrefixDecoder, ::testing::ValuesIn(SetsWithPrefix()), test::KernelSetName());

// ---------------------------------------------------------------------------
// The public entry points reach the decoder of their own width. The stream
// reads differently at each width.

const Bytes kWidthStream = Cat({Repeat(8, 0xAA), Sym(8, 3), Repeat(8, 0x07)});

struct EntryCase {
  SymbolWidth width;
  std::uint64_t length;
  Bytes expansion;  // empty when too long to hold here
};

// 8-bit: AA AA AA | AA AA AA | AA AA 03 are 171 x AA, 171 x AA, 171 x 03;
// then 7 zero bytes and 8 x 07 stay literal.
// 16-bit: AAAA AAAA AAAA is 0xAAAB x AAAA; AAAA 0003 0000 is 4 x 0000;
// then 0000 0000 and 4 x 0707 stay literal.
// 32-bit: AAAAAAAA AAAAAAAA 00000003 is 0xAAAAAAAB x 00000003; 12 bytes literal.
// 64-bit: one record of 4 x 0707070707070707.
const EntryCase kEntryCases[] = {
    {k8, 528,
     Cat({Repeat(342, 0xAA), Repeat(171, 0x03), Repeat(7, 0x00), Repeat(8, 0x07)})},
    {k16, 87402, Cat({Repeat(87382, 0xAA), Repeat(12, 0x00), Repeat(8, 0x07)})},
    {k32, 11453246136, {}},
    {k64, 32, Repeat(32, 0x07)},
};

TEST(CheckedDecoderEntryPoints, EachWidthReadsTheStreamItsOwnWay) {
  for (const EntryCase& c : kEntryCases) {
    SCOPED_TRACE(testing::Message() << "width " << test::Width(c.width) * 8);
    const Bytes& s = kWidthStream;
    const test::PublicEntryPoints& entry = test::EntryPointsOf(c.width);
    EXPECT_EQ(entry.expandedLength(s.data(), s.size()).length, c.length);
    EXPECT_EQ(ExpandedLength(c.width, s.data(), s.size()).length, c.length);
    const std::size_t room = c.expansion.empty() ? 1000 : c.expansion.size();
    Bytes a(room), b(room);
    const CheckedDecode ra = entry.decodeChecked(s.data(), s.size(), a.data(), room);
    const CheckedDecode rb = DecodeRunsChecked(c.width, s.data(), s.size(), b.data(), room);
    for (const CheckedDecode& r : {ra, rb}) {
      EXPECT_EQ(r.fault, c.expansion.empty() ? kRoom : StreamFault::kNone);
      EXPECT_EQ(r.written, c.expansion.size());
    }
    if (!c.expansion.empty()) {
      EXPECT_TRUE(a == c.expansion);
      EXPECT_TRUE(b == c.expansion);
    }
  }
}

}  // namespace
}  // namespace ostrel
