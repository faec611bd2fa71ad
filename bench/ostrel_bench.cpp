// ostrel-bench: measures each kernel set's encode and decode speed on whole
// files held in memory, next to memcpy and memset of the same size measured
// in the same run, in the manner of a classic in-memory compressor benchmark.
//
// For every file, width and path it checks the round trip once, untimed, then
// takes the best of several timed runs of each pass. A run repeats its call
// until it has lasted the minimum time, so that the clock's resolution and
// the call's fixed costs do not show. The four measurements take turns run by
// run, so each codec figure and its memcpy and memset baselines see the same
// machine state.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <ostrel/ostrel_codec.h>

#include "bench_support.h"
#include "buffers.h"
#include "input_file.h"
#include "kernel_table.h"

namespace ostrel::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Nanoseconds = std::chrono::nanoseconds;

enum Status : int {
  kStatusOk = 0,
  kStatusUsage = 1,
  kStatusCannotRead = 2,
  kStatusNoMemory = 3,
  kStatusRoundTripFailed = 4,
  kStatusNothingMeasured = 5,
};

constexpr char kUsage[] =
    "Usage: ostrel-bench [--width 8|16|32|64|all] [--path scalar|sse2|avx2|best|all] [--json]\n"
    "                    [--min-time MS] FILE...\n"
    "Measures encode and decode throughput of each FILE in memory, next to memcpy\n"
    "and memset of the same size.\n"
    "  --width W     symbol width in bits, or all (default: all)\n"
    "  --path P      kernel set, best (the one ostrel uses, default) or all\n"
    "  --json        print the results as a JSON array instead of text lines\n"
    "  --min-time MS shortest duration of one timed run (default: 100)\n"
    "  -h, --help    print this text on standard output and exit\n";

// Counted runs per measurement; the best one is reported.
constexpr int kRuns = 5;

// Paths that a build may leave out or a processor may lack; they are skipped
// with a note rather than refused as unknown.
constexpr const char* kKnownPaths[] = {"scalar", "sse2", "avx2"};

struct Options {
  std::vector<SymbolWidth> widths{SymbolWidth::Bits8, SymbolWidth::Bits16, SymbolWidth::Bits32,
                                  SymbolWidth::Bits64};
  std::string path = "best";
  bool json = false;
  Nanoseconds minTime = std::chrono::milliseconds(100);
  std::vector<const char*> files;
};

bool ParseWidths(std::string_view text, std::vector<SymbolWidth>* widths) {
  if (text == "all") return true;
  for (const SymbolWidth w : {SymbolWidth::Bits8, SymbolWidth::Bits16, SymbolWidth::Bits32, SymbolWidth::Bits64}) {
    if (text == WidthName(w)) {
      *widths = {w};
      return true;
    }
  }
  return false;
}

bool IsPathName(std::string_view text) {
  if (text == "best" || text == "all") return true;
  for (const char* known : kKnownPaths) {
    if (text == known) return true;
  }
  for (const KernelSet* k : AllKernels()) {
    if (text == k->name) return true;
  }
  return false;
}

// Whole milliseconds from 1 to a day.
bool ParseMinTime(std::string_view text, Nanoseconds* minTime) {
  long ms = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (error != std::errc() || end != text.data() + text.size() || ms < 1 || ms > 86400000) return false;
  *minTime = std::chrono::milliseconds(ms);
  return true;
}

// What the command line asks for. A usage error has been described on
// standard error, followed by the usage text.
enum class Parsed { kRun, kHelp, kUsageError };

Parsed UsageError(const std::string& what) {
  std::fprintf(stderr, "ostrel-bench: %s\n%s", what.c_str(), kUsage);
  return Parsed::kUsageError;
}

Parsed InvalidValue(std::string_view option, std::string_view value, std::string_view expected) {
  return UsageError("invalid value '" + std::string(value) + "' for " + std::string(option) + " (expected " +
                    std::string(expected) + ")");
}

Parsed ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return Parsed::kHelp;
    if (arg == "--json") {
      options->json = true;
      continue;
    }
    if (arg == "--") {
      for (++i; i < argc; ++i) options->files.push_back(argv[i]);
      break;
    }
    if (arg == "--width" || arg == "--path" || arg == "--min-time") {
      if (i + 1 >= argc) return UsageError(std::string(arg) + " needs a value");
      const std::string_view value = argv[++i];
      if (arg == "--width") {
        if (!ParseWidths(value, &options->widths)) return InvalidValue(arg, value, "8, 16, 32, 64 or all");
      } else if (arg == "--path") {
        if (!IsPathName(value)) return InvalidValue(arg, value, "scalar, sse2, avx2, best or all");
        options->path = value;
      } else if (!ParseMinTime(value, &options->minTime)) {
        return InvalidValue(arg, value, "whole milliseconds from 1 to 86400000");
      }
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') return UsageError("unknown option '" + std::string(arg) + "'");
    options->files.push_back(argv[i]);
  }
  if (options->files.empty()) return UsageError("no FILE to measure");
  return Parsed::kRun;
}

// The kernel sets to measure, in the order of AllKernels(); a set this build
// lacks or this processor cannot run is left out with a note.
std::vector<const KernelSet*> SelectPaths(const std::string& path) {
  std::vector<const KernelSet*> selected;
  if (path == "best") {
    selected.push_back(&ChosenKernels());
    return selected;
  }
  for (const KernelSet* k : AllKernels()) {
    if (path != "all" && path != k->name) continue;
    if (k->supported()) {
      selected.push_back(k);
    } else {
      std::fprintf(stderr, "ostrel-bench: this processor lacks the instructions of the %s path; skipped\n", k->name);
    }
  }
  if (path != "all" && FindKernels(path.c_str()) == nullptr) {
    std::fprintf(stderr, "ostrel-bench: the %s path is not built into this program; skipped\n", path.c_str());
  }
  return selected;
}

void CopyBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t length) noexcept {
  std::memcpy(dst, src, length);
}
void FillBytes(std::uint8_t* dst, int value, std::size_t length) noexcept { std::memset(dst, value, length); }

// Called through volatile pointers, so that the compiler can neither merge the
// repeated copies of one run nor drop them as dead stores.
void (*volatile gCopyBytes)(std::uint8_t*, const std::uint8_t*, std::size_t) noexcept = CopyBytes;
void (*volatile gFillBytes)(std::uint8_t*, int, std::size_t) noexcept = FillBytes;

// The best time per call of one measurement, and the calls per run it needs
// to last the minimum time.
struct Measurement {
  std::uint64_t callsPerRun = 1;
  int counted = 0;
  double bestNsPerCall = std::numeric_limits<double>::infinity();
};

// Times one run. A run shorter than the minimum is not counted; the calls per
// run grow so that the next one lasts long enough.
template <class Pass>
void TimeRun(Measurement& m, Nanoseconds minTime, Pass&& pass) {
  const Clock::time_point start = Clock::now();
  for (std::uint64_t i = 0; i < m.callsPerRun; ++i) pass(i);
  const Nanoseconds elapsed = std::chrono::duration_cast<Nanoseconds>(Clock::now() - start);
  if (elapsed < minTime) {
    const double ns = static_cast<double>(std::max<Nanoseconds::rep>(elapsed.count(), 1));
    const double grow = std::max(2.0, 1.2 * static_cast<double>(minTime.count()) / ns);
    m.callsPerRun = static_cast<std::uint64_t>(std::min(1e15, static_cast<double>(m.callsPerRun) * grow));
    return;
  }
  ++m.counted;
  m.bestNsPerCall =
      std::min(m.bestNsPerCall, static_cast<double>(elapsed.count()) / static_cast<double>(m.callsPerRun));
}

struct Result {
  std::string file;
  SymbolWidth width;
  std::string path;
  std::uint64_t originalBytes;
  std::uint64_t compressedBytes;
  double encodeGbps, decodeGbps, memcpyGbps, memsetGbps;
};

// Bytes per nanosecond are 10^9 bytes per second.
double Gbps(std::uint64_t bytes, double nsPerCall) { return static_cast<double>(bytes) / nsPerCall; }
double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

void PrintLine(const Result& r) {
  const double percent = 100.0 * static_cast<double>(r.compressedBytes) / static_cast<double>(r.originalBytes);
  std::printf("%s  w%-2s %-6s %12llu -> %12llu (%7.2f%%)  encode %7.2f GB/s %5.2fx  decode %7.2f GB/s %5.2fx"
              "  memcpy %7.2f GB/s  memset %7.2f GB/s\n",
              r.file.c_str(), WidthName(r.width), r.path.c_str(), static_cast<unsigned long long>(r.originalBytes),
              static_cast<unsigned long long>(r.compressedBytes), percent, r.encodeGbps,
              Ratio(r.encodeGbps, r.memcpyGbps), r.decodeGbps, Ratio(r.decodeGbps, r.memcpyGbps), r.memcpyGbps,
              r.memsetGbps);
  std::fflush(stdout);
}

void PrintJson(const std::vector<Result>& results, const std::string& cpu) {
  std::printf("[");
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    std::printf("%s\n  {\"file\": %s, \"width\": %s, \"path\": %s, \"cpu\": %s, \"original_bytes\": %llu, "
                "\"compressed_bytes\": %llu, \"encode_gbps\": %.4f, \"decode_gbps\": %.4f, \"memcpy_gbps\": %.4f, "
                "\"memset_gbps\": %.4f, \"encode_ratio\": %.4f, \"decode_ratio\": %.4f, "
                "\"decode_memset_ratio\": %.4f}",
                i == 0 ? "" : ",", JsonString(r.file).c_str(), WidthName(r.width), JsonString(r.path).c_str(),
                JsonString(cpu).c_str(), static_cast<unsigned long long>(r.originalBytes),
                static_cast<unsigned long long>(r.compressedBytes), r.encodeGbps, r.decodeGbps, r.memcpyGbps,
                r.memsetGbps, Ratio(r.encodeGbps, r.memcpyGbps), Ratio(r.decodeGbps, r.memcpyGbps),
                Ratio(r.decodeGbps, r.memsetGbps));
  }
  std::printf("\n]\n");
  std::fflush(stdout);
}

class Bench {
 public:
  explicit Bench(const Options& options) : options_(options), paths_(SelectPaths(options.path)) {}

  int Run() {
    if (paths_.empty()) {
      std::fprintf(stderr, "ostrel-bench: no requested path runs here; nothing measured\n");
      return kStatusNothingMeasured;
    }
    // Every file must be readable before hours of measuring begin.
    for (const char* path : options_.files) {
      std::uint64_t length = 0;
      std::FILE* file = OpenInputFile(path, &length);
      if (file == nullptr) return CannotRead(path);
      std::fclose(file);
    }
    for (const char* path : options_.files) {
      const int status = MeasureFile(path);
      if (status != kStatusOk) return status;
    }
    if (results_.empty()) {
      std::fprintf(stderr, "ostrel-bench: nothing measured\n");
      return kStatusNothingMeasured;
    }
    if (options_.json) PrintJson(results_, CpuModelName());
    return kStatusOk;
  }

 private:
  static int CannotRead(const char* path) {
    std::fprintf(stderr, "ostrel-bench: cannot read %s\n", path);
    return kStatusCannotRead;
  }

  static int NoMemory(const char* path, std::uint64_t length) {
    std::fprintf(stderr, "ostrel-bench: cannot allocate memory to hold %s (%llu bytes) and its copies\n", path,
                 static_cast<unsigned long long>(length));
    return kStatusNoMemory;
  }

  int MeasureFile(const char* path) {
    std::uint64_t length = 0;
    std::FILE* file = OpenInputFile(path, &length);
    if (file == nullptr) return CannotRead(path);
    if (length == 0) {
      std::fclose(file);
      std::fprintf(stderr, "ostrel-bench: %s is empty; nothing to measure\n", path);
      return kStatusOk;
    }
    std::uint64_t encodeRoom = 0;
    for (const SymbolWidth w : options_.widths) encodeRoom = std::max(encodeRoom, EncodeRoom(w, length));
    const OwnedBuffer original(length);
    const OwnedBuffer compressed(encodeRoom);
    const OwnedBuffer restored(DecodeRoom(length));
    // The buffers' lengths must also fit this host's size_t; ObtainBuffer refuses them otherwise.
    if (original.get() == nullptr || compressed.get() == nullptr || restored.get() == nullptr) {
      std::fclose(file);
      return NoMemory(path, length);
    }
    if (!ReadAndClose(file, original.get(), length)) return CannotRead(path);
    PrefaultBuffer(compressed.get(), encodeRoom);
    PrefaultBuffer(restored.get(), DecodeRoom(length));

    const Files files{path, original.get(), compressed.get(), restored.get(), static_cast<std::size_t>(length)};
    for (const SymbolWidth w : options_.widths) {
      for (const KernelSet* k : paths_) {
        const int status = Measure(files, w, *k);
        if (status != kStatusOk) return status;
      }
    }
    return kStatusOk;
  }

  struct Files {
    const char* path;
    const std::uint8_t* original;
    std::uint8_t* compressed;
    std::uint8_t* restored;
    std::size_t length;
  };

  int Measure(const Files& f, SymbolWidth width, const KernelSet& kernels) {
    const RoundTrip check = CheckRoundTrip(kernels, width, f.original, f.length, f.compressed, f.restored);
    if (!check.ok) {
      std::fprintf(stderr, "ostrel-bench: round trip failed for %s, width %s, path %s: %s\n", f.path,
                   WidthName(width), kernels.name, DescribeFailure(check, f.length).c_str());
      return kStatusRoundTripFailed;
    }
    const auto compressedLength = static_cast<std::size_t>(check.encodedLength);
    const RunKernelFn encode = kernels[width].encode;
    const RunKernelFn decode = kernels[width].decode;

    // A length that changes from one call to the next means the kernel is
    // not a function of its input, and its figures would mean nothing.
    bool lengthsHeld = true;
    Measurement enc, dec, copy, fill;
    while (std::min({enc.counted, dec.counted, copy.counted, fill.counted}) < kRuns) {
      if (enc.counted < kRuns) {
        TimeRun(enc, options_.minTime, [&](std::uint64_t) {
          lengthsHeld &= encode(f.original, f.compressed, f.length) == compressedLength;
        });
      }
      if (copy.counted < kRuns) {
        TimeRun(copy, options_.minTime, [&](std::uint64_t) { gCopyBytes(f.restored, f.original, f.length); });
      }
      if (dec.counted < kRuns) {
        TimeRun(dec, options_.minTime, [&](std::uint64_t) {
          lengthsHeld &= decode(f.compressed, f.restored, compressedLength) == f.length;
        });
      }
      if (fill.counted < kRuns) {
        // Zeros: the baseline is there for decoding runs of zeros, and this
        // kind of machine may store zero lines about twice as fast as others.
        TimeRun(fill, options_.minTime, [&](std::uint64_t) { gFillBytes(f.restored, 0, f.length); });
      }
    }
    if (!lengthsHeld) {
      std::fprintf(stderr, "ostrel-bench: %s, width %s, path %s: a timed call returned a different length\n",
                   f.path, WidthName(width), kernels.name);
      return kStatusRoundTripFailed;
    }

    const Result r{f.path,
                   width,
                   kernels.name,
                   f.length,
                   check.encodedLength,
                   Gbps(f.length, enc.bestNsPerCall),
                   Gbps(f.length, dec.bestNsPerCall),
                   Gbps(f.length, copy.bestNsPerCall),
                   Gbps(f.length, fill.bestNsPerCall)};
    results_.push_back(r);
    if (!options_.json) PrintLine(r);
    return kStatusOk;
  }

  const Options& options_;
  const std::vector<const KernelSet*> paths_;
  std::vector<Result> results_;
};

}  // namespace
}  // namespace ostrel::bench

int main(int argc, char** argv) {
  using namespace ostrel::bench;
  Options options;
  switch (ParseOptions(argc, argv, &options)) {
    case Parsed::kRun: break;
    case Parsed::kHelp: std::fputs(kUsage, stdout); return kStatusOk;
    case Parsed::kUsageError: return kStatusUsage;
  }
  Bench bench(options);
  return bench.Run();
}
