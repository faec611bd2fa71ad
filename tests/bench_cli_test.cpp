// ostrel-bench as a real process: its usage errors, a missing input, one
// result per file, width and path, and JSON whose sizes are the codec's.
// Runs use small files and a 1 ms minimum time; the figures are not judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <ostrel/ostrel_codec.h>

#include "process_runner.h"
#include "kernel_table.h"
#include "width.h"

namespace ostrel {
namespace {

using test::ProcessResult;
using test::RunProcess;
using test::ScratchDir;
using test::WriteFileBytes;

// Starts the benchmark program as a child process and hands back its exit status, standard output
// and standard error, which are all the tests below look at. The fixture writes the input files
// and keeps their bytes in memory, so expected sizes can be worked out in this process with the
// generic kernels, and expected path names come from the kernel table. Text output is matched with
// a regular expression, while JSON output goes through the small reader further down.
ProcessResult Bench(std::vector<std::string> args) { return RunProcess(OSTREL_BENCH_PATH, args); }

const std::vector<std::string> kAllWidths = {"8", "16", "32", "64"};

// The result depends on the machine: a kernel set is listed only if it reports itself as supported
// here, so expected line counts must be computed from this list and not written as constants.
std::vector<std::string> SupportedPaths() {
  std::vector<std::string> names;
  for (const KernelSet* k : AllKernels()) {
    if (k->supported()) names.push_back(k->name);
  }
  return names;
}

// Encodes the bytes with the generic kernel of the given width and keeps only the returned length.
// The width text must be one that ParseWidth accepts, because its result directly selects the
// kernel.
std::size_t ReferenceLength(const std::string& width, const std::string& bytes) {
  std::vector<std::uint8_t> out(2 * bytes.size() + 64);
  const auto* src = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return GenericKernels()[ParseWidth(width.c_str())].encode(src, out.data(), bytes.size());
}

// Two inputs whose streams differ per width: runs of bytes and of 16-bit
// pairs, escape bytes, and lengths that leave a tail at every width.
class BenchFiles : public ::testing::Test {
 protected:
  // Runs before each test. Expected sizes are computed later from the bytes held in files_, so a
  // changed seed or run pattern needs no new constants, as long as the inputs still contain runs,
  // escape bytes and tails.
  void SetUp() override {
    std::mt19937 rng(7);
    std::string runs;
    while (runs.size() < 5000) {
      // About one run in five is made of the escape byte 0xAA; the others use the values 0 to 3,
      // so neighbouring runs sometimes merge into a longer one.
      const char v = rng() % 5 == 0 ? '\xAA' : static_cast<char>(rng() % 4);
      runs.append(1 + rng() % 30, v);
      // The count is even, from 2 to 12 bytes, so the run amounts to whole 16-bit pairs.
      runs.append(2 * (1 + rng() % 6), static_cast<char>(rng() % 2 == 0 ? 0x11 : 0x22));
    }
    // The loop leaves at least 5000 bytes, so this only cuts. 4099 is 8 * 512 + 3, which leaves a
    // tail of 1 byte at width 16 and 3 bytes at widths 32 and 64; the 3001 bytes of noise leave 1
    // byte at each of these.
    runs.resize(4099);
    std::string noise(3001, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    files_ = {{dir_ / "runs.bin", runs}, {dir_ / "noise.bin", noise}};
    for (const auto& [path, bytes] : files_) WriteFileBytes(path, bytes);
  }

  std::vector<std::string> FileArgs() const {
    std::vector<std::string> paths;
    for (const auto& f : files_) paths.push_back(f.first);
    return paths;
  }

  ScratchDir dir_;
  // Pairs of path and content. The path is compared with the file name the program prints, so it
  // must be passed on the command line exactly as stored here.
  std::vector<std::pair<std::string, std::string>> files_;
};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A usage error names what was wrong (the option and the value as given) on
// its own line, then the usage text; standard output stays empty.
TEST_F(BenchFiles, BadArgumentsAreNamedBeforeTheUsageAndNothingIsMeasured) {
  // A readable file, so that in the cases using it the bad option is the only fault on the line.
  const std::string f = files_[0].first;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string widths = "(expected 8, 16, 32, 64 or all)";
  const std::string paths = "(expected scalar, sse2, avx2, best or all)";
  const std::string times = "(expected whole milliseconds from 1 to 86400000)";
  // The values probe the edges of parsing: digits followed by letters, an empty string, zero, and
  // 86400001, one past the upper limit of 86400000 ms (24 hours).
  const std::vector<Case> cases = {
      {{}, "no FILE to measure"},
      {{"--json"}, "no FILE to measure"},
      {{"--width", "12", f}, "invalid value '12' for --width " + widths},
      {{"--width", "8bit", f}, "invalid value '8bit' for --width " + widths},
      {{"--width", "", f}, "invalid value '' for --width " + widths},
      {{"--width"}, "--width needs a value"},
      {{"--path", "neon", f}, "invalid value 'neon' for --path " + paths},
      {{"--path"}, "--path needs a value"},
      {{"--min-time", "0", f}, "invalid value '0' for --min-time " + times},
      {{"--min-time", "ten", f}, "invalid value 'ten' for --min-time " + times},
      {{"--min-time", "5ms", f}, "invalid value '5ms' for --min-time " + times},
      {{"--min-time", "86400001", f}, "invalid value '86400001' for --min-time " + times},
      {{f, "--min-time"}, "--min-time needs a value"},
      {{"--frobnicate", f}, "unknown option '--frobnicate'"},
      // The first fault is the one named; --help after it does not rescue the line.
      {{"--width", "7", "--path", "neon", "--help"}, "invalid value '7' for --width " + widths},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The brackets keep an empty argument visible in the trace: --width with an empty value shows
    // as [--width][].
    for (const std::string& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    const ProcessResult r = Bench(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string first = "ostrel-bench: " + c.message + "\n";
    EXPECT_EQ(r.err.substr(0, first.size()), first) << r.err;
    // Searching from the end of the message line and expecting a hit at that very position proves
    // that the usage follows at once, with nothing in between.
    EXPECT_EQ(r.err.find("Usage: ostrel-bench ", first.size()), first.size()) << r.err;
  }
}

// --help (or -h) prints the usage on standard output and succeeds, wherever it
// stands among valid arguments; after "--" it is a file name like any other.
TEST_F(BenchFiles, HelpPrintsTheUsageOnStandardOutput) {
  const ProcessResult help = Bench({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(help.out.rfind("Usage: ostrel-bench [--width 8|16|32|64|all] ", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("\n  -h, --help "), std::string::npos) << help.out;

  // The usage text after an error is the same text.
  const ProcessResult wrong = Bench({"--frobnicate"});
  EXPECT_EQ(wrong.err, "ostrel-bench: unknown option '--frobnicate'\n" + help.out);

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"}, {"--width", "8", "--help", files_[0].first}}) {
    const ProcessResult r = Bench(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, help.out);
    EXPECT_EQ(r.err, "");
  }

  // This relies on the working directory holding no file called --help; the read then fails with
  // status 2, which shows that the word was taken as a file name.
  const ProcessResult asFile = Bench({"--min-time", "1", "--", "--help"});
  EXPECT_EQ(asFile.status, 2);
  EXPECT_EQ(asFile.err, "ostrel-bench: cannot read --help\n");
}

TEST_F(BenchFiles, MissingFileIsNamedBeforeAnythingIsMeasured) {
  const std::string missing = dir_ / "no-such-file";
  // The missing file comes last: the good one before it must not be measured.
  const ProcessResult r = Bench({"--min-time", "1", files_[0].first, missing});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ostrel-bench: cannot read " + missing + "\n");

  // A directory must be refused with the same message and status as a missing file.
  const ProcessResult directory = Bench({"--min-time", "1", dir_.path().string()});
  EXPECT_EQ(directory.status, 2);
  EXPECT_EQ(directory.err, "ostrel-bench: cannot read " + dir_.path().string() + "\n");
}

// One command line and the widths and paths it should produce. When paths is empty, bestOnly
// decides between the chosen kernel set and all supported ones.
struct LinesCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::string> widths;
  std::vector<std::string> paths;  // empty: the supported ones
  bool bestOnly = false;           // the chosen set alone
};

TEST_F(BenchFiles, OneLinePerFileWidthAndPathWithTheCodecsSizes) {
  const std::vector<LinesCase> cases = {
      {"defaults", {}, kAllWidths, {}, true},
      {"all_all", {"--width", "all", "--path", "all"}, kAllWidths, {}},
      {"one_each", {"--width", "16", "--path", "scalar"}, {"16"}, {"scalar"}},
      {"best_64", {"--path", "best", "--width", "64"}, {"64"}, {}, true},
  };
  // The groups are file, width, path, original size and encoded size. The file group takes no
  // white space, so the scratch path must contain none, and the .* lets the text between the
  // encode and memcpy figures pass unchecked.
  const std::regex line("(\\S+)  w(\\d+) +(\\S+) +(\\d+) -> +(\\d+) \\( *[0-9.]+%\\)  encode +[0-9.]+ GB/s .*"
                        "  memcpy +[0-9.]+ GB/s  memset +[0-9.]+ GB/s");
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paths = c.paths;
    if (paths.empty()) paths = c.bestOnly ? std::vector<std::string>{ChosenKernels().name} : SupportedPaths();

    const ProcessResult r = Bench(Concat(Concat({"--min-time", "1"}, c.options), FileArgs()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    std::set<std::tuple<std::string, std::string, std::string>> seen;
    std::istringstream lines(r.out);
    std::size_t count = 0;
    for (std::string text; std::getline(lines, text); ++count) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(text, m, line)) << text;
      // The insertion fails on a repeated file, width and path, so a duplicate line cannot make up
      // for a missing one in the count below.
      EXPECT_TRUE(seen.insert({m[1], m[2], m[3]}).second) << "repeated: " << text;
      for (const auto& [path, bytes] : files_) {
        if (m[1] != path) continue;
        EXPECT_EQ(std::stoull(m[4]), bytes.size()) << text;
        EXPECT_EQ(std::stoull(m[5]), ReferenceLength(m[2], bytes)) << text;
      }
    }
    // With the defaults this is 2 files * 4 widths * 1 path = 8 lines. Count, uniqueness and the
    // lookups below together require exactly the expected set of lines.
    EXPECT_EQ(count, files_.size() * c.widths.size() * paths.size());
    for (const auto& f : files_) {
      for (const std::string& w : c.widths) {
        for (const std::string& p : paths) EXPECT_EQ(seen.count({f.first, w, p}), 1u) << f.first << " " << w << " " << p;
      }
    }
  }
}

TEST_F(BenchFiles, EmptyFileIsSkippedWithANote) {
  const std::string empty = dir_ / "empty";
  WriteFileBytes(empty, "");
  const ProcessResult alone = Bench({"--min-time", "1", empty});
  // Status 5 means that no file was left to measure; an empty file beside a usable one gives the
  // same note but status 0.
  EXPECT_EQ(alone.status, 5);
  EXPECT_EQ(alone.out, "");
  EXPECT_EQ(alone.err, "ostrel-bench: " + empty + " is empty; nothing to measure\nostrel-bench: nothing measured\n");

  const ProcessResult withOther = Bench({"--min-time", "1", "--width", "8", empty, files_[0].first});
  EXPECT_EQ(withOther.status, 0);
  EXPECT_EQ(withOther.err, "ostrel-bench: " + empty + " is empty; nothing to measure\n");
  EXPECT_EQ(withOther.out.rfind(files_[0].first + "  w8 ", 0), 0u) << withOther.out;
}

// Just enough JSON for the program's output: arrays, objects, strings
// without escapes other than \" and \\, and numbers.
struct Json;
using JsonObject = std::map<std::string, Json>;
using JsonArray = std::vector<Json>;
// A default-constructed value holds monostate until the reader fills it, so it passes for neither
// a number, a string, an array nor an object.
struct Json {
  std::variant<std::monostate, double, std::string, JsonArray, JsonObject> value;
};

// A recursive descent reader with a single cursor, i_, that moves only forward. After a failure
// the cursor and the output may be left part way, so the result is usable only when ReadDocument
// returns true.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}

  // False when the text is not one JSON value with nothing after it.
  bool ReadDocument(Json* out) {
    if (!Read(out)) return false;
    Skip();
    return i_ == s_.size();
  }

 private:
  void Skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Skips white space, then moves past the character only if it matches. A failed call therefore
  // lets the caller try another character, as when a comma is tried before the closing bracket.
  bool Eat(char c) {
    Skip();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool ReadString(std::string* out) {
    if (!Eat('"')) return false;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] == '\\') ++i_;
      if (i_ >= s_.size()) return false;
      out->push_back(s_[i_++]);
    }
    return Eat('"');
  }
  bool Read(Json* out) {
    Skip();
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '[') {
      ++i_;
      JsonArray items;
      // Trying the closing bracket first accepts an empty array. After a comma a value is
      // required, so [1,] fails when the number parser meets the bracket.
      if (!Eat(']')) {
        do {
          items.emplace_back();
          if (!Read(&items.back())) return false;
        } while (Eat(','));
        if (!Eat(']')) return false;
      }
      out->value = std::move(items);
      return true;
    }
    if (s_[i_] == '{') {
      ++i_;
      JsonObject members;
      if (!Eat('}')) {
        do {
          std::string key;
          // The order matters: the key must be complete before members[key] creates the entry that
          // Read fills. A repeated key overwrites the earlier value.
          if (!ReadString(&key) || !Eat(':') || !Read(&members[key])) return false;
        } while (Eat(','));
        if (!Eat('}')) return false;
      }
      out->value = std::move(members);
      return true;
    }
    if (s_[i_] == '"') {
      std::string text;
      if (!ReadString(&text)) return false;
      out->value = std::move(text);
      return true;
    }
    std::size_t used = 0;
    try {
      // Anything that is not an array, object or string must parse as a number; stod throws on
      // other text and reports in used how far to advance. It also accepts inf and nan, which is
      // why the test checks that the rates are finite.
      out->value = std::stod(s_.substr(i_), &used);
    } catch (...) {
      return false;
    }
    i_ += used;
    return true;
  }

  // Only a reference is kept, so the text must outlive the reader.
  const std::string& s_;
  std::size_t i_ = 0;
};

TEST_F(BenchFiles, JsonHasEveryKeyAndTheCodecsSizes) {
  const ProcessResult r = Bench(Concat({"--json", "--min-time", "1", "--path", "all"}, FileArgs()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Json doc;
  ASSERT_TRUE(JsonReader(r.out).ReadDocument(&doc)) << r.out;
  ASSERT_TRUE(std::holds_alternative<JsonArray>(doc.value)) << r.out;
  const JsonArray& items = std::get<JsonArray>(doc.value);
  const std::vector<std::string> paths = SupportedPaths();
  EXPECT_EQ(items.size(), files_.size() * kAllWidths.size() * paths.size());

  const std::set<std::string> numbers = {"width",        "original_bytes", "compressed_bytes", "encode_gbps",
                                         "decode_gbps",  "memcpy_gbps",    "memset_gbps",      "encode_ratio",
                                         "decode_ratio", "decode_memset_ratio"};
  const std::set<std::string> texts = {"file", "path", "cpu"};
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  for (const Json& item : items) {
    ASSERT_TRUE(std::holds_alternative<JsonObject>(item.value));
    const JsonObject& o = std::get<JsonObject>(item.value);
    std::set<std::string> keys;
    for (const auto& [key, value] : o) {
      // Unknown keys are collected too, so an extra key fails the comparison below just as a
      // missing one does.
      keys.insert(key);
      if (numbers.count(key) != 0) {
        ASSERT_TRUE(std::holds_alternative<double>(value.value)) << key;
      } else if (texts.count(key) != 0) {
        ASSERT_TRUE(std::holds_alternative<std::string>(value.value)) << key;
      }
    }
    std::set<std::string> expectedKeys = numbers;
    expectedKeys.insert(texts.begin(), texts.end());
    // This must stop the test before the two lambdas run: they use at and get, which throw on a
    // missing key or a wrong type.
    ASSERT_EQ(keys, expectedKeys);

    const auto num = [&o](const char* key) { return std::get<double>(o.at(key).value); };
    const auto text = [&o](const char* key) { return std::get<std::string>(o.at(key).value); };
    // Going through int gives "16" and not "16.000000", the form that ReferenceLength and the
    // trace need.
    const std::string width = std::to_string(static_cast<int>(num("width")));
    SCOPED_TRACE(text("file") + " width " + width + " path " + text("path"));
    EXPECT_TRUE(seen.insert({text("file"), width, text("path")}).second);
    EXPECT_NE(std::find(paths.begin(), paths.end(), text("path")), paths.end());
    EXPECT_FALSE(text("cpu").empty());

    const auto file = std::find_if(files_.begin(), files_.end(), [&](const auto& f) { return f.first == text("file"); });
    ASSERT_NE(file, files_.end());
    EXPECT_EQ(num("original_bytes"), static_cast<double>(file->second.size()));
    EXPECT_EQ(num("compressed_bytes"), static_cast<double>(ReferenceLength(width, file->second)));

    for (const char* rate : {"encode_gbps", "decode_gbps", "memcpy_gbps", "memset_gbps"}) {
      EXPECT_TRUE(std::isfinite(num(rate)) && num(rate) > 0) << rate << " = " << num(rate);
    }
    // The ratios are of the figures in the same object (each printed to 4 decimals).
    const auto near = [](double printed, double a, double b) { return std::abs(printed - a / b) <= 1e-4 + 1e-3 * a / b; };
    // The tolerance is 0.0001 for the rounding of the ratio plus 0.1% for that of the rates. Rates
    // of 2 and 8 give 0.25 with a margin of 0.00035, so 0.2503 passes and 0.2504 does not.
    EXPECT_TRUE(near(num("encode_ratio"), num("encode_gbps"), num("memcpy_gbps")));
    EXPECT_TRUE(near(num("decode_ratio"), num("decode_gbps"), num("memcpy_gbps")));
    EXPECT_TRUE(near(num("decode_memset_ratio"), num("decode_gbps"), num("memset_gbps")));
  }
}

}  // namespace
}  // namespace ostrel
