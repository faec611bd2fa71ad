// The output writer in the programs' own process: an output written in
// pieces is not there until it is committed, an abort (also by leaving the
// scope) leaves the target as it was, and a non-regular file is written in
// place with its errors reported.
#include "output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "process_runner.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace test;
using Names = std::vector<std::string>;

bool WritePiece(Output& output, const std::string& piece) { return WriteOutput(output, piece.data(), piece.size()); }

TEST(OutputWriter, PiecesAppearOnlyOnceCommitted) {
  ScratchDir dir;
  WriteFileBytes(dir / "out", "previous content");
  Output output;
  ASSERT_TRUE(OpenOutput(output, (dir / "out").c_str()));
  const std::string pieces[] = {"first ", std::string(100000, 'x'), "", " last"};
  std::string whole;
  for (const std::string& piece : pieces) {
    ASSERT_TRUE(WritePiece(output, piece));
    whole += piece;
    // Until the commit the target holds what it held; the pieces go to a
    // temporary file beside it.
    EXPECT_EQ(ReadFileBytes(dir / "out"), "previous content");
  }
  const Names during = DirectoryNames(dir.path());
  ASSERT_EQ(during.size(), 2u);
  EXPECT_TRUE(during[0].starts_with(".out.")) << during[0];
  ASSERT_TRUE(CommitOutput(output));
  EXPECT_TRUE(ReadFileBytes(dir / "out") == whole);
  EXPECT_EQ(DirectoryNames(dir.path()), Names{"out"});
  // Committed once: the writer holds nothing more, and leaving the scope
  // changes nothing.
  EXPECT_FALSE(CommitOutput(output));
  EXPECT_FALSE(WritePiece(output, "more"));
}

TEST(OutputWriter, AbortKeepsThePreviousContentOrNoFile) {
  ScratchDir dir;
  WriteFileBytes(dir / "old", "previous content");
  {
    Output output;
    ASSERT_TRUE(OpenOutput(output, (dir / "old").c_str()));
    ASSERT_TRUE(WritePiece(output, "half of it"));
    AbortOutput(output);
  }
  {
    Output output;  // left without a commit: aborted as it goes out of scope
    ASSERT_TRUE(OpenOutput(output, (dir / "new").c_str()));
    ASSERT_TRUE(WritePiece(output, "half of it"));
  }
  EXPECT_EQ(ReadFileBytes(dir / "old"), "previous content");
  EXPECT_EQ(DirectoryNames(dir.path()), Names{"old"});
}

TEST(OutputWriter, OneTemporaryFilePerOpenOutputAndEachCommitsToItsOwnTarget) {
  ScratchDir dir;
  Output a;
  Output b;
  ASSERT_TRUE(OpenOutput(a, (dir / "a").c_str()));
  ASSERT_TRUE(OpenOutput(b, (dir / "b").c_str()));
  ASSERT_TRUE(WritePiece(a, "for a"));
  ASSERT_TRUE(WritePiece(b, "for b"));
  EXPECT_EQ(DirectoryNames(dir.path()).size(), 2u);
  ASSERT_TRUE(CommitOutput(b));
  AbortOutput(a);
  EXPECT_EQ(DirectoryNames(dir.path()), Names{"b"});
  EXPECT_EQ(ReadFileBytes(dir / "b"), "for b");
}

TEST(OutputWriter, NonRegularFilesAreWrittenInPlaceAndTheirErrorsReported) {
  Output null;
  ASSERT_TRUE(OpenOutput(null, "/dev/null"));
  EXPECT_TRUE(WritePiece(null, std::string(70000, 'x')));
  EXPECT_TRUE(CommitOutput(null));
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  Output full;
  ASSERT_TRUE(OpenOutput(full, "/dev/full"));
  errno = 0;
  EXPECT_FALSE(WritePiece(full, "x"));
  EXPECT_EQ(errno, ENOSPC);
}

TEST(OutputWriter, TargetsThatCannotBeFilesAreRefusedWithNothingCreated) {
  ScratchDir dir;
  fs::create_directory(dir / "sub");
  for (const std::string& bad : {dir / "sub", dir / "missing/x", dir / "x/", dir / "sub/..", std::string("/dev/null/x")}) {
    SCOPED_TRACE(bad);
    Output output;
    EXPECT_FALSE(OpenOutput(output, bad.c_str()));
    EXPECT_FALSE(WritePiece(output, "x"));
  }
  EXPECT_EQ(DirectoryNames(dir.path()), Names{"sub"});
  EXPECT_EQ(DirectoryNames(dir / "sub"), Names{});
}

TEST(OutputWriter, LinkLoopIsRefused) {
  ScratchDir dir;
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  Output output;
  EXPECT_FALSE(OpenOutput(output, (dir / "a").c_str()));
  EXPECT_EQ(DirectoryNames(dir.path()), (Names{"a", "b"}));
}

struct ShareCase {
  const char* a;
  const char* b;
  bool shared;
};

// In a directory holding "file" (with the hard link "hard"), the
// subdirectory "sub", and the links "soft" -> file, "dangling" -> new,
// "sub/up" -> ../new.
const ShareCase kShareCases[] = {
    {"file", "file", true},         {"file", "./file", true},  {"file", "sub/../file", true},
    {"file", "hard", true},         {"soft", "file", true},    {"soft", "hard", true},
    {"new", "new", true},           {"new", "./new", true},    {"dangling", "new", true},
    {"sub/up", "new", true},        {"sub/up", "dangling", true},
    {"file", "new", false},         {"new", "other", false},   {"dangling", "file", false},
    {"file", "sub/file", false},    {"new", "sub/new", false},
};

TEST(OutputsShareAFile, SpellingsAndLinksOfOneFileExistingOrNot) {
  ScratchDir dir;
  WriteFileBytes(dir / "file", "content");
  fs::create_hard_link(dir / "file", dir / "hard");
  fs::create_directory(dir / "sub");
  fs::create_symlink("file", dir / "soft");
  fs::create_symlink("new", dir / "dangling");
  fs::create_symlink("../new", dir / "sub/up");
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE(std::string(c.a) + " and " + c.b);
    EXPECT_EQ(OutputsShareAFile((dir / c.a).c_str(), (dir / c.b).c_str()), c.shared);
    EXPECT_EQ(OutputsShareAFile((dir / c.b).c_str(), (dir / c.a).c_str()), c.shared);
  }
  // Devices written in place may be named twice.
  EXPECT_FALSE(OutputsShareAFile("/dev/null", "/dev/null"));
}

}  // namespace
}  // namespace ostrel
