// ostrel-pack as a real process: round trips through files and pipes, the
// output rules (never replaced without -f, complete or absent, never
// compressed data on a terminal), damaged and truncated frames refused,
// bounded memory on a 5 GiB stream, and the command line.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frame_internal.h"
#include "pack_messages.h"
#include "process_runner.h"
#include "synthetic_inputs.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Starts the built program as a child process and compares its exit status, its two output streams
// and the files it leaves with what is expected. Pack passes an argument list directly, while
// Shell goes through /bin/sh for pipes, redirections and several processes in one line. PackTest
// gives a test its own scratch directory, and most content comes from a generator called by kind
// and length, so expected bytes can be rebuilt instead of stored. Where a finished run is not
// enough, the tests fork for themselves: to measure memory, to send a signal in mid-run, and to
// put standard output on a pseudo-terminal.
const std::string kPack = OSTREL_PACK_PATH;

ProcessResult Pack(const std::vector<std::string>& args) { return RunProcess(kPack, args); }

// Single quotes for the shell.
std::string Q(const std::string& s) {
  std::string out = "'";
  // A single quote cannot stand inside a single-quoted shell word, so each one closes the word,
  // adds an escaped quote and opens the word again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command line in which P stands for the program.
ProcessResult Shell(const std::string& command) {
  // The status of a pipeline is that of its last command. A failure in an earlier stage shows only
  // through its effect, which is why the round trips end in cmp.
  return RunProcess("/bin/sh", {"-c", "P=" + Q(kPack) + "; " + command});
}

std::string Str(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }
// The same kind and length must give the same bytes on every call: some tests write Kind(...) to a
// file and later compare with a second call.
std::string Kind(const std::string& kind, std::size_t n) { return Str(Synthetic(kind, n)); }

// Sorted because a directory is iterated in no fixed order, while the tests compare with literal
// lists. The names include any temporary file, so an exact match also shows that none was left
// behind.
std::vector<std::string> DirEntries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The formats come from the program's own message header, so a test compares the whole text of
// standard error without a second copy of the wording.
std::string Msg(const char* format, const std::string& arg) { return Format(format, arg); }

// The framework builds a new fixture object for each test, so dir_ starts empty every time and
// names such as "in" or "bad.ostf" can be used again without clashing.
class PackTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& bytes) const { WriteFileBytes(Path(name), bytes); }
  std::string Read(const std::string& name) const { return ReadFileBytes(Path(name)); }
  bool Exists(const std::string& name) const { return fs::exists(Path(name)); }
  ScratchDir dir_;
};

// ---------------------------------------------------------------------------
// Round trips.

TEST_F(PackTest, EveryKindAndWidthThroughFilesAndPipes) {
  for (const std::string& kind : SyntheticKinds()) {
    // Three full 64 KiB blocks and a short fourth one, 200707 bytes in all. The length is odd, so
    // it is not a multiple of 2, 4 or 8.
    const std::string content = Kind(kind, 3 * 65536 + 4099);
    Write(kind, content);
    for (const char* w : {"8", "16", "32", "64", "auto"}) {
      SCOPED_TRACE(kind + " -w " + w);
      // -f is needed from the second width on, because the frame of the previous width still has
      // the same name.
      ProcessResult r = Pack({"-w", w, "-B", "64K", "-f", Path(kind)});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(Read(kind), content);  // kept
      // The source file is still there, so expanding to its name would be refused; -c sends the
      // content to standard output instead.
      r = Pack({"-d", "-c", Path(kind + ".ostf")});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == content);
      // Through pipes: no content length in the header, same content.
      r = Shell("cat " + Q(Path(kind)) + " | $P -w " + w + " -B 64K | $P -d | cmp - " + Q(Path(kind)));
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
  }
}

TEST_F(PackTest, CorpusFilesRoundTripAndListTheirWidths) {
  const fs::path corpus = OSTREL_CORPUS;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  for (const auto& e : fs::directory_iterator(corpus)) {
    const std::string name = e.path().filename().string();
    if (name == "README.md") continue;
    SCOPED_TRACE(name);
    const std::string content = ReadFileBytes(e.path());
    Write(name, content);
    ASSERT_EQ(Pack({Path(name)}).status, 0);
    // The original goes first because -d without -f refuses to replace a file. The comparison
    // below uses the copy held in memory.
    fs::remove(Path(name));
    ProcessResult r = Pack({"-d", Path(name + ".ostf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Read(name) == content);
    r = Pack({"-l", Path(name + ".ostf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("XXH3 ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::to_string(content.size())), std::string::npos) << r.out;
    r = Shell("$P -c < " + Q(e.path().string()) + " | $P -dc | cmp - " + Q(e.path().string()));
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(PackTest, EdgeLengthsAndTheLargestBlock) {
  struct Case {
    const char* name;
    std::string content;
    const char* block;
  };
  // The lengths sit on the block limits: 65536 bytes fill one 64 KiB block exactly, 65537 leave
  // one byte for a second block, and the last case does the same one byte past 64 MiB.
  const std::vector<Case> cases = {
      {"empty", "", "64K"},
      {"one_byte", "\xAA", "64K"},
      {"one_block", Kind("short8", 65536), "64K"},
      {"one_over", Kind("short8", 65537), "64K"},
      {"largest_block", Kind("pixels32", (std::size_t{64} << 20) + 1), "64M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.content);
    ProcessResult r = Pack({"-B", c.block, Path(c.name)});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Pack({"-dc", Path(std::string(c.name) + ".ostf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == c.content);
    r = Shell("$P -B " + std::string(c.block) + " < " + Q(Path(c.name)) + " | $P -d | cmp - " + Q(Path(c.name)));
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(PackTest, ConcatenatedFramesExpandToTheConcatenation) {
  const std::string a = Kind("short8", 100000), b = Kind("escapes", 70000);
  Write("a", a);
  Write("b", b);
  // The second frame is made with another width setting and appended to the first, so a reader has
  // to take up each frame by its own header rather than carry settings over.
  ProcessResult r = Shell("cd " + Q(dir_.path().string()) + " && $P -c a > ab.ostf && $P -c -w 8 < b >> ab.ostf");
  ASSERT_EQ(r.status, 0) << r.err;
  r = Pack({"-dc", Path("ab.ostf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == a + b);
  r = Pack({"-l", Path("ab.ostf")});
  EXPECT_NE(r.out.find("     2 "), std::string::npos) << r.out;  // two frames

  // Bytes after the last frame that are not a frame.
  const std::string frames = Read("ab.ostf");
  // The added bytes start exactly where the last frame ends, so the offset in the message must
  // equal the length of the file before the addition.
  Write("ab.ostf", frames + "junk");
  r = Pack({"-t", Path("ab.ostf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ostrel-pack: " + Path("ab.ostf") + ": the bytes after the last frame, at byte " +
                       std::to_string(frames.size()) + ", are not a frame\n");
}

TEST_F(PackTest, EveryThreadCountWritesTheSameFrame) {
  std::string content;
  // Each kind adds 328013 bytes, five blocks and 333 bytes, so the joins between kinds drift away
  // from the block limits and some blocks hold two kinds of data.
  for (const std::string& kind : SyntheticKinds()) content += Kind(kind, 5 * 65536 + 333);
  Write("in", content);
  std::string reference;
  for (const char* t : {"1", "0", "2", "7"}) {
    SCOPED_TRACE(std::string("-T") + t);
    const ProcessResult r = Pack({"-c", "-B", "64K", "-T", t, Path("in")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first run, with one thread, sets the reference that the other thread counts are held to.
    // Its comparison with itself is trivially true.
    if (reference.empty()) reference = r.out;
    EXPECT_TRUE(r.out == reference);
  }
  Write("in.ostf", reference);
  for (const char* t : {"1", "0", "3"}) {
    const ProcessResult d = Pack({"-dc", "-T", t, Path("in.ostf")});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(d.out == content);
  }
}

// A file longer than a read chunk (4 MiB) is mapped and handed on in place:
// its frame is the library's frame of the content for every thread count,
// also from standard input that is a file already read in part (to an
// offset that is not a page's), and such a frame expands to the content the
// same ways.
TEST_F(PackTest, LargeFilesGiveTheLibrarysFrameAndContent) {
  // 9 MiB and 333 bytes. The random parts, more than 5 MiB together, are there to keep the frame
  // itself above 4 MiB, so that expanding also reads a file longer than one chunk; the assertion
  // on the frame's size checks this.
  const std::string content = Kind("random", 3 << 20) + Kind("short8", 2 << 20) + Kind("zeros", 2 << 20) +
                              Kind("random", (2 << 20) + 333);
  Write("in", content);
  // Builds the expected frame in this process through the library. Only the block size is set, to
  // match -B 64K, so the comparison also requires the program's other defaults to agree with those
  // of FrameOptions.
  const auto frameOf = [](const std::string& bytes) {
    FrameOptions o;
    o.blockSize = 65536;
    FrameError e;
    const std::vector<std::uint8_t> f =
        PackFrame(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), o, &e);
    EXPECT_EQ(e.code, FrameErrc::kNone) << e.message;
    return Str(f);
  };
  const std::string frame = frameOf(content);
  ASSERT_GT(frame.size(), std::size_t{4} << 20);
  for (const char* t : {"1", "2", "0"}) {
    SCOPED_TRACE(std::string("-T") + t);
    const ProcessResult r = Pack({"-c", "-B", "64K", "-T", t, Path("in")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == frame);
  }
  // dd and the program share one open standard input within the braces, so the 1000 bytes dd reads
  // move the offset at which the program starts. 1000 is not a multiple of a page size such as
  // 4096.
  const std::string skip1000 = "dd bs=1000 count=1 of=/dev/null 2>/dev/null; ";
  ProcessResult r = Shell("{ " + skip1000 + "$P -c -B 64K; } < " + Q(Path("in")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == frameOf(content.substr(1000)));

  Write("in.ostf", frame);
  for (const char* t : {"1", "2", "0"}) {
    SCOPED_TRACE(std::string("-d -T") + t);
    r = Pack({"-dc", "-T", t, Path("in.ostf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == content);
  }
  // The filler is as long as what dd skips, so the program's first byte is the first byte of the
  // frame.
  Write("after1000", std::string(1000, 'x') + frame);
  r = Shell("{ " + skip1000 + "$P -dc; } < " + Q(Path("after1000")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == content);
  // A damaged byte in the middle is found there too, and no output is left.
  std::string damaged = frame;
  // Flips a single bit. The name checked at the end, "bad", is the one -d derives from "bad.ostf".
  damaged[damaged.size() / 2] ^= 0x10;
  Write("bad.ostf", damaged);
  r = Pack({"-d", Path("bad.ostf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad.ostf"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists("bad"));
}

// The largest resident size of the processes a shell command runs, from a
// child of the test that waits for it.
long MaxChildRssKiB(const std::string& command, int* status) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Run from a fresh fork, so that RUSAGE_CHILDREN covers this command alone and not the
    // programs earlier tests started. On Linux ru_maxrss is in KiB and is the peak of the largest
    // single descendant, not the sum over a pipeline.
    const int rc = std::system(("P=" + Q(kPack) + "; " + command).c_str());
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    // 255 stands for a shell that did not exit normally, so a signal cannot pass for status 0.
    const long values[2] = {usage.ru_maxrss, WIFEXITED(rc) ? WEXITSTATUS(rc) : 255};
    if (write(fds[1], values, sizeof values) != static_cast<ssize_t>(sizeof values)) _exit(1);
    // _exit skips the exit handlers and the buffered output this child has inherited from the test
    // process; a plain exit could run or print them a second time.
    _exit(0);
  }
  // The parent's copy of the write end must be closed before the read. Otherwise a child that died
  // without writing would leave the read waiting forever instead of returning 0.
  close(fds[1]);
  long values[2] = {-1, -1};
  const ssize_t n = read(fds[0], values, sizeof values);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  // On this path *status is left untouched, so callers set it to -1 first and their check of the
  // status fails.
  if (n != static_cast<ssize_t>(sizeof values)) return -1;
  *status = static_cast<int>(values[1]);
  return values[0];
}

TEST_F(PackTest, FiveGibibytesThroughPipesInBoundedMemory) {
  const std::string big = Path("sparse");
  {
    std::FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Extending an empty file this way leaves a hole that reads as zeros, so on a file system with
    // sparse files the 5 GiB take almost no disk space.
    ASSERT_EQ(ftruncate(fileno(f), std::int64_t{5} << 30), 0);
    std::fclose(f);
  }
  // The frame streams through a pipe into a reader that expands and checks
  // every block: the listing gives the content's length and its checksum.
  int status = -1;
  // The status is the listing's, the last stage of the pipeline; the memory figure is the larger
  // of the two programs' peaks.
  const long rss = MaxChildRssKiB("$P -c -T2 " + Q(big) + " | $P -l -T2 - > " + Q(Path("list")), &status);
  ASSERT_EQ(status, 0);
  const std::string list = Read("list");
  // 5 GiB is 5368709120 bytes, and in the default blocks of 1 MiB (1048576 bytes) that makes 5120
  // of them.
  EXPECT_NE(list.find(" 5120 "), std::string::npos) << list;  // blocks
  EXPECT_NE(list.find(" 5368709120 "), std::string::npos) << list;
  EXPECT_NE(list.find("XXH3 ok"), std::string::npos) << list;
  // Rules out the -1 of a failed measurement, which would satisfy the upper limit below.
  EXPECT_GT(rss, 0);
  EXPECT_LT(rss, 64 * 1024) << "KiB";
}

// A header that claims 2^62 bytes of content in 64 MiB blocks, then one
// stored block of 3 bytes: refused at the end mark, with no memory taken for
// what the header only claims.
TEST_F(PackTest, OverLongContentLengthTakesNoMemoryBeforeData) {
  // The content length is the eight bytes before the check byte, lowest first: seven zeros and
  // 0x40 on top give 0x40 << 56, which is 2^62. Explicit lengths are passed because a string built
  // from a literal alone would stop at its first zero byte.
  std::string frame = std::string("\x8F\x4F\x53\x1A\x01\x03\x1A", 7) + std::string(7, '\0') + '\x40';
  // The check byte covers the 15 bytes before it and completes the 16-byte header. It has to be
  // right, or the frame would be refused here and the length never be compared.
  frame.push_back(static_cast<char>(frame::HeaderCheck(reinterpret_cast<const std::uint8_t*>(frame.data()), 15)));
  // The block word is stored lowest byte first, with the length 3 in its low part. Header, word
  // and data take 16 + 4 + 3 bytes, so the end mark starts at byte 23, the offset the message
  // names.
  frame += std::string("\x03\x00\x00\x20", 4) + "abc" + std::string(4, '\0') + std::string(8, '\0');
  Write("claim.ostf", frame);
  const ProcessResult r = Pack({"-t", Path("claim.ostf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ostrel-pack: " + Path("claim.ostf") +
                       ": the frame ends at byte 23 after 3 bytes of content, not the 4611686018427387904 bytes "
                       "of its header\n");
  int status = -1;
  const long rss = MaxChildRssKiB("$P -d -c " + Q(Path("claim.ostf")) + " > /dev/null 2>&1", &status);
  EXPECT_EQ(status, 1);
  // The limit is half of one 64 MiB block, so filling a buffer of the claimed block size would
  // already exceed it.
  EXPECT_LT(rss, 32 * 1024) << "KiB";
}

// A small frame of three blocks: changing any of its bytes, in several ways,
// gives a message naming the file, status 1 and no output file.
TEST_F(PackTest, EveryChangedByteIsDetected) {
  // 196508 bytes, almost all zero, with a byte set every 3001. That keeps the frame under 1500
  // bytes, which matters because the program runs twice for each byte of it.
  std::string content(3 * 65536 - 100, '\0');
  for (std::size_t i = 0; i < content.size(); i += 3001) content[i] = static_cast<char>(i);
  Write("in", content);
  ASSERT_EQ(Pack({"-B", "64K", "--block-check", Path("in")}).status, 0);
  const std::string frame = Read("in.ostf");
  ASSERT_LT(frame.size(), 1500u);
  for (std::size_t at = 0; at < frame.size(); ++at) {
    // One mask flips the lowest bit and the other inverts all eight; neither can leave the byte as
    // it was.
    for (int flip : {0x01, 0xFF}) {
      std::string bad = frame;
      bad[at] = static_cast<char>(bad[at] ^ flip);
      Write("bad.ostf", bad);
      // Odd offsets use two threads and even ones a single thread, so both settings meet damage
      // throughout the frame without doubling the runs.
      const ProcessResult r = Pack({"-d", "-T", at % 2 ? "2" : "1", Path("bad.ostf")});
      ASSERT_EQ(r.status, 1) << "byte " << at << " ^ " << flip << " accepted";
      // rfind with position 0 can match only at the start, so this tests the beginning of the
      // message and leaves the rest open.
      ASSERT_EQ(r.err.rfind("ostrel-pack: " + Path("bad.ostf") + ": ", 0), 0u) << r.err;
      ASSERT_FALSE(Exists("bad")) << "byte " << at;
    }
  }
}

TEST_F(PackTest, TruncationAtEveryOffsetIsRefused) {
  std::string content(2 * 65536 + 5, '\x11');
  for (std::size_t i = 0; i < content.size(); i += 777) content[i] = '\xAA';
  Write("in", content);
  ASSERT_EQ(Pack({"-B", "64K", Path("in")}).status, 0);
  const std::string frame = Read("in.ostf");
  ASSERT_LT(frame.size(), 2000u);
  // The loop stops one short of the full length, so every prefix is cut. The prefix of length 0 is
  // an empty file, which has a message of its own.
  for (std::size_t n = 0; n < frame.size(); ++n) {
    Write("cut.ostf", frame.substr(0, n));
    const ProcessResult r = Pack({"-d", Path("cut.ostf")});
    ASSERT_EQ(r.status, 1) << n;
    ASSERT_NE(r.err.find(n == 0 ? "empty" : "ends at byte " + std::to_string(n)), std::string::npos) << r.err;
    ASSERT_FALSE(Exists("cut")) << n;
  }
}

TEST_F(PackTest, DamagedFrameMessageNamesFileBlockAndOffset) {
  Write("in", Kind("short8", 200000));
  ASSERT_EQ(Pack({"-w", "8", "-B", "64K", Path("in")}).status, 0);
  std::string frame = Read("in.ostf");
  // A byte of the first block's payload (after the 16-byte header and the
  // block word) changed: a damaged record or a content checksum mismatch.
  frame[16 + 4 + 100] = static_cast<char>(frame[16 + 4 + 100] ^ 0x55);
  Write("in.ostf", frame);
  const ProcessResult r = Pack({"-t", Path("in.ostf")});
  // Either of two checks may catch the change, so only what their messages share is required: the
  // file's name in front and a byte offset.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("ostrel-pack: " + Path("in.ostf") + ": ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("byte"), std::string::npos) << r.err;

  // Foreign input: a raw stream and text.
  Write("raw.ostf", std::string("\xAA\x05\x41\x42\x43", 5));
  const ProcessResult raw = Pack({"-d", Path("raw.ostf")});
  EXPECT_EQ(raw.status, 1);
  EXPECT_EQ(raw.err, "ostrel-pack: " + Path("raw.ostf") + ": not an Ostrel frame (no frame magic at byte 0)\n");
  EXPECT_FALSE(Exists("raw"));
}

// ---------------------------------------------------------------------------
// Outputs.

TEST_F(PackTest, ExistingOutputIsReplacedOnlyWithForce) {
  const std::string content = Kind("short8", 5000);
  Write("in", content);
  // Not a frame, so a replaced file is easy to tell from a kept one.
  Write("in.ostf", "old");
  ProcessResult r = Pack({Path("in")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Msg(pack::kOutputExists, Path("in.ostf")));
  EXPECT_EQ(Read("in.ostf"), "old");
  r = Pack({"-f", Path("in")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Read("in.ostf"), "old");

  r = Pack({"-d", Path("in.ostf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Msg(pack::kOutputExists, Path("in")));
  // Naming the output with -o is not leave to replace it; that still takes -f.
  r = Pack({"-d", "-o", Path("in"), Path("in.ostf")});
  EXPECT_EQ(r.status, 1);
  r = Pack({"-d", "-f", "-o", Path("out"), Path("in.ostf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out"), content);
  EXPECT_EQ(DirEntries(dir_.path()), (std::vector<std::string>{"in", "in.ostf", "out"}));

  // The output may not be the input itself.
  r = Pack({"-f", "-o", Path("in"), Path("in")});
  // -f does not lift this rule, and the content is compared afterwards because opening the input
  // for writing could have destroyed it.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Msg(pack::kOutputIsInput, Path("in")));
  EXPECT_EQ(Read("in"), content);
}

TEST_F(PackTest, RmRemovesTheInputOnlyAfterSuccess) {
  const std::string content = Kind("pixels32", 70000);
  Write("in", content);
  ASSERT_EQ(Pack({"--rm", Path("in")}).status, 0);
  EXPECT_FALSE(Exists("in"));
  ASSERT_EQ(Pack({"-d", "--rm", Path("in.ostf")}).status, 0);
  EXPECT_FALSE(Exists("in.ostf"));
  EXPECT_EQ(Read("in"), content);

  // A failure keeps the input.
  Write("in.ostf", "taken");
  // The frame's name is already taken and -f is not given, so the run fails before there is any
  // result that could stand in for the input.
  EXPECT_EQ(Pack({"--rm", Path("in")}).status, 1);
  EXPECT_TRUE(Exists("in"));
  Write("bad.ostf", "not a frame");
  EXPECT_EQ(Pack({"-d", "--rm", Path("bad.ostf")}).status, 1);
  EXPECT_TRUE(Exists("bad.ostf"));
  EXPECT_FALSE(Exists("bad"));
  // -k is the default and keeps it.
  ASSERT_EQ(Pack({"-k", "-f", Path("in")}).status, 0);
  EXPECT_TRUE(Exists("in"));
}

TEST_F(PackTest, SeveralFilesContinueAfterAFailure) {
  Write("a", Kind("short8", 3000));
  Write("c", Kind("zeros", 3000));
  // The missing file is in the middle, so c.ostf can exist only if the run went on after the
  // failure; the status still reports it.
  const ProcessResult r = Pack({Path("a"), Path("missing"), Path("c")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ostrel-pack: " + Path("missing") + ": cannot open: No such file or directory\n");
  EXPECT_EQ(DirEntries(dir_.path()), (std::vector<std::string>{"a", "a.ostf", "c", "c.ostf"}));
  // Expanding, with one damaged among them.
  fs::remove(Path("a"));
  // With the originals gone, -d can write to their names without -f, and what is read back must
  // come from the frames.
  fs::remove(Path("c"));
  Write("b.ostf", "garbage!");
  const ProcessResult d = Pack({"-d", Path("a.ostf"), Path("b.ostf"), Path("c.ostf")});
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(Read("a"), Kind("short8", 3000));
  EXPECT_EQ(Read("c"), Kind("zeros", 3000));
  EXPECT_FALSE(Exists("b"));
}

TEST_F(PackTest, DecompressWantsTheSuffixUnlessOutputIsNamed) {
  Write("data", Kind("short8", 1000));
  ASSERT_EQ(Pack({"-c", Path("data")}).status, 0);
  // The redirection gives a valid frame a name without .ostf. No output name can be derived from
  // it, so the refusal is about the name and not the data.
  ASSERT_EQ(Shell("$P -c " + Q(Path("data")) + " > " + Q(Path("frame.bin"))).status, 0);
  ProcessResult r = Pack({"-d", Path("frame.bin")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Msg(pack::kUnknownSuffix, Path("frame.bin")));
  r = Pack({"-d", "-o", Path("restored"), Path("frame.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("restored"), Read("data"));
}

TEST_F(PackTest, TestAndListWriteNothing) {
  Write("in", Kind("pixels32", 300000));
  ASSERT_EQ(Pack({"-B", "64K", "-w", "32", Path("in")}).status, 0);
  fs::remove(Path("in"));
  ProcessResult r = Pack({"-t", Path("in.ostf")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  r = Pack({"-l", Path("in.ostf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')).find("Frames"), 0u) << r.out;
  // 300000 bytes in blocks of 65536 make four full blocks and a fifth of 37856, all packed at the
  // width 32 that was asked for.
  EXPECT_NE(r.out.find("32:5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 300000 "), std::string::npos) << r.out;
  EXPECT_EQ(DirEntries(dir_.path()), std::vector<std::string>{"in.ostf"});
}

TEST_F(PackTest, BrokenPipeIsAFailure) {
  // Far more data than a pipe holds, so the program is still writing when head leaves after 10
  // bytes.
  Write("in", Kind("random", 8 << 20));
  const ProcessResult r =
      Shell("{ $P -c -T1 " + Q(Path("in")) + " 2> " + Q(Path("err")) + "; echo $? > " + Q(Path("st")) +
            "; } | head -c 10 > /dev/null");
  EXPECT_EQ(r.status, 0);
  // The pipeline's status is head's, so the program's own is saved in a file. A plain 1 and a
  // message mean it saw the write error itself; death by SIGPIPE would make the shell report a
  // number above 128 and leave no message.
  EXPECT_EQ(Read("st"), "1\n");
  EXPECT_EQ(Read("err"), "ostrel-pack: standard output: cannot write: Broken pipe\n");
}

TEST_F(PackTest, SignalLeavesNoPartialOutput) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    execl(kPack.c_str(), kPack.c_str(), "-o", Path("out.ostf").c_str(), fifo.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Feed a few blocks and keep the pipe open: the program waits for more,
  // with its temporary file beside the target.
  std::FILE* feed = std::fopen(fifo.c_str(), "wb");
  ASSERT_NE(feed, nullptr);
  const std::string chunk = Kind("short8", 3 << 20);
  // 3 MiB is more than a pipe holds, so this returns only after the program has taken in most of
  // the data.
  std::fwrite(chunk.data(), 1, chunk.size(), feed);
  std::fflush(feed);
  bool temporary = false;
  // Waits up to 500 times 10 ms, five seconds, for a second entry beside the FIFO itself.
  for (int i = 0; i < 500 && !temporary; ++i) {
    temporary = DirEntries(dir_.path()).size() > 1;
    if (!temporary) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(temporary);
  kill(pid, SIGTERM);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // Closed only after the program is gone: an earlier close would end its input and let it finish
  // normally. The flush above left nothing buffered, so no write is made to a pipe without a
  // reader.
  std::fclose(feed);
  // The program must still die of the signal after removing its temporary file, so that whoever
  // started it sees SIGTERM and not an ordinary exit.
  EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGTERM);
  EXPECT_EQ(DirEntries(dir_.path()), std::vector<std::string>{"fifo"});
}

// Runs the program with standard output on a terminal (a pseudo-terminal)
// and standard input from `input`; returns its status, with what it wrote
// to the terminal and to standard error.
struct TtyResult {
  // Stays -1 if the terminal or the pipe could not be set up, or if the program was ended by a
  // signal, so it never equals an expected status.
  int status = -1;
  std::string terminal, err;
};

TtyResult RunOnTerminal(const std::vector<std::string>& args, const std::string& input) {
  TtyResult result;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  int errPipe[2];
  if (pipe(errPipe) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(slave, 1);
    dup2(errPipe[1], 2);
    close(master);
    // The pointers borrow from kPack and args, which stay alive until execv replaces the process.
    // The list must end in a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kPack.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kPack.c_str(), argv.data());
    _exit(127);
  }
  // The parent's copies of the terminal and of the pipe's write end must go, or the reads below
  // would not see their end when the child exits.
  close(slave);
  close(errPipe[1]);
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Two seconds without output also end the loop, so a silent program cannot hold it forever.
    if (poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    result.terminal.append(buf, static_cast<std::size_t>(n));
  }
  // Read only once the terminal has ended; until then the short messages wait in the pipe.
  for (ssize_t n; (n = read(errPipe[0], buf, sizeof buf)) > 0;) result.err.append(buf, static_cast<std::size_t>(n));
  close(errPipe[0]);
  close(master);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  return result;
}

TEST_F(PackTest, CompressedDataIsNeverWrittenToATerminal) {
  Write("in", "hello, terminal\n");
  // The four ways to reach standard output: no file at all, -c, "-" as the output and "-" as the
  // input. The third adds -f, which must not override the refusal.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-c", Path("in")}, {"-f", "-o", "-", Path("in")}, {"-"}}) {
    const TtyResult r = RunOnTerminal(args, Path("in"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, pack::kTerminalOutput);
    EXPECT_EQ(r.terminal, "");
  }
  // Expanded content may go to a terminal.
  ASSERT_EQ(Pack({Path("in")}).status, 0);
  const TtyResult d = RunOnTerminal({"-dc", Path("in.ostf")}, "/dev/null");
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.terminal, "hello, terminal\r\n");  // the terminal turns \n into \r\n
}

// ---------------------------------------------------------------------------
// The command line.

TEST(PackCommandLine, HelpAndVersionOnStandardOutput) {
  for (const char* opt : {"-h", "--help"}) {
    const ProcessResult r = RunProcess(kPack, {opt});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, pack::kHelp);
    EXPECT_EQ(r.err, "");
  }
  for (const char* opt : {"-V", "--version"}) {
    const ProcessResult r = RunProcess(kPack, {opt});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, pack::kVersion);
    EXPECT_EQ(r.err, "");
  }
}

TEST(PackCommandLine, BadOptionsAreRefusedBeforeAnyFile) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string tail = pack::kTryHelp;
  // The expected text is the whole of standard error, so no complaint about a file such as "x" may
  // come with it. In "-dx" the d is accepted and the message names the bad letter alone, as "-x".
  const std::vector<Case> cases = {
      {{"-w", "12", "x"}, Msg(pack::kBadWidth, "12")},
      {{"--width=7"}, Msg(pack::kBadWidth, "7")},
      {{"-w", "Auto"}, Msg(pack::kBadWidth, "Auto")},
      {{"-B", "100K"}, Msg(pack::kBadBlockSize, "100K")},
      {{"-B32K"}, Msg(pack::kBadBlockSize, "32K")},
      {{"--block-size", "128M"}, Msg(pack::kBadBlockSize, "128M")},
      {{"-B", "1G"}, Msg(pack::kBadBlockSize, "1G")},
      {{"-B", "-1"}, Msg(pack::kBadBlockSize, "-1")},
      {{"-T", "x"}, Msg(pack::kBadThreads, "x")},
      {{"-T257"}, Msg(pack::kBadThreads, "257")},
      {{"--bogus"}, Msg(pack::kUnknownOption, "--bogus")},
      {{"-x"}, Msg(pack::kUnknownOption, "-x")},
      {{"-dx"}, Msg(pack::kUnknownOption, "-x")},
      {{"--rm=yes"}, Msg(pack::kUnknownOption, "--rm=yes")},
      {{"-T"}, Msg(pack::kMissingArgument, "-T")},
      {{"--threads"}, Msg(pack::kMissingArgument, "--threads")},
      {{"-o", "out", "a", "b"}, Format(pack::kOutputNeedsOneFile, 2)},
  };
  for (const Case& c : cases) {
    const ProcessResult r = RunProcess(kPack, c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.message + tail);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(PackTest, OptionFormsAndEndOfOptions) {
  const std::string content = Kind("short8", 200000);
  Write("-w", content);  // a file whose name looks like an option
  std::string reference;
  // Four spellings of the same settings must give one frame: separate arguments, bundled letters
  // whose last takes the rest as its value, long names with "=", and long names with the value
  // apart. 65536, 64K and 64KiB are the same block size.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c", "-w", "16", "-B", "65536", "-T", "2", "--", Path("-w")},
        {"-cw16", "-B64K", "-T2", Path("-w")},
        {"--stdout", "--width=16", "--block-size=64K", "--threads=2", Path("-w")},
        {"--stdout", "--width", "16", "--block-size", "64KiB", "--threads", "2", "--", Path("-w")}}) {
    const ProcessResult r = Pack(args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (reference.empty()) reference = r.out;
    EXPECT_TRUE(r.out == reference);
  }
  // "--" makes the next argument a file, even "-w".
  const ProcessResult r = Shell("cd " + Q(dir_.path().string()) + " && $P -- -w && $P -dc -- -w.ostf | cmp - ./-w");
  EXPECT_EQ(r.status, 0) << r.err;
  // --no-check writes no content checksum, and -l says so.
  ASSERT_EQ(Pack({"--no-check", "-f", "-o", Path("nc.ostf"), Path("-w")}).status, 0);
  EXPECT_NE(Pack({"-l", Path("nc.ostf")}).out.find(" none "), std::string::npos);
  // Both frames hold the same content with the same defaults, so the 8 bytes between them are the
  // content checksum.
  EXPECT_EQ(fs::file_size(Path("nc.ostf")) + 8, fs::file_size(Path("-w.ostf")));
}

TEST_F(PackTest, VerboseReportsAndQuietSilencesNotes) {
  Write("in", Kind("zeros", 100000));
  ProcessResult r = Pack({"-v", Path("in")});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("ostrel-pack: " + Path("in") + ": 100000 -> ", 0), 0u) << r.err;
  // With -c no output file takes the input's place, so --rm is ignored with a note and the input
  // stays; -q drops only the note.
  r = Pack({"-c", "--rm", Path("in")});
  EXPECT_EQ(r.err, pack::kRmIgnored);
  EXPECT_TRUE(Exists("in"));
  r = Pack({"-q", "-c", "--rm", Path("in")});
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace ostrel
