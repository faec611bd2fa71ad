// Ostrel run-length codec: the public interface.
//
// The codec reads its input as fixed-width little-endian symbols of 1, 2, 4 or
// 8 bytes. A run of four or more equal symbols, and every run of the escape
// symbol (all bytes 0xAA), becomes a three-symbol record: escape, repeat count
// minus one, value. Other symbols are copied as they are, and the bytes after
// the last whole symbol (the tail) are copied unchanged at the end. A stream
// has no header; it is expanded with the width that produced it.
//
// All functions are pure: they read the source, write the destination and
// return the number of bytes written. They allocate nothing and never fail.
//
// Room the caller provides:
//   - An encoder returns at most EncodedBound(width, length) bytes. It reads
//     exactly `length` source bytes and may store up to kCodecSlack bytes past
//     the bytes it returns, so the destination must hold EncodeRoom(width,
//     length) bytes.
//   - A decoder is given a stream that the encoder of the same width wrote; it
//     reads exactly `length` stream bytes and returns the original's length D.
//     It may store up to kCodecSlack bytes past D, so the destination must hold
//     DecodeRoom(D) bytes.
#ifndef OSTREL_OSTREL_CODEC_H
#define OSTREL_OSTREL_CODEC_H

#include <cstdint>

#include <ostrel/ostrel_export.h>

namespace ostrel {

enum class SymbolWidth { Bits8, Bits16, Bits32, Bits64 };

// Bytes per symbol for a width.
constexpr std::uint64_t SymbolBytes(SymbolWidth width) noexcept {
  switch (width) {
    case SymbolWidth::Bits8: return 1;
    case SymbolWidth::Bits16: return 2;
    case SymbolWidth::Bits32: return 4;
    case SymbolWidth::Bits64: return 8;
  }
  return 8;
}

// Bytes that the fast kernels may store past the length they return. The
// stored bytes there are scratch: the caller must not rely on their values.
inline constexpr std::uint64_t kCodecSlack = 64;

// The longest stream that encoding `length` bytes can give. Only an input
// whose whole symbols alternate strictly between the escape symbol and one
// other value, starting and ending with the escape, exceeds 2 * length.
constexpr std::uint64_t EncodedBound(SymbolWidth width, std::uint64_t length) noexcept {
  const std::uint64_t b = SymbolBytes(width);
  const std::uint64_t tail = length % b;
  if (length < b) return length;
  return 2 * length + b - tail;
}

// Destination sizes that always suffice for an encoder or a decoder call.
constexpr std::uint64_t EncodeRoom(SymbolWidth width, std::uint64_t length) noexcept {
  return EncodedBound(width, length) + kCodecSlack;
}
constexpr std::uint64_t DecodeRoom(std::uint64_t decodedLength) noexcept {
  return decodedLength + kCodecSlack;
}

// Lengths. EncodeRuns8/16/32 take at most kMaxEncodeLength32 (2147483647)
// bytes, so that their 32-bit result always holds the stream's length: the
// bound of that length is 2^32 - 1 bytes at every width, while a longer input
// can give a stream past 32 bits (2^31 + 2 bytes of AA 00 at width 8 encode
// to 2^32 + 4). A debug build of the library asserts the limit; a release
// build does not check it. DecodeRuns8/16/32 take the streams those encoders
// wrote, whose length and expansion then fit 32 bits as well. EncodeRuns64
// and DecodeRuns64 take any length a buffer can have, and so do the C
// functions of ostrel.h at every width.
inline constexpr std::uint32_t kMaxEncodeLength32 = 2147483647;

OSTREL_API std::uint32_t EncodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length);
OSTREL_API std::uint32_t EncodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length);
OSTREL_API std::uint32_t EncodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length);
OSTREL_API std::uint64_t EncodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t length);

OSTREL_API std::uint32_t DecodeRuns8(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length);
OSTREL_API std::uint32_t DecodeRuns16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length);
OSTREL_API std::uint32_t DecodeRuns32(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t length);
OSTREL_API std::uint64_t DecodeRuns64(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t length);

// ---------------------------------------------------------------------------
// Checked decoding, for streams that come from a file or any other source the
// caller does not control.
//
// A checked decoder accepts every stream built from literal symbols, run
// records and a tail, including ones the encoder would have written
// differently (a record for a short run, two records for one run, a literal
// where a record would fit). It reads only [src, src + length) and writes only
// [dst, dst + room), with no slack: `room` is the exact size of the
// destination. Short literals and runs are stored with fixed-size moves while
// the room has space to spare, so the bytes of the room past the `written`
// bytes it reports may have changed. It stops at the first fault, in stream
// order:
//   - kTruncatedRecord: a run record starts in the last or the second-last
//     whole symbol, so its count or value is missing;
//   - kCountOverflow: a 64-bit record whose count has every bit set: its
//     2^64 copies have no 64-bit length. (A count of all ones at the other
//     widths is 256, 65536 or 2^32 copies, counted in 64 bits on every
//     host; on a 32-bit host 2^32 copies exceed any room.)
//   - kExceedsRoom: the item (literal symbol, record or tail) does not fit
//     the room that is left.
// On a fault, `written` is the expansion of the items before the faulting
// item and `faultOffset` is the stream offset of that item's first byte; on
// success, `written` is the whole expansion and `faultOffset` is `length`.
enum class StreamFault { kNone, kTruncatedRecord, kExceedsRoom, kCountOverflow };

struct CheckedDecode {
  StreamFault fault;
  std::uint64_t written;
  std::uint64_t faultOffset;
};

OSTREL_API CheckedDecode DecodeRunsChecked8(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                            std::uint64_t room) noexcept;
OSTREL_API CheckedDecode DecodeRunsChecked16(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                             std::uint64_t room) noexcept;
OSTREL_API CheckedDecode DecodeRunsChecked32(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                             std::uint64_t room) noexcept;
OSTREL_API CheckedDecode DecodeRunsChecked64(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                             std::uint64_t room) noexcept;
OSTREL_API CheckedDecode DecodeRunsChecked(SymbolWidth width, const std::uint8_t* src, std::uint64_t length,
                                           std::uint8_t* dst, std::uint64_t room) noexcept;

// The sizing pass: the exact length of a stream's expansion, found without
// writing it. It reports the faults of a checked decoder given a room of
// 2^64 - 1 bytes, so kExceedsRoom here means the expansion does not fit
// 64 bits. `length` is the expansion (up to the fault, on a fault).
struct ExpandedSize {
  StreamFault fault;
  std::uint64_t length;
  std::uint64_t faultOffset;
};

OSTREL_API ExpandedSize ExpandedLength8(const std::uint8_t* src, std::uint64_t length) noexcept;
OSTREL_API ExpandedSize ExpandedLength16(const std::uint8_t* src, std::uint64_t length) noexcept;
OSTREL_API ExpandedSize ExpandedLength32(const std::uint8_t* src, std::uint64_t length) noexcept;
OSTREL_API ExpandedSize ExpandedLength64(const std::uint8_t* src, std::uint64_t length) noexcept;
OSTREL_API ExpandedSize ExpandedLength(SymbolWidth width, const std::uint8_t* src, std::uint64_t length) noexcept;

}  // namespace ostrel

#endif  // OSTREL_OSTREL_CODEC_H
