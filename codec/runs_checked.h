// The checked decoder and the sizing pass: one template each, instantiated per
// symbol type, over an escape search chosen once for the processor. Internal
// to the codec; its tests and fuzz targets reach every search through here.
#ifndef OSTREL_CODEC_RUNS_CHECKED_H
#define OSTREL_CODEC_RUNS_CHECKED_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "byte_order.h"
#include "ostrel_codec.h"
#include "runs_format.h"

namespace ostrel {

// Returns the first symbol in [p, end) that is the escape, counting whole
// symbols from p, or end when there is none. (end - p) is a multiple of the
// symbol size; nothing outside [p, end) is read.
using FindEscapeFn = const std::uint8_t* (*)(const std::uint8_t* p, const std::uint8_t* end) noexcept;

// One implementation of the escape search for the widths above 8 bits; the
// 8-bit search is the C library's memchr in every set.
struct EscapeSearch {
  const char* name;
  bool (*supported)();
  FindEscapeFn find16, find32, find64;
};

const EscapeSearch& ScalarEscapeSearch() noexcept;

// Every search compiled in, the scalar one first, then from the slowest to
// the fastest.
std::span<const EscapeSearch* const> AllEscapeSearches() noexcept;

// The fastest search the processor supports, chosen on the first call.
const EscapeSearch& ChosenEscapeSearch() noexcept;

// The checked decoder and the sizing pass with a given search (which must be
// supported); the public functions use ChosenEscapeSearch().
CheckedDecode DecodeRunsCheckedWith(const EscapeSearch& search, SymbolWidth width, const std::uint8_t* src,
                                    std::uint64_t length, std::uint8_t* dst, std::uint64_t room) noexcept;
ExpandedSize ExpandedLengthWith(const EscapeSearch& search, SymbolWidth width, const std::uint8_t* src,
                                std::uint64_t length) noexcept;

namespace checked {

template <class Sym>
const std::uint8_t* FindEscapeScalar(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  for (; p != end; p += sizeof(Sym)) {
    if (LoadLE<Sym>(p) == RunFormat<Sym>::kEscape) return p;
  }
  return end;
}

inline const std::uint8_t* FindEscape8(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const void* hit = std::memchr(p, RunFormat<std::uint8_t>::kEscape, static_cast<std::size_t>(end - p));
  return hit == nullptr ? end : static_cast<const std::uint8_t*>(hit);
}

template <class Sym>
inline FindEscapeFn FinderFor(const EscapeSearch& search) noexcept {
  if constexpr (sizeof(Sym) == 1) return FindEscape8;
  if constexpr (sizeof(Sym) == 2) return search.find16;
  if constexpr (sizeof(Sym) == 4) return search.find32;
  if constexpr (sizeof(Sym) == 8) return search.find64;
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
  // An 8- or 16-bit count of all ones stands for 256 or 65536 copies; for the
  // wider counts, count + 1 would no longer fit the count's own width.
  if constexpr (sizeof(Sym) >= 4) {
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

// Literal stretches are searched and copied in chunks of this many bytes, so
// the copy reads what the search has just brought into the cache.
inline constexpr std::size_t kStretchChunk = 16 * 1024;

template <class Sym>
CheckedDecode DecodeRunsChecked(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                std::uint64_t room, FindEscapeFn find) noexcept {
  using F = RunFormat<Sym>;
  constexpr std::size_t B = F::kBytes;
  const std::size_t tail = static_cast<std::size_t>(length % B);
  const std::uint8_t* p = src;
  const std::uint8_t* const end = src + static_cast<std::size_t>(length - tail);
  std::uint64_t written = 0;
  const auto offset = [src](const std::uint8_t* at) { return static_cast<std::uint64_t>(at - src); };

  while (p != end) {
    const std::size_t left = static_cast<std::size_t>(end - p);
    const std::uint8_t* const limit = p + (left < kStretchChunk ? left : kStretchChunk);
    const std::uint8_t* const q = find(p, limit);
    const std::size_t literal = static_cast<std::size_t>(q - p);
    if (literal != 0) {
      const std::uint64_t roomLeft = room - written;
      if (literal > roomLeft) {
        const std::size_t fit = static_cast<std::size_t>(roomLeft / B * B);
        CopyBytes(dst + written, p, fit);
        return {StreamFault::kExceedsRoom, written + fit, offset(p + fit)};
      }
      std::memcpy(dst + written, p, literal);
      written += literal;
      p = q;
    }
    if (q == limit) continue;

    const Record<Sym> r = ReadRecord<Sym>(q, end);
    if (r.fault != StreamFault::kNone) return {r.fault, written, offset(q)};
    if (r.copies > (room - written) / B) return {StreamFault::kExceedsRoom, written, offset(q)};
    const std::size_t bytes = static_cast<std::size_t>(r.copies) * B;
    Fill<Sym>(dst + written, r.value, bytes);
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
    const std::uint8_t* const q = find(p, end);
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

}  // namespace checked
}  // namespace ostrel

#endif  // OSTREL_CODEC_RUNS_CHECKED_H
