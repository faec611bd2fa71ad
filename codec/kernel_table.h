// The kernel table: every kernel set compiled in, each with all it does at
// each width, and the one-time choice among them. Internal to the codec;
// the public entry points, the programs, the tests, the benchmarks and the
// fuzz targets all find "the function for this width" here.
#ifndef OSTREL_CODEC_KERNEL_TABLE_H
#define OSTREL_CODEC_KERNEL_TABLE_H

#include <cstddef>
#include <cstdint>
#include <span>

#include <ostrel/ostrel_codec.h>

namespace ostrel {

// A trusted encoder or decoder, with the contract of EncodeRuns64 and
// DecodeRuns64 (ostrel_codec.h) on size_t lengths.
using RunKernelFn = std::size_t (*)(const std::uint8_t* src, std::uint8_t* dst, std::size_t length);

// Returns the first symbol in [p, end) that is the escape, counting whole
// symbols from p, or end when there is none. (end - p) is a multiple of the
// symbol size; nothing outside [p, end) is read.
using FindEscapeFn = const std::uint8_t* (*)(const std::uint8_t* p, const std::uint8_t* end) noexcept;

// The checked decoder and the sizing pass of one width, with the contracts
// of DecodeRunsChecked64 and ExpandedLength64.
using CheckedDecodeFn = CheckedDecode (*)(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                          std::uint64_t room) noexcept;
using ExpandedLengthFn = ExpandedSize (*)(const std::uint8_t* src, std::uint64_t length) noexcept;

// How far a prefix decoder got: the first `read` bytes of the stream, whole
// items, expanded into the first `written` bytes of the room.
struct DecodedPrefix {
  std::size_t read;
  std::size_t written;
};

// Expands a prefix of any stream (`length` a whole number of symbols) into a
// room of exactly `room` bytes, reading and storing nothing outside either,
// and stops before any item it does not take: at least before a malformed
// record or one that does not fit, and within the last few KiB of the room
// and the last bytes of the stream. The checked decoder goes on from there.
// Bytes of the room past `written` may have been stored.
using PrefixDecodeFn = DecodedPrefix (*)(const std::uint8_t* src, std::size_t length, std::uint8_t* dst,
                                         std::size_t room) noexcept;

// What one kernel set does at one width. The checked decoder and the sizing
// pass are the generic ones (runs_checked.h) over the set's escape search;
// where the set has a prefix decoder (decodePrefix, null otherwise), the
// checked decoder runs it first.
struct WidthKernels {
  RunKernelFn encode;
  RunKernelFn decode;
  FindEscapeFn findEscape;
  CheckedDecodeFn decodeChecked;
  ExpandedLengthFn expandedLength;
  PrefixDecodeFn decodePrefix;
};

// One kernel set: generic, SSE2, AVX2. Every set writes the same streams as
// the generic one; a set whose instructions the processor lacks reports
// supported() == false and must not be called.
struct KernelSet {
  const char* name;
  bool (*supported)();
  // By SymbolWidth, in its order: 8, 16, 32 and 64 bits.
  WidthKernels widths[4];

  // Any value other than the first three widths is the 64-bit width, as on
  // the command line.
  constexpr const WidthKernels& operator[](SymbolWidth width) const noexcept {
    const auto i = static_cast<std::size_t>(width);
    return widths[i < 3 ? i : 3];
  }
};
static_assert(static_cast<int>(SymbolWidth::Bits8) == 0 && static_cast<int>(SymbolWidth::Bits16) == 1 &&
              static_cast<int>(SymbolWidth::Bits32) == 2 && static_cast<int>(SymbolWidth::Bits64) == 3);

const KernelSet& GenericKernels() noexcept;

// Every kernel set compiled in, the generic one first, then in order of
// preference from the slowest to the fastest.
std::span<const KernelSet* const> AllKernels() noexcept;

// The fastest set the processor supports, chosen on the first call. A
// program that times the codec calls it before its clock starts.
const KernelSet& ChosenKernels() noexcept;

// The set with this name, or nullptr when none has it.
const KernelSet* FindKernels(const char* name) noexcept;

}  // namespace ostrel

#endif  // OSTREL_CODEC_KERNEL_TABLE_H
