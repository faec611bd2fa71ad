// unostrel as a real process: expanding what ostrel stored, the width rule,
// and the message and status of every way a run can fail, with the input
// unchanged and no output left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "messages.h"
#include "process_runner.h"
#include "stream_builder.h"
#include "unostrel_messages.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace test;

const std::string kBanner = std::string(msg::kBanner1) + msg::kBanner2 + unmsg::kBanner3;

ProcessResult Unostrel(const std::vector<std::string>& args) { return RunProcess(UNOSTREL_PATH, args); }
ProcessResult Ostrel(const std::vector<std::string>& args) { return RunProcess(OSTREL_PATH, args); }

std::string Expected(std::initializer_list<std::string> lines) { return test::Concat(kBanner, lines); }

std::string S(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}
std::string Rep(std::size_t n, int byte) { return std::string(n, static_cast<char>(byte)); }

// Checks the output of a successful run: the banner, the progress text and
// the timed report, whose figure rates the expansion's length.
void ExpectSuccessReport(const std::string& out, const std::string& compressed, std::uint64_t streamLength,
                         std::uint64_t expandedLength) {
  const std::string progress =
      kBanner + Format(unmsg::kUncompressing, compressed.c_str(), static_cast<long long>(streamLength));
  ASSERT_EQ(out.substr(0, progress.size()), progress) << out;
  const std::regex report("\rUncompressed (.*) in (\\d+) ms \\((\\d+) MiB/s\\)\\.\n");
  std::smatch m;
  const std::string rest = out.substr(progress.size());
  ASSERT_TRUE(std::regex_match(rest, m, report)) << out;
  EXPECT_EQ(m[1], compressed);
  const std::uint64_t ms = std::stoull(m[2]);
  EXPECT_GE(ms, 1u);
  EXPECT_EQ(std::stoull(m[3]), expandedLength / ms / 1000);
}

std::string StructuredInput(std::uint32_t seed, std::size_t length) {
  return test::StructuredInput(seed, length, 300);
}

TEST(UnostrelUsage, FewerThanThreeArgumentsPrintTheUsage) {
  const std::string usage = Expected({unmsg::kUsage, unmsg::kExample});
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"8"}, {"8", "a"}}) {
    const ProcessResult r = Unostrel(args);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.status, ShellStatus(kUnExitUsage));
    EXPECT_EQ(r.err, "");
  }
}

// ostrel -> unostrel gives back the original for every width, also with
// tails and long runs past the 8- and 16-bit count limits.
TEST(UnostrelRoundTrip, ExpandsWhatOstrelStoredAtEveryWidth) {
  ScratchDir dir;
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"sample.tga", ReadFileBytes(OSTREL_SAMPLE)},
      {"structured", StructuredInput(7, 300007)},
      {"long_runs", Rep(262147, 0x41) + Rep(131075, 0xAA) + S({1, 2, 3})},
      {"one_byte", "\xAA"},
  };
  ASSERT_GT(inputs[0].second.size(), 0u);
  for (const auto& [name, bytes] : inputs) WriteFileBytes(dir / name, bytes);
  for (const char* w : {"8", "16", "32", "64"}) {
    for (const auto& [name, bytes] : inputs) {
      SCOPED_TRACE(name + " width " + w);
      const std::string c = dir / (name + ".ostrel");
      const std::string u = dir / (name + ".out");
      ASSERT_EQ(Ostrel({w, dir / name, c, dir / "scratch"}).status, 0);
      const std::string stream = ReadFileBytes(c);
      const ProcessResult r = Unostrel({w, c, u});
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.err, "");
      ExpectSuccessReport(r.out, c, stream.size(), bytes.size());
      EXPECT_TRUE(ReadFileBytes(u) == bytes);
      EXPECT_TRUE(ReadFileBytes(c) == stream);
    }
  }
}

struct WidthCase {
  const char* argument;
  std::string expansion;
};

// One stream, AA AA AA AA 01 00 00 00 41 42 43 44, read at each width:
//   8-bit:  AA AA AA = 171 x AA; AA 01 00 = 2 x 00; 00 00 41 42 43 44 literal.
//   16-bit: AAAA AAAA 0001 = 43691 x 0001; 0000 4241 4443 literal.
//   32-bit: AAAAAAAA 00000001 44434241 = 2 x 44434241.
//   64-bit: one literal symbol that is not the escape, and a 4-byte tail.
// Any argument but 8, 16 and 32 selects 64, as for ostrel.
const std::string kWidthStream = S({0xAA, 0xAA, 0xAA, 0xAA, 0x01, 0x00, 0x00, 0x00, 0x41, 0x42, 0x43, 0x44});

const WidthCase kWidthCases[] = {
    {"8", Rep(171, 0xAA) + Rep(4, 0x00) + "ABCD"},
    {"16", TimesOf(43691, S({0x01, 0x00})) + S({0, 0}) + "ABCD"},
    {"32", "ABCDABCD"},
    {"64", kWidthStream},
    {"x", kWidthStream},
    {"", kWidthStream},
    {"08", kWidthStream},
};

TEST(UnostrelWidth, ArgumentSelectsHowTheStreamIsRead) {
  ScratchDir dir;
  WriteFileBytes(dir / "c", kWidthStream);
  for (const WidthCase& c : kWidthCases) {
    SCOPED_TRACE(std::string("argument '") + c.argument + "'");
    const ProcessResult r = Unostrel({c.argument, dir / "c", dir / "u"});
    ASSERT_EQ(r.status, 0) << r.out;
    ExpectSuccessReport(r.out, dir / "c", kWidthStream.size(), c.expansion.size());
    EXPECT_TRUE(ReadFileBytes(dir / "u") == c.expansion);
  }
}

TEST(UnostrelRoundTrip, EmptyStreamGivesAnEmptyFile) {
  ScratchDir dir;
  WriteFileBytes(dir / "c", "");
  for (const char* w : {"8", "64"}) {
    WriteFileBytes(dir / "u", "old contents");
    const ProcessResult r = Unostrel({w, dir / "c", dir / "u"});
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectSuccessReport(r.out, dir / "c", 0, 0);
    EXPECT_TRUE(fs::exists(dir / "u"));
    EXPECT_EQ(fs::file_size(dir / "u"), 0u);
  }
}

// Failures: each prints the banner, what came before it and one message,
// exits with its status, leaves the stream as it was and writes no output.
class UnostrelFailure : public ::testing::Test {
 protected:
  std::string c() const { return dir_ / "c"; }
  std::string u() const { return dir_ / "u"; }
  void Store(const std::string& stream) {
    stream_ = stream;
    WriteFileBytes(c(), stream);
  }
  void ExpectNothingChanged() const {
    EXPECT_TRUE(ReadFileBytes(c()) == stream_);
    EXPECT_FALSE(fs::exists(u()));
  }

  ScratchDir dir_;
  std::string stream_;
};

TEST_F(UnostrelFailure, StreamThatCannotBeRead) {
  for (const std::string& bad : {dir_ / "missing", dir_.path().string(), std::string("/dev/null/x")}) {
    const ProcessResult r = Unostrel({"8", bad, u()});
    EXPECT_EQ(r.out, Expected({Format(unmsg::kCannotReadCompressed, bad.c_str())}));
    EXPECT_EQ(r.status, ShellStatus(kUnExitCannotReadCompressed));
    EXPECT_FALSE(fs::exists(u()));
  }
}

TEST_F(UnostrelFailure, StreamFileOverTheSizeLimitIsNotRead) {
  // Sparse files: no disk is spent on them.
  for (const std::uintmax_t size : {std::uintmax_t{4294967296u}, std::uintmax_t{6000000000u}}) {
    Store("");
    fs::resize_file(c(), size);
    const ProcessResult r = Unostrel({"64", c(), u()});
    EXPECT_EQ(r.out, Expected({Format(unmsg::kCompressedTooLarge, c().c_str(), static_cast<unsigned long long>(size))}));
    EXPECT_EQ(r.status, ShellStatus(kUnExitCompressedTooLarge));
    EXPECT_EQ(fs::file_size(c()), size);
    EXPECT_FALSE(fs::exists(u()));
  }
}

struct MalformedCase {
  const char* name;
  const char* width;
  std::string stream;
  const char* message;
  int status;
  unsigned long long offset;  // of the run record named in the message
};

const MalformedCase kMalformedCases[] = {
    {"cut_record8", "8", S({0x41, 0x42, 0xAA, 0x05}), unmsg::kTruncatedRecord, kUnExitTruncatedRecord, 2},
    {"cut_record16", "16", S({0xAA, 0xAA, 0x03, 0x00, 0x41, 0x42, 0xAA, 0xAA, 0x07}), unmsg::kTruncatedRecord,
     kUnExitTruncatedRecord, 6},
    {"cut_record32", "32", Rep(4, 0xAA) + Sym<Text>(4, 3) + S({1, 2}), unmsg::kTruncatedRecord, kUnExitTruncatedRecord, 0},
    {"cut_record64", "64", Sym<Text>(8, 5) + Rep(8, 0xAA) + Sym<Text>(8, 1), unmsg::kTruncatedRecord, kUnExitTruncatedRecord, 8},
    // 24 bytes that claim 2^64 symbols.
    {"count_all_ones64", "64", Rec<Text>(8, ~std::uint64_t{0}, 9), unmsg::kCountOverflow,
     kUnExitCountOverflow, 0},
};

TEST_F(UnostrelFailure, MalformedStreamIsNamedWithTheRecordAtFault) {
  for (const MalformedCase& m : kMalformedCases) {
    SCOPED_TRACE(m.name);
    Store(m.stream);
    const ProcessResult r = Unostrel({m.width, c(), u()});
    EXPECT_EQ(r.out, Expected({Format(m.message, c().c_str(), m.width, m.offset)}));
    EXPECT_EQ(r.status, ShellStatus(m.status));
    ExpectNothingChanged();
  }
}

struct LongCase {
  const char* name;
  const char* width;
  std::string stream;
};

// Each expands to 2^31 bytes, one past the limit, except the last two: a
// 32-bit count of all ones (2^32 copies, 2^34 bytes), and a length that does
// not even fit 64 bits.
const LongCase kLongCases[] = {
    {"full_records8", "8", TimesOf(std::size_t{1} << 23, S({0xAA, 0xFF, 0x00}))},
    {"full_records16", "16", TimesOf(16384, S({0xAA, 0xAA, 0xFF, 0xFF, 0x01, 0x02}))},
    {"one_record32", "32", Rec<Text>(4, (1u << 29) - 1, 7)},
    {"one_record64", "64", Rec<Text>(8, (1u << 28) - 1, 7)},
    {"count_all_ones32", "32", Rec<Text>(4, 0xFFFFFFFF, 9)},
    {"claims_two_to_63_symbols64", "64", Rec<Text>(8, (std::uint64_t{1} << 63) - 1, 7)},
};

TEST_F(UnostrelFailure, ExpansionOverTheLimitIsRefusedBeforeAnyIsStored) {
  for (const LongCase& l : kLongCases) {
    SCOPED_TRACE(l.name);
    Store(l.stream);
    const ProcessResult r = Unostrel({l.width, c(), u()});
    EXPECT_EQ(r.out, Expected({Format(unmsg::kExpansionTooLarge, c().c_str())}));
    EXPECT_EQ(r.status, ShellStatus(kUnExitExpansionTooLarge));
    ExpectNothingChanged();
  }
}

TEST_F(UnostrelFailure, OutputThatCannotBeWritten) {
  Store(S({0xAA, 0x09, 0x41, 0x42}));
  for (const std::string& bad : {dir_ / "no/such/dir/u", std::string("/dev/full")}) {
    SCOPED_TRACE(bad);
    const ProcessResult r = Unostrel({"8", c(), bad});
    ASSERT_EQ(r.status, ShellStatus(kUnExitCannotWriteUncompressed)) << r.out;
    const std::string failure = Format(unmsg::kCannotWriteUncompressed, bad.c_str());
    ASSERT_TRUE(r.out.ends_with(failure)) << r.out;
    // The pass ran and was reported before the write failed.
    ExpectSuccessReport(r.out.substr(0, r.out.size() - failure.size()), c(), 4, 11);
    ExpectNothingChanged();
  }
}

TEST_F(UnostrelFailure, OutputThatIsTheStreamIsRefused) {
  Store(S({0xAA, 0x09, 0x41, 0x42}));
  fs::create_hard_link(c(), dir_ / "hard");
  fs::create_symlink(c(), dir_ / "soft");
  const std::string sameByOtherName = (dir_.path() / "." / "c").string();
  for (const std::string& alias : {c(), dir_ / "hard", dir_ / "soft", sameByOtherName}) {
    SCOPED_TRACE(alias);
    const ProcessResult r = Unostrel({"8", c(), alias});
    EXPECT_EQ(r.out, Expected({Format(unmsg::kCannotWriteUncompressed, alias.c_str())}));
    EXPECT_EQ(r.status, ShellStatus(kUnExitCannotWriteUncompressed));
    ExpectNothingChanged();
  }
}

}  // namespace
}  // namespace ostrel
