// unostrel: expands a compressed file that ostrel wrote, checking the stream
// as it goes, and reports how fast the expansion ran.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include <ostrel/ostrel_codec.h>

#include "buffers.h"
#include "console.h"
#include "input.h"
#include "kernel_table.h"
#include "messages.h"
#include "output.h"
#include "timing.h"
#include "unostrel_messages.h"
#include "width.h"

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  Clock::time_point start;
  SymbolWidth width;
  // The sizing pass and the checked decoder of this width, from the kernel
  // set chosen before the clock started.
  const WidthKernels* kernels;
  const char* compressedPath;
  const char* uncompressedPath;
};

// Buffers released on every way out.
struct Buffer {
  std::uint8_t* data = nullptr;
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { ReleaseBuffer(data); }
};

// The message and status of a stream the checked decoder or the sizing pass
// refused; kExceedsRoom means the expansion is past what the program holds.
int ReportFault(const Run& run, StreamFault fault, std::uint64_t offset) {
  const auto at = static_cast<unsigned long long>(offset);
  switch (fault) {
    case StreamFault::kTruncatedRecord:
      Say(unmsg::kTruncatedRecord, run.compressedPath, WidthName(run.width), at);
      return kUnExitTruncatedRecord;
    case StreamFault::kCountOverflow:
      Say(unmsg::kCountOverflow, run.compressedPath, WidthName(run.width), at);
      return kUnExitCountOverflow;
    case StreamFault::kExceedsRoom:
    case StreamFault::kNone: break;
  }
  Say(unmsg::kExpansionTooLarge, run.compressedPath);
  return kUnExitExpansionTooLarge;
}

int Expand(const Run& run) {
  Input input;
  const InputFailures failures{unmsg::kCannotReadCompressed, kUnExitCannotReadCompressed,
                               unmsg::kCompressedTooLarge,   kUnExitCompressedTooLarge,
                               unmsg::kNoMemoryCompressed,   kUnExitNoMemoryCompressed};
  if (const int status = ReportInput(ReadWholeInput(run.compressedPath, kMaxCompressedBytes, 0, &input),
                                     run.compressedPath, input, failures)) {
    return status;
  }
  Buffer stream;
  stream.data = input.data;
  const std::uint64_t streamLength = input.length;

  // Writing the result over the stream would destroy the input.
  if (PathNamesInput(run.uncompressedPath, input)) {
    Say(unmsg::kCannotWriteUncompressed, run.uncompressedPath);
    return kUnExitCannotWriteUncompressed;
  }

  const ExpandedSize size = run.kernels->expandedLength(stream.data, streamLength);
  if (size.fault != StreamFault::kNone) return ReportFault(run, size.fault, size.faultOffset);
  if (size.length > kMaxExpandedBytes) return ReportFault(run, StreamFault::kExceedsRoom, 0);
  const auto length = static_cast<std::uint32_t>(size.length);

  Buffer restored;
  restored.data = ObtainBuffer(length);
  if (restored.data == nullptr) {
    Say(unmsg::kNoMemoryUncompressed);
    return kUnExitNoMemoryUncompressed;
  }
  PrefaultBuffer(restored.data, length);

  const CheckedDecode result =
      TimedPass(run.start, unmsg::kUncompressing, unmsg::kUncompressed, run.compressedPath,
                static_cast<long long>(streamLength), length,
                [&] { return run.kernels->decodeChecked(stream.data, streamLength, restored.data, length); });
  // The sizing pass has read the same stream by the same rules, so this
  // holds; were it ever not to, no output is better than a wrong one.
  if (result.fault != StreamFault::kNone || result.written != length) {
    return ReportFault(run, result.fault, result.faultOffset);
  }

  if (!WriteWholeOutput(run.uncompressedPath, restored.data, length)) {
    Say(unmsg::kCannotWriteUncompressed, run.uncompressedPath);
    return kUnExitCannotWriteUncompressed;
  }
  return kUnExitOk;
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
  using namespace ostrel;
  // The processor is probed for its kernel set before the clock starts.
  const KernelSet& kernels = ChosenKernels();
  const Clock::time_point start = Clock::now();
  PrepareOutputs();
  if (!BannerAndArguments(argc, 3, msg::kBanner1, msg::kBanner2, unmsg::kBanner3, unmsg::kUsage,
                          unmsg::kExample)) {
    return kUnExitUsage;
  }
  const SymbolWidth width = ParseWidth(argv[1]);
  const Run run{start, width, &kernels[width], argv[2], argv[3]};
  return Expand(run);
}
