// ostrel and unostrel as real processes, on what they read and write: every
// kind of readable input read to its end, and outputs that are complete or
// absent whatever stops a write (a signal, the file-size limit, a reader
// that goes away), written through symbolic links with their permission
// bits kept. Each failure shows its message and status, the target as it
// was before the run, and no temporary file left in the directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "messages.h"
#include "process_runner.h"
#include "stream_builder.h"
#include "unostrel_messages.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace test;
using Names = std::vector<std::string>;

const std::string kOstrelBanner = std::string(msg::kBanner1) + msg::kBanner2 + msg::kBanner3;
const std::string kUnostrelBanner = std::string(msg::kBanner1) + msg::kBanner2 + unmsg::kBanner3;

ProcessResult Ostrel(const std::vector<std::string>& args, const std::string* input = nullptr) {
  return RunProcess(OSTREL_PATH, args, input);
}
ProcessResult Unostrel(const std::vector<std::string>& args, const std::string* input = nullptr) {
  return RunProcess(UNOSTREL_PATH, args, input);
}


// A 12-byte 32-bit stream that expands to `bytes` bytes of "ABCD"
// repeated (`bytes` a multiple of 4): large outputs from small inputs.
std::string ExpandingStream(std::uint64_t bytes) {
  return test::Sym<test::Text>(4, test::kEscape) + test::Sym<test::Text>(4, bytes / 4 - 1) + "ABCD";
}
std::string Expansion(std::size_t bytes) {
  std::string s;
  s.reserve(bytes);
  while (s.size() < bytes) s += "ABCD";
  return s;
}

// Bytes that hardly compress, so that ostrel's stream is about as long.
std::string Noise(std::uint32_t seed, std::size_t length) {
  std::mt19937 rng(seed);
  std::string s(length, '\0');
  for (char& c : s) c = static_cast<char>(rng() % 0xAA);  // no escape byte: the stream is the input itself
  return s;
}

bool IsSymlink(const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); }
unsigned Mode(const std::string& path) { return static_cast<unsigned>(fs::status(path).permissions()) & 0777u; }

// The sanitizer build keeps memory of its own and must not be given an
// address-space limit; its allocator is told to refuse large blocks instead.
#if defined(__SANITIZE_ADDRESS__)
const char kMemoryCap[] =
    "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:max_allocation_size_mb=256; "
    "export ASAN_OPTIONS; ";
#else
const char kMemoryCap[] = "ulimit -v 1048576; ";
#endif

// ---------------------------------------------------------------- inputs

TEST(Inputs, ProcfsFileIsReadToItsEndThoughItsSizeSaysZero) {
  ScratchDir dir;
  ProcessResult r = Ostrel({"8", "/proc/self/status", dir / "c", dir / "u"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string restored = ReadFileBytes(dir / "u");
  EXPECT_TRUE(restored.starts_with("Name:\tostrel\n")) << restored;
  EXPECT_NE(r.out.find(Format(msg::kCompressing, "/proc/self/status", static_cast<long>(restored.size()))),
            std::string::npos)
      << r.out;
  EXPECT_GT(restored.size(), 100u);

  // The text holds no 64-bit escape symbol, so as a 64-bit stream it expands
  // to itself.
  r = Unostrel({"64", "/proc/self/status", dir / "x"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string copy = ReadFileBytes(dir / "x");
  EXPECT_TRUE(copy.starts_with("Name:\tunostrel\n")) << copy;
  EXPECT_NE(r.out.find(Format(unmsg::kUncompressing, "/proc/self/status", static_cast<long long>(copy.size()))),
            std::string::npos);
}

TEST(Inputs, PipeOnStandardInputIsReadToItsEnd) {
  // Past several doublings of the growing buffer, and not a round size.
  ScratchDir dir;
  const std::string original = StructuredInput(11, (5u << 20) + 12345, 200);
  ProcessResult r = Ostrel({"16", "/dev/stdin", dir / "c", dir / "u"}, &original);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(Format(msg::kCompressing, "/dev/stdin", static_cast<long>(original.size()))),
            std::string::npos);
  EXPECT_TRUE(ReadFileBytes(dir / "u") == original);

  const std::string stream = ReadFileBytes(dir / "c");
  for (const char* name : {"/dev/stdin", "/dev/fd/0"}) {
    SCOPED_TRACE(name);
    r = Unostrel({"16", name, dir / "x"}, &stream);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ReadFileBytes(dir / "x") == original);
  }
  // An empty pipe is an empty input.
  const std::string none;
  r = Ostrel({"8", "/dev/stdin", dir / "c0", dir / "u0"}, &none);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fs::file_size(dir / "u0"), 0u);
}

TEST(Inputs, FifoIsReadOnceItsWriterHasWrittenAll) {
  ScratchDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string original = StructuredInput(12, 300001, 200);
  // The program waits in open(2) until the writer comes, as cat would.
  std::thread writer([&] { WriteFileBytes(fifo, original); });
  const ProcessResult r = Ostrel({"8", fifo, dir / "c", dir / "u"});
  // Should the program never have opened the FIFO, the writer is released.
  const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (release >= 0) close(release);
  writer.join();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(ReadFileBytes(dir / "u") == original);
}

#ifdef SYS_fstatfs64
constexpr long kFstatfs = SYS_fstatfs64;
#else
constexpr long kFstatfs = SYS_fstatfs;
#endif

// A regular file that changes between being sized and being read: the
// programs are stopped when they ask for the kind of file system the input
// is on, right after taking its size and right before reading it.
TEST(Inputs, RegularFileLongerThanItsSizeIsReadWhole) {
  ScratchDir dir;
  const std::string first = StructuredInput(13, 100000, 50);
  const std::string more = StructuredInput(14, 300000, 50);
  WriteFileBytes(dir / "in", first);
  const StoppedRun run = RunStoppedAtCall(OSTREL_PATH, {"8", dir / "in", dir / "c", dir / "u"}, kFstatfs, 0,
                                          [&](pid_t) { WriteFileBytes(dir / "in", first + more); });
  if (!run.traced) GTEST_SKIP() << "this system does not permit tracing a child";
  ASSERT_TRUE(run.reached) << run.result.out;
  ASSERT_EQ(run.result.status, 0) << run.result.out;
  EXPECT_NE(run.result.out.find(Format(msg::kCompressing, dir / "in", static_cast<long>(first.size() + more.size()))),
            std::string::npos)
      << run.result.out;
  EXPECT_TRUE(ReadFileBytes(dir / "u") == first + more);
}

struct ShrinkCase {
  const char* program;
  std::vector<std::string> args;  // after the input, which is "in"
  const char* message;
  int status;
  const std::string& banner;
};

TEST(Inputs, RegularFileShorterThanItsSizeIsAReadFailure) {
  const ShrinkCase cases[] = {
      {OSTREL_PATH, {"c", "u"}, msg::kCannotReadOriginal, kExitCannotReadOriginal, kOstrelBanner},
      {UNOSTREL_PATH, {"u"}, unmsg::kCannotReadCompressed, kUnExitCannotReadCompressed, kUnostrelBanner},
  };
  for (const ShrinkCase& c : cases) {
    SCOPED_TRACE(c.program);
    ScratchDir dir;
    const std::string original = StructuredInput(15, 200000, 50);
    WriteFileBytes(dir / "in", original);
    std::vector<std::string> args = {"8", dir / "in"};
    for (const std::string& a : c.args) args.push_back(dir / a);
    const StoppedRun run = RunStoppedAtCall(c.program, args, kFstatfs, 0,
                                            [&](pid_t) { fs::resize_file(dir / "in", original.size() / 2); });
    if (!run.traced) GTEST_SKIP() << "this system does not permit tracing a child";
    ASSERT_TRUE(run.reached) << run.result.out;
    EXPECT_EQ(run.result.out, c.banner + Format(c.message, dir / "in"));
    EXPECT_EQ(run.result.status, ShellStatus(c.status));
    EXPECT_EQ(DirectoryNames(dir.path()), Names{"in"});
  }
}

struct EndlessCase {
  const char* program;
  std::vector<std::string> args;  // after the width and /dev/zero
  std::string expected;
  int status;
};

// /dev/zero never ends: reading stops one byte past the limit. With the
// memory capped, the buffer stops growing early and the rest is counted.
TEST(Inputs, EndlessInputIsRefusedAsTooLargeOneBytePastTheLimit) {
  ScratchDir dir;
  const EndlessCase cases[] = {
      {OSTREL_PATH, {dir / "c", dir / "u"},
       kOstrelBanner + Format(msg::kOriginalTooLarge, "/dev/zero", 2147483648ull), kExitOriginalTooLarge},
      {UNOSTREL_PATH, {dir / "u"},
       kUnostrelBanner + Format(unmsg::kCompressedTooLarge, "/dev/zero", 4294967296ull), kUnExitCompressedTooLarge},
  };
  for (const EndlessCase& c : cases) {
    SCOPED_TRACE(c.program);
    std::vector<std::string> args = {"8", "/dev/zero"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = RunShell(std::string(kMemoryCap) + "exec \"$0\" \"$@\"", c.program, args);
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.status, ShellStatus(c.status));
    EXPECT_EQ(DirectoryNames(dir.path()), Names{});
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Without a cap ostrel holds the limit's worth of zeros (2 GiB), and no more:
// the buffer grows by doubling up to the limit and is never copied whole.
TEST(Inputs, EndlessInputNeedsNoMoreMemoryThanTheLimit) {
  ScratchDir dir;
  const ProcessResult r = Ostrel({"8", "/dev/zero", dir / "c", dir / "u"});
  EXPECT_EQ(r.out, kOstrelBanner + Format(msg::kOriginalTooLarge, "/dev/zero", 2147483648ull));
  EXPECT_EQ(r.status, ShellStatus(kExitOriginalTooLarge));
  EXPECT_LT(r.maxRssKiB, 2097152 + 65536);  // KiB: 2 GiB and 64 MiB
  EXPECT_EQ(DirectoryNames(dir.path()), Names{});
}
#endif

// --------------------------------------------------------------- outputs

struct SignalCase {
  int signal;
  bool targetExists;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << sigabbrev_np(c.signal); }

class SignalMidWrite : public ::testing::TestWithParam<SignalCase> {};

// The program is stopped as it enters the write(2) of its output, the
// signal is sent, and the program let go: the signal is pending before the
// first byte goes out, arrives once the call returns, and must find the
// temporary file to remove.
TEST_P(SignalMidWrite, RemovesTheTemporaryFileAndEndsByTheSignal) {
  const SignalCase& c = GetParam();
  ScratchDir dir;
  WriteFileBytes(dir / "c", ExpandingStream(8u << 20));
  if (c.targetExists) WriteFileBytes(dir / "u", "previous content");
  const StoppedRun run = RunStoppedAtCall(UNOSTREL_PATH, {"32", dir / "c", dir / "u"}, SYS_write, 0,
                                          [&](pid_t pid) { kill(pid, c.signal); });
  if (!run.traced) GTEST_SKIP() << "this system does not permit tracing a child";
  ASSERT_TRUE(run.reached) << run.result.out;
  EXPECT_EQ(run.result.signal, c.signal) << run.result.out;
  // The expansion ran and was reported; no failure message follows.
  EXPECT_TRUE(run.result.out.ends_with(" MiB/s).\n")) << run.result.out;
  if (c.targetExists) {
    EXPECT_EQ(ReadFileBytes(dir / "u"), "previous content");
    EXPECT_EQ(DirectoryNames(dir.path()), (Names{"c", "u"}));
  } else {
    EXPECT_EQ(DirectoryNames(dir.path()), Names{"c"});
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalMidWrite,
                         ::testing::Values(SignalCase{SIGTERM, true}, SignalCase{SIGTERM, false},
                                           SignalCase{SIGINT, true}, SignalCase{SIGHUP, false}),
                         [](const auto& tc) {
                           return std::string(sigabbrev_np(tc.param.signal)) +
                                  (tc.param.targetExists ? "_over_a_file" : "_new_file");
                         });

TEST(SignalMidWriteOfOstrel, SecondOutputKeepsItsContentAndTheFirstIsWhole) {
  ScratchDir dir;
  const std::string original = StructuredInput(16, 3u << 20, 100);
  WriteFileBytes(dir / "in", original);
  WriteFileBytes(dir / "u", "previous content");
  // The compressed file is written in one call, the expansion in the next.
  const StoppedRun run = RunStoppedAtCall(OSTREL_PATH, {"8", dir / "in", dir / "c", dir / "u"}, SYS_write, 1,
                                          [](pid_t pid) { kill(pid, SIGTERM); });
  if (!run.traced) GTEST_SKIP() << "this system does not permit tracing a child";
  ASSERT_TRUE(run.reached) << run.result.out;
  EXPECT_EQ(run.result.signal, SIGTERM) << run.result.out;
  EXPECT_EQ(ReadFileBytes(dir / "u"), "previous content");
  EXPECT_EQ(DirectoryNames(dir.path()), (Names{"c", "in", "u"}));
  // The compressed file was committed before: it expands to the original.
  const ProcessResult r = Unostrel({"8", dir / "c", dir / "x"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(ReadFileBytes(dir / "x") == original);
}

TEST(SignalMidWriteThroughALink, TheLinksTargetKeepsItsContent) {
  ScratchDir dir;
  fs::create_directory(dir / "sub");
  WriteFileBytes(dir / "sub/target", "previous content");
  fs::create_symlink("sub/target", dir / "link");
  WriteFileBytes(dir / "c", ExpandingStream(8u << 20));
  const StoppedRun run = RunStoppedAtCall(UNOSTREL_PATH, {"32", dir / "c", dir / "link"}, SYS_write, 0,
                                          [](pid_t pid) { kill(pid, SIGTERM); });
  if (!run.traced) GTEST_SKIP() << "this system does not permit tracing a child";
  ASSERT_TRUE(run.reached);
  EXPECT_EQ(run.result.signal, SIGTERM);
  EXPECT_TRUE(IsSymlink(dir / "link"));
  EXPECT_EQ(ReadFileBytes(dir / "sub/target"), "previous content");
  EXPECT_EQ(DirectoryNames(dir.path()), (Names{"c", "link", "sub"}));
  EXPECT_EQ(DirectoryNames(dir / "sub"), Names{"target"});
}

struct LimitCase {
  const char* name;
  bool ignored;  // SIGXFSZ ignored by the shell: the write fails with EFBIG
  bool ostrel;   // else unostrel
  bool throughLink;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

// `ulimit -f 1024` allows 1 MiB; each output here is larger.
TEST_P(FileSizeLimit, OutputIsWholeOrAbsentAndTheRunSaysWhy) {
  const LimitCase& c = GetParam();
  ScratchDir dir;
  const std::string target = c.throughLink ? "target" : "out";
  WriteFileBytes(dir / target, "previous content");
  if (c.throughLink) fs::create_symlink("target", dir / "out");
  std::string program;
  std::vector<std::string> args;
  Names names;
  if (c.ostrel) {
    WriteFileBytes(dir / "in", Noise(17, 3u << 19));
    program = OSTREL_PATH;
    args = {"8", dir / "in", dir / "out", dir / "u"};
    names = {"in"};
  } else {
    WriteFileBytes(dir / "in", ExpandingStream(2u << 20));
    program = UNOSTREL_PATH;
    args = {"32", dir / "in", dir / "out"};
    names = {"in"};
  }
  names.push_back("out");
  if (c.throughLink) names.push_back("target");
  std::sort(names.begin(), names.end());

  const std::string script =
      std::string("ulimit -c 0; ulimit -f 1024; ") + (c.ignored ? "trap '' XFSZ; " : "") + "exec \"$0\" \"$@\"";
  const ProcessResult r = RunShell(script, program, args);
  if (c.ignored) {
    const std::string failure = c.ostrel ? Format(msg::kCannotWriteCompressed, dir / "out")
                                         : Format(unmsg::kCannotWriteUncompressed, dir / "out");
    EXPECT_TRUE(r.out.ends_with(failure)) << r.out;
    EXPECT_EQ(r.status, ShellStatus(c.ostrel ? int{kExitCannotWriteCompressed} : int{kUnExitCannotWriteUncompressed}));
    EXPECT_EQ(r.signal, 0);
  } else {
    EXPECT_EQ(r.signal, SIGXFSZ) << r.out;  // the shell reports 128 + 25
    EXPECT_EQ(r.out.find("Cannot write"), std::string::npos) << r.out;
  }
  EXPECT_EQ(ReadFileBytes(dir / target), "previous content");
  if (c.throughLink) {
    EXPECT_TRUE(IsSymlink(dir / "out"));
  }
  EXPECT_EQ(DirectoryNames(dir.path()), names);
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimit,
                         ::testing::Values(LimitCase{"unostrel_signalled", false, false, false},
                                           LimitCase{"unostrel_ignored", true, false, false},
                                           LimitCase{"unostrel_ignored_through_link", true, false, true},
                                           LimitCase{"unostrel_signalled_through_link", false, false, true},
                                           LimitCase{"ostrel_signalled", false, true, false},
                                           LimitCase{"ostrel_ignored", true, true, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A FIFO's reader that opens it and goes away without reading. Should the
// program never open the FIFO, the reader is released when this ends.
class QuittingReader {
 public:
  explicit QuittingReader(std::string fifo)
      : fifo_(std::move(fifo)), thread_([this] {
          const int fd = open(fifo_.c_str(), O_RDONLY);
          if (fd >= 0) close(fd);
        }) {}
  QuittingReader(const QuittingReader&) = delete;
  QuittingReader& operator=(const QuittingReader&) = delete;
  ~QuittingReader() {
    const int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    thread_.join();
  }

 private:
  std::string fifo_;
  std::thread thread_;
};

TEST(FifoOutput, ReaderThatGoesAwayIsAWriteFailureNotADeath) {
  ScratchDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // More than a pipe holds, so the write cannot end before the reader has gone.
  WriteFileBytes(dir / "c", ExpandingStream(1u << 20));
  ProcessResult r;
  {
    const QuittingReader reader(fifo);
    r = Unostrel({"32", dir / "c", fifo});
  }
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, ShellStatus(kUnExitCannotWriteUncompressed)) << r.out;
  EXPECT_TRUE(r.out.ends_with(Format(unmsg::kCannotWriteUncompressed, fifo))) << r.out;

  WriteFileBytes(dir / "in", Noise(18, 1u << 20));
  {
    const QuittingReader reader(fifo);
    r = Ostrel({"8", dir / "in", fifo, dir / "u"});
  }
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, ShellStatus(kExitCannotWriteCompressed)) << r.out;
  EXPECT_TRUE(r.out.ends_with(Format(msg::kCannotWriteCompressed, fifo))) << r.out;
  EXPECT_EQ(DirectoryNames(dir.path()), (Names{"c", "fifo", "in"}));
}

TEST(NonRegularOutput, IsWrittenInPlace) {
  ScratchDir dir;
  WriteFileBytes(dir / "c", ExpandingStream(1u << 16));
  const ProcessResult r = Unostrel({"32", dir / "c", "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(DirectoryNames(dir.path()), Names{"c"});
}

TEST(LinkedOutput, TheLinkStaysALinkAndTheFileItNamesIsReplaced) {
  ScratchDir dir;
  fs::create_directory(dir / "sub");
  WriteFileBytes(dir / "sub/target", "previous content");
  fs::permissions(dir / "sub/target", fs::perms(0640));
  fs::create_symlink("sub/target", dir / "link");                // relative, into another directory
  fs::create_symlink(dir / "sub/new", dir / "dangling");         // absolute, to a file not there yet
  fs::create_symlink("link", dir / "chain");                     // a link to the first link
  WriteFileBytes(dir / "c", ExpandingStream(1u << 16));
  const std::string expansion = Expansion(1u << 16);

  ProcessResult r = RunShell("umask 022; exec \"$0\" \"$@\"", UNOSTREL_PATH, {"32", dir / "c", dir / "chain"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(ReadFileBytes(dir / "sub/target") == expansion);
  EXPECT_EQ(Mode(dir / "sub/target"), 0640u);
  EXPECT_TRUE(IsSymlink(dir / "link"));
  EXPECT_TRUE(IsSymlink(dir / "chain"));
  EXPECT_EQ(fs::read_symlink(dir / "link"), "sub/target");

  r = RunShell("umask 022; exec \"$0\" \"$@\"", UNOSTREL_PATH, {"32", dir / "c", dir / "dangling"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(ReadFileBytes(dir / "sub/new") == expansion);
  EXPECT_EQ(Mode(dir / "sub/new"), 0644u);
  EXPECT_TRUE(IsSymlink(dir / "dangling"));
  EXPECT_EQ(DirectoryNames(dir.path()), (Names{"c", "chain", "dangling", "link", "sub"}));
  EXPECT_EQ(DirectoryNames(dir / "sub"), (Names{"new", "target"}));
}

struct ModeCase {
  const char* umask;
  int existing;  // the target's mode before the run, or -1 when there is none
  unsigned expected;
};

TEST(OutputMode, ExistingPermissionBitsCarryOverAndNewFilesFollowTheUmask) {
  const ModeCase cases[] = {
      {"022", 0600, 0600}, {"077", 0755, 0755}, {"022", 0640, 0640},
      {"027", -1, 0640},   {"000", -1, 0666},   {"077", -1, 0600},
  };
  ScratchDir dir;
  WriteFileBytes(dir / "c", ExpandingStream(64));
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::string("umask ") + c.umask + ", existing " + std::to_string(c.existing));
    std::error_code ec;
    fs::remove(dir / "u", ec);
    if (c.existing >= 0) {
      WriteFileBytes(dir / "u", "previous content");
      fs::permissions(dir / "u", fs::perms(c.existing));
    }
    const ProcessResult r =
        RunShell(std::string("umask ") + c.umask + "; exec \"$0\" \"$@\"", UNOSTREL_PATH, {"32", dir / "c", dir / "u"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ReadFileBytes(dir / "u") == Expansion(64));
    EXPECT_EQ(Mode(dir / "u"), c.expected);
    EXPECT_EQ(DirectoryNames(dir.path()), (Names{"c", "u"}));
  }
}

}  // namespace
}  // namespace ostrel
