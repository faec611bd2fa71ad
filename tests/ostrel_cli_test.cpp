// ostrel as a real process: the report, the files it writes, and the message
// and status of every way a run can fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <ostrel/ostrel_codec.h>

#include "messages.h"
#include "process_runner.h"
#include "kernel_table.h"
#include "width.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The first piece is made a std::string so that + joins the pieces. Its length is also used as an
// offset: CheckSuccessReport cuts the banner off by size before it parses the rest.
const std::string kBanner = std::string(msg::kBanner1) + msg::kBanner2 + msg::kBanner3;

// The arguments hold only what follows the program name, so an empty vector is a run with no
// arguments at all.
ProcessResult Ostrel(const std::vector<std::string>& args) { return RunProcess(OSTREL_PATH, args); }

// Builds a complete output, banner included. Tests compare it with == when nothing else may be
// printed, so an unexpected progress line fails them too.
std::string Expected(std::initializer_list<std::string> lines) { return test::Concat(kBanner, lines); }

// The stream the format defines for these bytes, from the reference kernels.
std::string ReferenceStream(SymbolWidth w, const std::string& original) {
  // The encoder is given no capacity, so the buffer must be large enough before the call; the room
  // is asked for per width and length.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(EncodeRoom(w, original.size())));
  const auto* src = reinterpret_cast<const std::uint8_t*>(original.data());
  // The kernel runs inside the test process and returns the number of bytes it wrote, which is
  // what the file written by the child process is compared against.
  const std::size_t n = GenericKernels()[w].encode(src, out.data(), original.size());
  // The explicit length keeps zero bytes inside the stream and drops the unused room at the end of
  // the buffer.
  return std::string(reinterpret_cast<const char*>(out.data()), n);
}

// The zero defaults are what a caller gets when the output did not match the expected form.
struct Report {
  long compressMs = 0, compressFigure = 0, decompressMs = 0, decompressFigure = 0;
};

// Checks the whole output of a successful run and returns its numbers.
Report CheckSuccessReport(const std::string& out, const std::string& original, const std::string& compressed,
                          std::uint64_t length, std::uint64_t compressedLength) {
  // Groups 1 to 5 belong to compression and 6 to 10 to decompression: name, byte count, name,
  // milliseconds, figure. In this regex grammar a dot matches neither \r nor \n, so a name cannot
  // run over from the progress text into the result that follows the \r.
  const std::regex pattern(
      "Compressing (.*) \\((\\d+) bytes\\)\\.\\.\\.\rCompressed (.*) in (\\d+) ms \\((\\d+) MiB/s\\)\\.\n"
      "Uncompressing (.*) \\((\\d+) bytes\\)\\.\\.\\.\rUncompressed (.*) in (\\d+) ms \\((\\d+) MiB/s\\)\\.\n");
  Report r;
  EXPECT_EQ(out.substr(0, kBanner.size()), kBanner);
  std::smatch m;
  // The min keeps substr from throwing when the output is shorter than the banner, so a crashed or
  // silent run is reported as a failure instead.
  const std::string rest = out.substr(std::min(out.size(), kBanner.size()));
  if (!std::regex_match(rest, m, pattern)) {
    // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // and the groups, which are empty here, are left unread.
    ADD_FAILURE() << "unexpected report:\n" << out;
    return r;
  }
  EXPECT_EQ(m[1], original);
  EXPECT_EQ(std::stoull(m[2]), length);
  EXPECT_EQ(m[3], original);
  EXPECT_EQ(m[6], compressed);
  EXPECT_EQ(std::stoull(m[7]), compressedLength);
  EXPECT_EQ(m[8], compressed);  // the decompression report names the compressed file
  r.compressMs = std::stol(m[4]);
  r.compressFigure = std::stol(m[5]);
  r.decompressMs = std::stol(m[9]);
  r.decompressFigure = std::stol(m[10]);
  // Both figures rate the original's length, and a pass takes at least 1 ms.
  EXPECT_GE(r.compressMs, 1);
  EXPECT_GE(r.decompressMs, 1);
  // Integer division truncates at both steps, and the expression has to do the same to agree. For
  // 200003 bytes in 3 ms: 200003 / 3 is 66667, and 66667 / 1000 is 66. An original under 1000
  // bytes gives 0.
  EXPECT_EQ(static_cast<std::uint64_t>(r.compressFigure), length / static_cast<std::uint64_t>(r.compressMs) / 1000);
  EXPECT_EQ(static_cast<std::uint64_t>(r.decompressFigure),
            length / static_cast<std::uint64_t>(r.decompressMs) / 1000);
  return r;
}

// Fixes the last argument of the shared helper so that a seed and a length are enough to name an
// input here.
std::string StructuredInput(std::uint32_t seed, std::size_t length) {
  return test::StructuredInput(seed, length, 40);
}

// Tries none, one and three arguments; three is the case just below the required four. The usage
// belongs on standard output, and standard error must stay empty.
TEST(OstrelUsage, FewerThanFourArgumentsPrintTheUsage) {
  const std::string usage = Expected({msg::kUsage, msg::kExample});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"8"}, {"8", "a", "b"}}) {
    const ProcessResult r = Ostrel(args);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.status, ShellStatus(kExitUsage));
    EXPECT_EQ(r.err, "");
  }
}

// Pairs the text given on the command line with the width it must select, including texts that
// name no width.
struct WidthCase {
  const char* argument;
  SymbolWidth width;
};

class OstrelWidth : public ::testing::TestWithParam<WidthCase> {};

// The original is 34 bytes, so at 32 and 64 bits the last two, AA 05, do not fill a symbol and the
// leftover path is exercised as well.
TEST_P(OstrelWidth, ArgumentSelectsTheCodecOfBothPasses) {
  ScratchDir dir;
  // Four equal 16-bit symbols that are two different bytes and, read as
  // 32- or 64-bit symbols, fewer or other runs: each width writes its own stream.
  const std::string original = std::string("\x01\x02\x01\x02\x01\x02\x01\x02\x01\x02\x01\x02\x01\x02\x01\x02"
                                           "\x07\x07\x07\x07\x07\x07\x07\x07\x07\x07\x07\x07\x07\x07\x07\x07"
                                           "\xAA\x05",
                                           34);
  WriteFileBytes(dir / "in", original);
  // The fifth argument is surplus and must not change the run.
  const ProcessResult r = Ostrel({GetParam().argument, dir / "in", dir / "c", dir / "u", "ignored"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string stream = ReadFileBytes(dir / "c");
  EXPECT_EQ(stream, ReferenceStream(GetParam().width, original));
  // Matching the right reference proves the choice of width only if the other references differ,
  // so that is checked for this input too.
  for (SymbolWidth other : {SymbolWidth::Bits8, SymbolWidth::Bits16, SymbolWidth::Bits32, SymbolWidth::Bits64}) {
    if (other != GetParam().width) {
      EXPECT_NE(stream, ReferenceStream(other, original));
    }
  }
  EXPECT_EQ(ReadFileBytes(dir / "u"), original);
  CheckSuccessReport(r.out, dir / "in", dir / "c", original.size(), stream.size());
}

// Only the exact texts 8, 16 and 32 select those widths. Everything else means 64 bits, including
// an empty text, a leading zero and a trailing space.
INSTANTIATE_TEST_SUITE_P(Arguments, OstrelWidth,
                         ::testing::Values(WidthCase{"8", SymbolWidth::Bits8}, WidthCase{"16", SymbolWidth::Bits16},
                                           WidthCase{"32", SymbolWidth::Bits32}, WidthCase{"64", SymbolWidth::Bits64},
                                           WidthCase{"x", SymbolWidth::Bits64}, WidthCase{"", SymbolWidth::Bits64},
                                           WidthCase{"08", SymbolWidth::Bits64},
                                           WidthCase{"16 ", SymbolWidth::Bits64}),
                         [](const auto& tc) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique. Other characters become underscores and the index is
                           // appended: "16 " at index 7 gives arg_16_7, and the empty text at
                           // index 5 gives arg_5.
                           std::string name = "arg_";
                           for (char ch : std::string(tc.param.argument)) name += std::isdigit(ch) ? ch : '_';
                           return name + std::to_string(tc.index);
                         });

TEST(OstrelRoundTrip, EveryWidthRestoresShippedSampleAndSeededInputs) {
  ScratchDir dir;
  // The lengths leave partial symbols: 1001 is one byte over a multiple of 8, and 200003 is three
  // over, which leaves one byte at 16 bits and three at 32 and 64.
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"sample.tga", ReadFileBytes(OSTREL_SAMPLE)},
      {"one_tail_byte", StructuredInput(1, 1001)},
      {"structured", StructuredInput(2, 200003)},
  };
  // An empty sample would pass the round trip without testing anything.
  ASSERT_GT(inputs[0].second.size(), 0u);
  for (const auto& [name, bytes] : inputs) WriteFileBytes(dir / name, bytes);
  for (const char* w : {"8", "16", "32", "64"}) {
    for (const auto& [name, bytes] : inputs) {
      SCOPED_TRACE(name + " width " + w);
      // The output names do not contain the width, so each later width writes over the files of
      // the one before.
      const std::string c = dir / (name + ".ostrel");
      const std::string u = dir / (name + ".unostrel");
      const ProcessResult r = Ostrel({w, dir / name, c, u});
      ASSERT_EQ(r.status, 0) << r.out;
      const std::string stream = ReadFileBytes(c);
      EXPECT_EQ(stream, ReferenceStream(ParseWidth(w), bytes));
      EXPECT_EQ(ReadFileBytes(u), bytes);
      // The original is read back as well, since neither pass may alter its input.
      EXPECT_EQ(ReadFileBytes(dir / name), bytes);
      CheckSuccessReport(r.out, dir / name, c, bytes.size(), stream.size());
    }
  }
}

// An empty original has an empty stream, yet both output files must still be created. The figure
// is 0 whatever the time, as 0 is divided by it.
TEST(OstrelRoundTrip, EmptyOriginalRunsThroughBothPasses) {
  ScratchDir dir;
  WriteFileBytes(dir / "empty", "");
  const ProcessResult r = Ostrel({"32", dir / "empty", dir / "c", dir / "u"});
  EXPECT_EQ(r.status, 0) << r.out;
  const Report rep = CheckSuccessReport(r.out, dir / "empty", dir / "c", 0, 0);
  EXPECT_EQ(rep.compressFigure, 0);
  EXPECT_TRUE(fs::exists(dir / "c"));
  EXPECT_EQ(fs::file_size(dir / "c"), 0u);
  EXPECT_EQ(fs::file_size(dir / "u"), 0u);
}

TEST(OstrelRoundTrip, OutputsReplaceExistingFiles) {
  ScratchDir dir;
  const std::string original = StructuredInput(3, 5000);
  WriteFileBytes(dir / "in", original);
  // The old contents are far longer than the 5000-byte original, so a write that did not cut the
  // file first would leave a visible tail.
  WriteFileBytes(dir / "c", std::string(100000, 'x'));
  WriteFileBytes(dir / "u", std::string(100000, 'y'));
  ASSERT_EQ(Ostrel({"8", dir / "in", dir / "c", dir / "u"}).status, 0);
  EXPECT_EQ(ReadFileBytes(dir / "c"), ReferenceStream(SymbolWidth::Bits8, original));
  EXPECT_EQ(ReadFileBytes(dir / "u"), original);
}

// Failures: each prints the banner, what came before it, one message, and
// exits with its status; the original is never changed.
class OstrelFailure : public ::testing::Test {
 protected:
  // Runs before each test, so every failure case starts from its own directory and original.
  void SetUp() override {
    original_ = StructuredInput(4, 3000);
    WriteFileBytes(in(), original_);
  }
  std::string in() const { return dir_ / "in"; }
  // The progress text printed when compression starts; finding it in the output shows that the run
  // got past its opening checks.
  std::string CompressReportPrefix() const {
    return Format(msg::kCompressing, in(), static_cast<long>(original_.size()));
  }
  void ExpectOriginalUnchanged() const { EXPECT_EQ(ReadFileBytes(in()), original_); }

  ScratchDir dir_;
  std::string original_;
};

TEST_F(OstrelFailure, OriginalThatCannotBeReadWritesNoFile) {
  // A missing path, a directory, and a path that treats a device as a directory: three different
  // reasons for the same message and status.
  for (const std::string& bad : {dir_ / "missing", dir_.path().string(), std::string("/dev/null/x")}) {
    const ProcessResult r = Ostrel({"8", bad, dir_ / "c", dir_ / "u"});
    EXPECT_EQ(r.out, Expected({Format(msg::kCannotReadOriginal, bad, 0)}));
    EXPECT_EQ(r.status, ShellStatus(kExitCannotReadOriginal));
    EXPECT_FALSE(fs::exists(dir_ / "c"));
    EXPECT_FALSE(fs::exists(dir_ / "u"));
  }
}

TEST_F(OstrelFailure, OriginalOverTheSizeLimitIsRefused) {
  // Sparse files: no disk is spent on them.
  for (const std::uintmax_t size : {std::uintmax_t{2147483648u}, std::uintmax_t{5000000000u}}) {
    const std::string big = dir_ / "big";
    WriteFileBytes(big, "");
    // resize_file needs an existing file, hence the empty write before it.
    fs::resize_file(big, size);
    const ProcessResult r = Ostrel({"64", big, dir_ / "c", dir_ / "u"});
    char line[512];
    std::snprintf(line, sizeof line, msg::kOriginalTooLarge, big.c_str(), static_cast<unsigned long long>(size));
    EXPECT_EQ(r.out, Expected({line}));
    EXPECT_EQ(r.status, ShellStatus(kExitOriginalTooLarge));
    EXPECT_FALSE(fs::exists(dir_ / "c"));
    EXPECT_EQ(fs::file_size(big), size);
  }
}

TEST_F(OstrelFailure, CompressedFileThatCannotBeWritten) {
  // The first path cannot be opened because its parent is missing; /dev/full opens but refuses the
  // data, so the error appears only on writing or closing.
  for (const std::string& bad : {dir_ / "no/such/dir/c", std::string("/dev/full")}) {
    const ProcessResult r = Ostrel({"16", in(), bad, dir_ / "u"});
    ASSERT_EQ(r.status, ShellStatus(kExitCannotWriteCompressed)) << r.out;
    EXPECT_NE(r.out.find(CompressReportPrefix()), std::string::npos);
    EXPECT_TRUE(r.out.ends_with(Format(msg::kCannotWriteCompressed, bad, 0))) << r.out;
    // A failed first pass must end the run before the second is announced.
    EXPECT_EQ(r.out.find("Uncompressing"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "u"));
    ExpectOriginalUnchanged();
  }
}

TEST_F(OstrelFailure, UncompressedFileThatCannotBeWritten) {
  for (const std::string& bad : {dir_ / "no/such/dir/u", std::string("/dev/full")}) {
    const ProcessResult r = Ostrel({"32", in(), dir_ / "c", bad});
    ASSERT_EQ(r.status, ShellStatus(kExitCannotWriteUncompressed)) << r.out;
    // The decompression result is already printed when the write fails, so the error message comes
    // after it.
    EXPECT_NE(r.out.find("\rUncompressed "), std::string::npos);
    EXPECT_TRUE(r.out.ends_with(Format(msg::kCannotWriteUncompressed, bad, 0))) << r.out;
    // The compressed file was complete before the second pass began.
    EXPECT_EQ(ReadFileBytes(dir_ / "c"), ReferenceStream(SymbolWidth::Bits32, original_));
    ExpectOriginalUnchanged();
  }
}

TEST_F(OstrelFailure, OutputThatIsTheOriginalIsRefusedBeforeAnythingIsWritten) {
  // A hard link shares the file but has no path relation to it, so neither comparing texts nor
  // resolving links would find it.
  fs::create_hard_link(in(), dir_ / "hard");
  fs::create_symlink(in(), dir_ / "soft");
  // Joining paths does not normalise them, so the "." stays in the argument.
  const std::string sameByOtherName = (dir_.path() / "." / "in").string();
  for (const std::string& alias : {in(), dir_ / "hard", dir_ / "soft", sameByOtherName}) {
    SCOPED_TRACE(alias);
    ProcessResult r = Ostrel({"8", in(), alias, dir_ / "u"});
    EXPECT_EQ(r.out, Expected({Format(msg::kCannotWriteCompressed, alias, 0)}));
    EXPECT_EQ(r.status, ShellStatus(kExitCannotWriteCompressed));
    ExpectOriginalUnchanged();
    EXPECT_FALSE(fs::exists(dir_ / "u"));

    r = Ostrel({"8", in(), dir_ / "c", alias});
    EXPECT_EQ(r.out, Expected({Format(msg::kCannotWriteUncompressed, alias, 0)}));
    EXPECT_EQ(r.status, ShellStatus(kExitCannotWriteUncompressed));
    ExpectOriginalUnchanged();
    // Here the first output is a valid path, and its absence shows that both outputs are checked
    // before compression starts.
    EXPECT_FALSE(fs::exists(dir_ / "c"));
  }
}

struct SharedOutputCase {
  const char* name;
  bool exists;              // "x" holds a previous content before the run
  const char* compressed;   // both relative to the test's directory
  const char* uncompressed;
};

// Two outputs that are one file, by any spelling or link, also when it does
// not exist yet: the second would silently replace the first.
const SharedOutputCase kSharedOutputCases[] = {
    {"same_path", false, "x", "x"},
    {"same_path_existing", true, "x", "x"},
    {"dot_spelling", false, "x", "./x"},
    {"parent_spelling", true, "x", "sub/../x"},
    {"parent_spelling_new", false, "sub/../x", "x"},
    {"hard_link", true, "x", "hard"},
    {"symbolic_link", true, "soft", "x"},
    {"dangling_link_to_new_file", false, "x", "soft"},
    {"link_in_other_directory", false, "sub/up", "x"},
};

TEST_F(OstrelFailure, OutputsThatNameOneFileAreRefusedBeforeAnythingIsWritten) {
  for (const SharedOutputCase& c : kSharedOutputCases) {
    SCOPED_TRACE(c.name);
    // A directory per case, apart from the fixture's, keeps links and files of one case out of the
    // next.
    ScratchDir dir;
    WriteFileBytes(dir / "in", original_);
    fs::create_directory(dir / "sub");
    if (c.exists) {
      WriteFileBytes(dir / "x", "previous content");
      // A hard link needs an existing target, while the symbolic links below may dangle and are
      // made in every case.
      fs::create_hard_link(dir / "x", dir / "hard");
    }
    fs::create_symlink("x", dir / "soft");
    // A relative target is resolved from the link's own directory, so this one leads from sub back
    // to the same x.
    fs::create_symlink("../x", dir / "sub/up");
    const auto before = DirectoryNames(dir.path());
    const std::string compressed = dir / c.compressed;
    const std::string uncompressed = dir / c.uncompressed;
    const ProcessResult r = Ostrel({"8", dir / "in", compressed, uncompressed});
    // The message names the second output, in the spelling given on the command line.
    EXPECT_EQ(r.out, Expected({Format(msg::kCannotWriteUncompressed, uncompressed)}));
    EXPECT_EQ(r.status, ShellStatus(kExitCannotWriteUncompressed));
    EXPECT_EQ(DirectoryNames(dir.path()), before);
    EXPECT_EQ(DirectoryNames(dir / "sub"), std::vector<std::string>{"up"});
    if (c.exists) {
      // The list of names would not reveal a file that was emptied or rewritten, so the content is
      // compared too.
      EXPECT_EQ(ReadFileBytes(dir / "x"), "previous content");
    } else {
      EXPECT_FALSE(fs::exists(dir / "x"));
    }
    EXPECT_EQ(ReadFileBytes(dir / "in"), original_);
  }
}

// The exception to the refusal of shared outputs: a device can be named twice, since nothing
// stored there is replaced.
TEST(OstrelOutput, BothOutputsMayBeADeviceWrittenInPlace) {
  ScratchDir dir;
  WriteFileBytes(dir / "in", StructuredInput(6, 5000));
  const ProcessResult r = Ostrel({"8", dir / "in", "/dev/null", "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(OstrelOutput, ProgressTextIsFlushedBeforeThePassWhenPiped) {
  // Through a pipe the output is fully buffered unless flushed; the order of
  // the banner, the progress text and the report must still hold.
  ScratchDir dir;
  WriteFileBytes(dir / "in", StructuredInput(5, 70000));
  const ProcessResult r = Ostrel({"8", dir / "in", dir / "c", dir / "u"});
  ASSERT_EQ(r.status, 0);
  const std::size_t progress = r.out.find("Compressing ");
  // The \r and the capital C keep this from matching the decompression report, and the search
  // above skips "Uncompressing" for the same reason of case.
  const std::size_t done = r.out.find("\rCompressed ");
  ASSERT_NE(progress, std::string::npos);
  ASSERT_NE(done, std::string::npos);
  EXPECT_LT(progress, done);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace ostrel
