/*
 * Forwards every C++ entry point to the kernel set that ChosenKernels() returns, indexed by symbol
 * width. No stream is read or written here; the functions pick a table entry and convert lengths
 * between the public types and those of the kernels. The encoders and plain decoders return a bare
 * length and so cannot report a fault, while the checked decoders and the sizing calls pass on the
 * kernel's fault, length and offset unchanged.
 */
#include <ostrel/ostrel_codec.h>

#include <cassert>

#include "kernel_table.h"

namespace ostrel {

// The longest input of the 32-bit entry points gives at most 2^32 - 1
// stream bytes at every width, so their results never wrap.
static_assert(EncodedBound(SymbolWidth::Bits8, kMaxEncodeLength32) == 0xFFFFFFFFu);
// The worst input alternates the escape with another symbol, since a lone escape becomes a
// three-symbol record. Here 2147483647 bytes are 1073741823 symbols and one tail byte: 536870912
// escapes at 6 bytes, 536870911 others at 2 and the tail make 4294967295.
static_assert(EncodedBound(SymbolWidth::Bits16, kMaxEncodeLength32) == 0xFFFFFFFFu);
static_assert(EncodedBound(SymbolWidth::Bits32, kMaxEncodeLength32) == 0xFFFFFFFFu);

// The 32-bit entry points take at most kMaxEncodeLength32 bytes to encode
// (asserted in debug builds); the 64-bit ones take any length that fits a
// buffer, which on a 32-bit host is below 2^32 as well.
std::uint32_t EncodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length) {
  // NDEBUG removes this check, so the limit is the caller's to keep: past it the output can reach
  // 2^32 bytes, of which the cast below keeps the low 32 bits.
  assert(length <= kMaxEncodeLength32 && "EncodeRuns8 takes at most 2147483647 bytes");
  return static_cast<std::uint32_t>(ChosenKernels()[SymbolWidth::Bits8].encode(src, dst, length));
}
std::uint32_t EncodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length) {
  assert(length <= kMaxEncodeLength32 && "EncodeRuns16 takes at most 2147483647 bytes");
  return static_cast<std::uint32_t>(ChosenKernels()[SymbolWidth::Bits16].encode(src, dst, length));
}
std::uint32_t EncodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length) {
  assert(length <= kMaxEncodeLength32 && "EncodeRuns32 takes at most 2147483647 bytes");
  return static_cast<std::uint32_t>(ChosenKernels()[SymbolWidth::Bits32].encode(src, dst, length));
}
std::uint64_t EncodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t length) {
  return ChosenKernels()[SymbolWidth::Bits64].encode(src, dst, static_cast<std::size_t>(length));
}

std::uint32_t DecodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length) {
  return static_cast<std::uint32_t>(ChosenKernels()[SymbolWidth::Bits8].decode(src, dst, length));
}
std::uint32_t DecodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length) {
  return static_cast<std::uint32_t>(ChosenKernels()[SymbolWidth::Bits16].decode(src, dst, length));
}
std::uint32_t DecodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length) {
  // The cast keeps the decoded length modulo 2^32, and at this width a single 12-byte record can
  // stand for 2^32 copies, or 2^34 bytes. ExpandedLength32 gives such totals in 64 bits.
  return static_cast<std::uint32_t>(ChosenKernels()[SymbolWidth::Bits32].decode(src, dst, length));
}
std::uint64_t DecodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t length) {
  return ChosenKernels()[SymbolWidth::Bits64].decode(src, dst, static_cast<std::size_t>(length));
}

// A literal stretch that overruns the room is cut at the last whole symbol that fits, but a run
// that overruns it is not started. With 5 bytes left, 7 literals store 5, while a run of 10 stores
// none and the fault offset is that of its record.
CheckedDecode DecodeRunsChecked8(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                 std::uint64_t room) noexcept {
  return ChosenKernels()[SymbolWidth::Bits8].decodeChecked(src, length, dst, room);
}
CheckedDecode DecodeRunsChecked16(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                  std::uint64_t room) noexcept {
  return ChosenKernels()[SymbolWidth::Bits16].decodeChecked(src, length, dst, room);
}
CheckedDecode DecodeRunsChecked32(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                  std::uint64_t room) noexcept {
  return ChosenKernels()[SymbolWidth::Bits32].decodeChecked(src, length, dst, room);
}
CheckedDecode DecodeRunsChecked64(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                  std::uint64_t room) noexcept {
  return ChosenKernels()[SymbolWidth::Bits64].decodeChecked(src, length, dst, room);
}
CheckedDecode DecodeRunsChecked(SymbolWidth width, const std::uint8_t* src, std::uint64_t length,
                                std::uint8_t* dst, std::uint64_t room) noexcept {
  return ChosenKernels()[width].decodeChecked(src, length, dst, room);
}

// A room of exactly the returned length is enough for the checked decoder at the same width.
ExpandedSize ExpandedLength8(const std::uint8_t* src, std::uint64_t length) noexcept {
  return ChosenKernels()[SymbolWidth::Bits8].expandedLength(src, length);
}
ExpandedSize ExpandedLength16(const std::uint8_t* src, std::uint64_t length) noexcept {
  return ChosenKernels()[SymbolWidth::Bits16].expandedLength(src, length);
}
ExpandedSize ExpandedLength32(const std::uint8_t* src, std::uint64_t length) noexcept {
  return ChosenKernels()[SymbolWidth::Bits32].expandedLength(src, length);
}
// Sizing has no room to exceed, yet kExceedsRoom can come back when the total would pass 2^64 - 1:
// a count of 2^61 - 1 means 2^61 copies of 8 bytes, one byte too many.
ExpandedSize ExpandedLength64(const std::uint8_t* src, std::uint64_t length) noexcept {
  return ChosenKernels()[SymbolWidth::Bits64].expandedLength(src, length);
}
ExpandedSize ExpandedLength(SymbolWidth width, const std::uint8_t* src, std::uint64_t length) noexcept {
  return ChosenKernels()[width].expandedLength(src, length);
}

}  // namespace ostrel
