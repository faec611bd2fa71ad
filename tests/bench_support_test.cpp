// The round-trip check that ostrel-bench and the benchmark suite run before
// timing anything: it must pass a correct kernel set and name the fault of a
// wrong one. Also the JSON string quoting of file names.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <ostrel/ostrel_codec.h>

#include "bench_support.h"
#include "runs_generic.h"
#include "kernel_table.h"

namespace ostrel::bench {
namespace {

using Sym = std::uint16_t;  // the faulty sets below are wrong at width 16

std::size_t GoodEncode(const std::uint8_t* s, std::uint8_t* d, std::size_t n) { return generic::EncodeRuns<Sym>(s, d, n); }
std::size_t GoodDecode(const std::uint8_t* s, std::uint8_t* d, std::size_t n) { return generic::DecodeRuns<Sym>(s, d, n); }

// Decodes correctly, then changes the byte at offset 100.
std::size_t FlipByteDecode(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
  const std::size_t out = generic::DecodeRuns<Sym>(s, d, n);
  d[100] ^= 0x01;
  return out;
}
// Decodes correctly but reports one byte fewer.
std::size_t ShortDecode(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
  return generic::DecodeRuns<Sym>(s, d, n) - 1;
}
// Reports one byte more than it wrote (a stale byte after the copy).
std::size_t LongDecode(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
  return generic::DecodeRuns<Sym>(s, d, n) + 1;
}
// Claims a stream longer than any input can give.
std::size_t OverBoundEncode(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
  generic::EncodeRuns<Sym>(s, d, n);
  return static_cast<std::size_t>(EncodedBound(SymbolWidth::Bits16, n)) + 1;
}
// Must never be reached once the encoder has failed.
std::size_t UnreachableDecode(const std::uint8_t*, std::uint8_t*, std::size_t) {
  ADD_FAILURE() << "decoded a stream longer than the bound";
  return 0;
}

// The generic set, but for its 16-bit encoder and decoder.
KernelSet Set(RunKernelFn encode16, RunKernelFn decode16) {
  KernelSet set = GenericKernels();
  set.name = "fake";
  set.widths[static_cast<std::size_t>(SymbolWidth::Bits16)].encode = encode16;
  set.widths[static_cast<std::size_t>(SymbolWidth::Bits16)].decode = decode16;
  return set;
}

struct CheckCase {
  const char* name;
  RunKernelFn encode16, decode16;
  bool ok, overBound;
  std::uint64_t decodedLength;
  std::string message;  // empty when ok
};

TEST(CheckRoundTrip, PassesTheReferenceAndNamesEachFault) {
  // 1001 bytes: runs, escape bytes, and a one-byte tail at width 16.
  std::vector<std::uint8_t> original;
  for (int i = 0; original.size() < 1001; ++i) {
    original.insert(original.end(), static_cast<std::size_t>(1 + i % 9), static_cast<std::uint8_t>(i % 3 == 0 ? 0xAA : i));
  }
  original.resize(1001);
  const std::size_t n = original.size();
  const std::vector<CheckCase> cases = {
      {"reference", GoodEncode, GoodDecode, true, false, n, ""},
      {"flipped_byte", GoodEncode, FlipByteDecode, false, false, n,
       "the decoded copy differs from the original at byte 100"},
      {"one_short", GoodEncode, ShortDecode, false, false, n - 1, "the decoded copy has 1000 bytes, the original 1001"},
      {"one_long", GoodEncode, LongDecode, false, false, n + 1, "the decoded copy has 1002 bytes, the original 1001"},
      {"over_bound", OverBoundEncode, UnreachableDecode, false, true, 0,
       "the encoder returned 2004 bytes, more than the bound for 1001 bytes"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    const KernelSet set = Set(c.encode16, c.decode16);
    std::vector<std::uint8_t> encoded(static_cast<std::size_t>(EncodeRoom(SymbolWidth::Bits16, n)));
    std::vector<std::uint8_t> decoded(static_cast<std::size_t>(DecodeRoom(n)));
    const RoundTrip r = CheckRoundTrip(set, SymbolWidth::Bits16, original.data(), n, encoded.data(), decoded.data());
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.overBound, c.overBound);
    EXPECT_EQ(r.decodedLength, c.decodedLength);
    if (!c.ok) {
      EXPECT_EQ(DescribeFailure(r, n), c.message);
    }
  }
}

TEST(CheckRoundTrip, UsesTheKernelOfTheRequestedWidth) {
  // A set whose 16-bit decoder is wrong passes at every other width.
  const KernelSet set = Set(GoodEncode, FlipByteDecode);
  std::vector<std::uint8_t> original(640);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i / 5);
  std::vector<std::uint8_t> encoded(static_cast<std::size_t>(EncodeRoom(SymbolWidth::Bits8, original.size())));
  std::vector<std::uint8_t> decoded(static_cast<std::size_t>(DecodeRoom(original.size())));
  for (const SymbolWidth w : {SymbolWidth::Bits8, SymbolWidth::Bits16, SymbolWidth::Bits32, SymbolWidth::Bits64}) {
    SCOPED_TRACE(WidthName(w));
    const RoundTrip r = CheckRoundTrip(set, w, original.data(), original.size(), encoded.data(), decoded.data());
    EXPECT_EQ(r.ok, w != SymbolWidth::Bits16);
  }
}

TEST(JsonString, QuotesAndEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"/tmp/a b.bin", R"("/tmp/a b.bin")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\data", R"("C:\\data")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // bytes from 0x80 pass through
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(JsonString(in), expected);
}

}  // namespace
}  // namespace ostrel::bench
