// The checked decoder and the sizing pass: one template each, instantiated per
// symbol type over each kernel set's escape search. Internal to the codec;
// the kernel table holds an instance for every set and width.
#ifndef OSTREL_CODEC_RUNS_CHECKED_H
#define OSTREL_CODEC_RUNS_CHECKED_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include <ostrel/ostrel_codec.h>

#include "byte_order.h"
#include "kernel_table.h"
#include "runs_format.h"

namespace ostrel {
namespace checked {

// The generic set's escape search, and the last symbols of the vector ones.
template <class Sym>
const std::uint8_t* FindEscapeScalar(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  for (; p != end; p += sizeof(Sym)) {
    if (LoadLE<Sym>(p) == RunFormat<Sym>::kEscape) return p;
  }
  return end;
}

// The 8-bit escape search of every set: the C library's memchr, which is
// vectorised already.
inline const std::uint8_t* FindEscape8(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const void* hit = std::memchr(p, RunFormat<std::uint8_t>::kEscape, static_cast<std::size_t>(end - p));
  return hit == nullptr ? end : static_cast<const std::uint8_t*>(hit);
}

// What a run record at `p` (which holds the escape) stands for, once its
// three symbols are known to lie in the symbol stream.
template <class Sym>
struct Record {
  StreamFault fault;
  std::uint64_t copies;
  Sym value;
};

template <class Sym>
inline Record<Sym> ReadRecord(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  using F = RunFormat<Sym>;
  if (static_cast<std::size_t>(end - p) < F::kRecordBytes) return {StreamFault::kTruncatedRecord, 0, 0};
  const Sym count = LoadLE<Sym>(p + F::kBytes);
  // The copies are counted in 64 bits on every host, so a count of all ones
  // stands for 256, 65536 or 2^32 copies (the last fits no room on a 32-bit
  // host, which the room checks then report). Only the 64-bit count of all
  // ones, 2^64 copies, has no 64-bit length.
  if constexpr (sizeof(Sym) == 8) {
    if (count == F::kMaxCount) return {StreamFault::kCountOverflow, 0, 0};
  }
  return {StreamFault::kNone, std::uint64_t{count} + 1, LoadLE<Sym>(p + 2 * F::kBytes)};
}

// Stores `bytes` bytes (a multiple of the symbol size) of copies of value.
template <class Sym>
inline void Fill(std::uint8_t* out, Sym value, std::size_t bytes) noexcept {
  if constexpr (sizeof(Sym) == 1) {
    std::memset(out, value, bytes);
  } else {
    // A block of the pattern, stored with fixed-size copies the compiler
    // turns into vector moves.
    constexpr std::size_t kBlock = 256;
    if (bytes < kBlock) {
      for (std::size_t i = 0; i < bytes; i += sizeof(Sym)) StoreLE<Sym>(out + i, value);
      return;
    }
    // A value of one repeated byte (zeros, above all) is the C library's
    // fill, which writes long stretches faster than block copies.
    constexpr Sym kOnes = static_cast<Sym>(0x0101010101010101ull);
    if (value == static_cast<Sym>(value & 0xFF) * kOnes) {
      std::memset(out, static_cast<int>(value & 0xFF), bytes);
      return;
    }
    std::uint8_t block[kBlock];
    for (std::size_t i = 0; i < kBlock; i += sizeof(Sym)) StoreLE<Sym>(block + i, value);
    std::size_t done = 0;
    for (; bytes - done >= kBlock; done += kBlock) std::memcpy(out + done, block, kBlock);
    std::memcpy(out + done, block, bytes - done);
  }
}

// memcpy that may be given a null pointer when there is nothing to copy, as
// for an empty room.
inline void CopyBytes(std::uint8_t* out, const std::uint8_t* in, std::size_t bytes) noexcept {
  if (bytes != 0) std::memcpy(out, in, bytes);
}

// Copies 0 to 32 bytes exactly, with two fixed-size moves that may overlap:
// short literals between records cost no call.
inline void CopyShort(std::uint8_t* out, const std::uint8_t* in, std::size_t n) noexcept {
  const auto pair = [&](auto word) {
    std::memcpy(out, in, sizeof word);
    std::memcpy(out + n - sizeof word, in + n - sizeof word, sizeof word);
  };
  struct Bytes16 {
    std::uint64_t lo, hi;
  };
  if (n >= 16) {
    pair(Bytes16{});
  } else if (n >= 8) {
    pair(std::uint64_t{});
  } else if (n >= 4) {
    pair(std::uint32_t{});
  } else if (n >= 2) {
    pair(std::uint16_t{});
  } else if (n == 1) {
    *out = *in;
  }
}

// A word with `value` in every lane of `laneBytes` bytes.
constexpr std::uint64_t PatternWordOf(std::size_t laneBytes, std::uint64_t value) noexcept {
  for (std::size_t bits = laneBytes * 8; bits < 64; bits *= 2) value |= value << bits;
  return value;
}

// The 64-bit word holding copies of value, in stream byte order.
template <class Sym>
inline std::uint64_t PatternWord(Sym value) noexcept {
  return PatternWordOf(sizeof(Sym), value);
}

// Stores `bytes` bytes (a multiple of the symbol size, 1 to 32) of a pattern
// word, exactly. Every store starts at a multiple of the symbol size, so the
// overlapping ones agree.
template <class Sym>
inline void FillShort(std::uint8_t* out, std::uint64_t word, std::size_t bytes) noexcept {
  std::uint8_t w[8];
  StoreLE<std::uint64_t>(w, word);
  if (bytes >= 16) {
    std::memcpy(out, w, 8);
    std::memcpy(out + 8, w, 8);
    std::memcpy(out + bytes - 16, w, 8);
    std::memcpy(out + bytes - 8, w, 8);
  } else if (bytes >= 8) {
    std::memcpy(out, w, 8);
    std::memcpy(out + bytes - 8, w, 8);
  } else if (bytes >= 4) {
    std::memcpy(out, w, 4);
    std::memcpy(out + bytes - 4, w, 4);
  } else if (bytes >= 2) {
    std::memcpy(out, w, 2);
    std::memcpy(out + bytes - 2, w, 2);
  } else {
    *out = w[0];
  }
}

// A mask with the top bit of every symbol lane of `word` (8 stream bytes)
// that holds the escape. The lowest set bit is exact: the borrow that can set
// a false bit only runs upward from a true one.
template <class Sym>
inline std::uint64_t EscapeLanes(std::uint64_t word) noexcept {
  const std::uint64_t x = word ^ 0xAAAAAAAAAAAAAAAAull;
  if constexpr (sizeof(Sym) == 8) {
    return x == 0 ? 1 : 0;
  } else {
    constexpr std::uint64_t kOnes = PatternWordOf(sizeof(Sym), 1);
    constexpr std::uint64_t kHigh = kOnes << (sizeof(Sym) * 8 - 1);
    return (x - kOnes) & ~x & kHigh;
  }
}

// Literal stretches are searched and copied in chunks of this many bytes, so
// the copy reads what the search has just brought into the cache.
inline constexpr std::size_t kStretchChunk = 16 * 1024;

// Bytes looked at in line, a word at a time, before a call to the escape
// search: records close together are found without one.
inline constexpr std::size_t kNearWindow = 32;

// Runs up to this many bytes are stored with one fixed-size move when the
// room allows.
inline constexpr std::size_t kShortFill = 64;

// Offset of the first escape symbol in the kNearWindow bytes from p, or
// kNearWindow when there is none.
template <class Sym>
inline std::size_t NearEscape(const std::uint8_t* p) noexcept {
  for (std::size_t i = 0; i < kNearWindow; i += 8) {
    const std::uint64_t lanes = EscapeLanes<Sym>(LoadLE<std::uint64_t>(p + i));
    if (lanes != 0) return i + (static_cast<std::size_t>(std::countr_zero(lanes) / 8) & ~(sizeof(Sym) - 1));
  }
  return kNearWindow;
}

// The next escape at or after p, or `limit` (which the caller then treats as
// the end of a literal stretch) when there is none before it.
struct Hop {
  const std::uint8_t* escape;
  const std::uint8_t* limit;
};

template <class Sym>
inline Hop NextEscape(const std::uint8_t* p, const std::uint8_t* end, FindEscapeFn find, std::size_t chunk) noexcept {
  const std::size_t left = static_cast<std::size_t>(end - p);
  if (left < kNearWindow) return {find(p, end), end};
  const std::size_t near = NearEscape<Sym>(p);
  if (near < kNearWindow) return {p + near, end};
  const std::uint8_t* const limit = p + (left < chunk ? left : chunk);
  return {find(p + kNearWindow, limit), limit};
}

template <class Sym>
CheckedDecode DecodeRunsChecked(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                std::uint64_t room, FindEscapeFn find, PrefixDecodeFn prefix = nullptr) noexcept {
  using F = RunFormat<Sym>;
  constexpr std::size_t B = F::kBytes;
  const std::size_t tail = static_cast<std::size_t>(length % B);
  const std::uint8_t* p = src;
  const std::uint8_t* const end = src + static_cast<std::size_t>(length - tail);
  std::uint64_t written = 0;
  const auto offset = [src](const std::uint8_t* at) { return static_cast<std::uint64_t>(at - src); };

  if (prefix != nullptr) {
    // A room past the end of the address space cannot be real; the prefix
    // gets the part of it that can be.
    const std::uintptr_t addressable =
        std::numeric_limits<std::uintptr_t>::max() - reinterpret_cast<std::uintptr_t>(dst);
    const std::size_t fastRoom = static_cast<std::size_t>(room < addressable ? room : addressable);
    const DecodedPrefix done = prefix(src, static_cast<std::size_t>(end - src), dst, fastRoom);
    p += done.read;
    written = done.written;
  }

  while (p != end) {
    const Hop hop = NextEscape<Sym>(p, end, find, kStretchChunk);
    const std::uint8_t* const q = hop.escape;
    const std::size_t literal = static_cast<std::size_t>(q - p);
    const std::uint64_t roomLeft = room - written;
    if (literal <= kNearWindow && roomLeft >= kNearWindow && static_cast<std::size_t>(end - p) >= kNearWindow) {
      // Room and stream to spare: one fixed-size move, whatever the length.
      std::memcpy(dst + written, p, kNearWindow);
    } else if (literal > roomLeft) {
      const std::size_t fit = static_cast<std::size_t>(roomLeft / B * B);
      CopyBytes(dst + written, p, fit);
      return {StreamFault::kExceedsRoom, written + fit, offset(p + fit)};
    } else if (literal <= kNearWindow) {
      CopyShort(dst + written, p, literal);
    } else {
      std::memcpy(dst + written, p, literal);
    }
    written += literal;
    p = q;
    if (q == hop.limit) continue;

    const Record<Sym> r = ReadRecord<Sym>(q, end);
    if (r.fault != StreamFault::kNone) return {r.fault, written, offset(q)};
    if (r.copies > (room - written) / B) return {StreamFault::kExceedsRoom, written, offset(q)};
    // Below the room left, so it fits size_t (room is a real buffer's size).
    const std::size_t bytes = static_cast<std::size_t>(r.copies * B);
    if (bytes <= kShortFill && room - written >= kShortFill) {
      // As for literals: a fixed-size store of the pattern.
      std::uint8_t block[kShortFill];
      const std::uint64_t word = PatternWord<Sym>(r.value);
      for (std::size_t i = 0; i < kShortFill; i += 8) StoreLE<std::uint64_t>(block + i, word);
      std::memcpy(dst + written, block, kShortFill);
    } else if (bytes <= 32) {
      FillShort<Sym>(dst + written, PatternWord<Sym>(r.value), bytes);
    } else {
      Fill<Sym>(dst + written, r.value, bytes);
    }
    written += bytes;
    p = q + F::kRecordBytes;
  }
  if (tail > room - written) return {StreamFault::kExceedsRoom, written, offset(end)};
  CopyBytes(dst + written, end, tail);
  return {StreamFault::kNone, written + tail, length};
}

template <class Sym>
ExpandedSize ExpandedLength(const std::uint8_t* src, std::uint64_t length, FindEscapeFn find) noexcept {
  using F = RunFormat<Sym>;
  constexpr std::size_t B = F::kBytes;
  constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
  const std::size_t tail = static_cast<std::size_t>(length % B);
  const std::uint8_t* p = src;
  const std::uint8_t* const end = src + static_cast<std::size_t>(length - tail);
  std::uint64_t total = 0;
  const auto offset = [src](const std::uint8_t* at) { return static_cast<std::uint64_t>(at - src); };

  while (p != end) {
    const Hop hop = NextEscape<Sym>(p, end, find, static_cast<std::size_t>(end - p));
    const std::uint8_t* const q = hop.escape;
    const std::uint64_t literal = static_cast<std::uint64_t>(q - p);
    if (literal > kUnlimited - total) {
      const std::uint64_t fit = (kUnlimited - total) / B * B;
      return {StreamFault::kExceedsRoom, total + fit, offset(p) + fit};
    }
    total += literal;
    if (q == end) break;
    const Record<Sym> r = ReadRecord<Sym>(q, end);
    if (r.fault != StreamFault::kNone) return {r.fault, total, offset(q)};
    if (r.copies > (kUnlimited - total) / B) return {StreamFault::kExceedsRoom, total, offset(q)};
    total += r.copies * B;
    p = q + F::kRecordBytes;
  }
  if (tail > kUnlimited - total) return {StreamFault::kExceedsRoom, total, offset(end)};
  return {StreamFault::kNone, total + tail, length};
}

// The checked decoder and the sizing pass with the escape search fixed.
template <class Sym, FindEscapeFn Find, PrefixDecodeFn Prefix = nullptr>
CheckedDecode DecodeRunsCheckedWith(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                    std::uint64_t room) noexcept {
  return DecodeRunsChecked<Sym>(src, length, dst, room, Find, Prefix);
}

template <class Sym, FindEscapeFn Find>
ExpandedSize ExpandedLengthWith(const std::uint8_t* src, std::uint64_t length) noexcept {
  return ExpandedLength<Sym>(src, length, Find);
}

}  // namespace checked

// One width's entry of a kernel set: its encoder, its decoder and its escape
// search, with the checked decoder and the sizing pass over that search, and
// the prefix decoder (if any) that the checked decoder runs first.
template <class Sym, RunKernelFn Encode, RunKernelFn Decode, FindEscapeFn Find, PrefixDecodeFn Prefix = nullptr>
constexpr WidthKernels KernelsOfWidth() noexcept {
  return {Encode,
          Decode,
          Find,
          checked::DecodeRunsCheckedWith<Sym, Find, Prefix>,
          checked::ExpandedLengthWith<Sym, Find>,
          Prefix};
}

}  // namespace ostrel

#endif  // OSTREL_CODEC_RUNS_CHECKED_H
