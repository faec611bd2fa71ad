// ostrel: compresses one file, expands the result again from memory, and
// reports how fast each pass ran.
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
#include "width.h"

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  Clock::time_point start;
  SymbolWidth width;
  // The encoder and decoder of this width, from the kernel set chosen before
  // the clock started. Lengths below 2^31 come back as they went in.
  const WidthKernels* kernels;
  const char* originalPath;
  const char* compressedPath;
  const char* uncompressedPath;
};

// Expands the stream held in memory, reports the pass, and writes the result.
int DecompressionPass(const Run& run, std::uint32_t length, std::uint8_t* compressed, std::uint32_t compressedLength) {
  std::uint8_t* restored = ObtainBuffer(DecodeRoom(length));
  if (restored == nullptr) {
    Say(msg::kNoMemoryUncompressed);
    return kExitNoMemoryUncompressed;
  }
  PrefaultBuffer(restored, DecodeRoom(length));

  const std::uint32_t restoredLength =
      TimedPass(run.start, msg::kUncompressing, msg::kUncompressed, run.compressedPath,
                static_cast<long>(compressedLength), length,
                [&] {
                  return static_cast<std::uint32_t>(run.kernels->decode(compressed, restored, compressedLength));
                });

  if (!WriteWholeOutput(run.uncompressedPath, restored, restoredLength)) {
    Say(msg::kCannotWriteUncompressed, run.uncompressedPath);
    return kExitCannotWriteUncompressed;
  }
  ReleaseBuffer(restored);
  ReleaseBuffer(compressed);
  return kExitOk;
}

int CompressionPass(const Run& run) {
  // The original's buffer has 8 spare bytes past its end, as it always had.
  Input input;
  const InputFailures failures{msg::kCannotReadOriginal, kExitCannotReadOriginal, msg::kOriginalTooLarge,
                               kExitOriginalTooLarge,        msg::kNoMemoryOriginal,   kExitNoMemoryOriginal};
  if (const int status = ReportInput(ReadWholeInput(run.originalPath, kMaxOriginalBytes, 8, &input),
                                     run.originalPath, input, failures)) {
    return status;
  }
  const auto length = static_cast<std::uint32_t>(input.length);
  std::uint8_t* original = input.data;

  // Writing either output over the original would destroy the input it was
  // made from, and writing both to one file would leave only the second;
  // refuse before any file is opened for writing.
  if (PathNamesInput(run.compressedPath, input)) {
    Say(msg::kCannotWriteCompressed, run.compressedPath);
    return kExitCannotWriteCompressed;
  }
  if (PathNamesInput(run.uncompressedPath, input) || OutputsShareAFile(run.compressedPath, run.uncompressedPath)) {
    Say(msg::kCannotWriteUncompressed, run.uncompressedPath);
    return kExitCannotWriteUncompressed;
  }

  const std::uint64_t room = EncodeRoom(run.width, length);
  std::uint8_t* compressed = ObtainBuffer(room);
  if (compressed == nullptr) {
    Say(msg::kNoMemoryCompressed);
    return kExitNoMemoryCompressed;
  }
  PrefaultBuffer(compressed, room);

  const std::uint32_t compressedLength =
      TimedPass(run.start, msg::kCompressing, msg::kCompressed, run.originalPath, static_cast<long>(length),
                length, [&] { return static_cast<std::uint32_t>(run.kernels->encode(original, compressed, length)); });

  ReleaseBuffer(original);
  if (!WriteWholeOutput(run.compressedPath, compressed, compressedLength)) {
    Say(msg::kCannotWriteCompressed, run.compressedPath);
    return kExitCannotWriteCompressed;
  }
  return DecompressionPass(run, length, compressed, compressedLength);
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
  using namespace ostrel;
  // The processor is probed for its kernel set before the clock starts.
  const KernelSet& kernels = ChosenKernels();
  const Clock::time_point start = Clock::now();
  PrepareOutputs();
  if (!BannerAndArguments(argc, 4, msg::kBanner1, msg::kBanner2, msg::kBanner3, msg::kUsage, msg::kExample)) {
    return kExitUsage;
  }
  const SymbolWidth width = ParseWidth(argv[1]);
  const Run run{start, width, &kernels[width], argv[2], argv[3], argv[4]};
  return CompressionPass(run);
}
