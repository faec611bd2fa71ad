// The C interface (ostrel.h), through the kernel set the C++ entry points
// use. The kernels take and return size_t lengths, so the C functions accept
// any length a buffer can have and return true lengths, also past the 32-bit
// lengths of EncodeRuns8/16/32.
#include <ostrel/ostrel.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include <ostrel/ostrel_codec.h>

#include "c_api_support.h"
#include "kernel_table.h"

namespace {

using ostrel::c_api::kSizeMax;
using ostrel::c_api::Put;
using ostrel::c_api::WidthOf;

// A 64-bit size as size_t, or SIZE_MAX when it does not fit (32-bit hosts).
std::size_t Clamped(std::uint64_t size) noexcept {
  return size > kSizeMax ? kSizeMax : static_cast<std::size_t>(size);
}

// Bound and room computed in 64 bits; with a 64-bit size_t the sum can still
// wrap for lengths near 2^63, so that case saturates as well.
std::uint64_t Saturated(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t Bound(ostrel::SymbolWidth width, std::size_t length) noexcept {
  const std::uint64_t n = length;
  if (n > std::numeric_limits<std::uint64_t>::max() / 2 - 8) return std::numeric_limits<std::uint64_t>::max();
  return ostrel::EncodedBound(width, n);
}

// Whether the destination ostrel_encode needs for `length` bytes can exist:
// its room is below SIZE_MAX, the size no allocation reaches (and the value
// that sizes past size_t saturate to).
bool RoomAddressable(ostrel::SymbolWidth width, std::size_t length) noexcept {
  return Saturated(Bound(width, length), ostrel::kCodecSlack) < kSizeMax;
}

int StatusOf(ostrel::StreamFault fault) noexcept {
  switch (fault) {
    case ostrel::StreamFault::kNone: return OSTREL_OK;
    case ostrel::StreamFault::kTruncatedRecord: return OSTREL_TRUNCATED_RECORD;
    case ostrel::StreamFault::kExceedsRoom: return OSTREL_EXCEEDS_ROOM;
    case ostrel::StreamFault::kCountOverflow: return OSTREL_COUNT_OVERFLOW;
  }
  return OSTREL_TRUNCATED_RECORD;
}

}  // namespace

extern "C" {

std::size_t ostrel_encoded_bound(unsigned width_bits, std::size_t length) {
  ostrel::SymbolWidth width{};
  if (!WidthOf(width_bits, &width)) return 0;
  return Clamped(Bound(width, length));
}

std::size_t ostrel_encode_room(unsigned width_bits, std::size_t length) {
  ostrel::SymbolWidth width{};
  if (!WidthOf(width_bits, &width)) return 0;
  return Clamped(Saturated(Bound(width, length), ostrel::kCodecSlack));
}

std::size_t ostrel_decode_room(std::size_t decoded_length) {
  return Clamped(Saturated(decoded_length, ostrel::kCodecSlack));
}

std::size_t ostrel_encode(unsigned width_bits, const void* src, std::size_t length, void* dst) {
  // A length whose room cannot be addressed cannot have been given one.
  ostrel::SymbolWidth width{};
  if (!WidthOf(width_bits, &width) || !RoomAddressable(width, length)) return 0;
  return ostrel::ChosenKernels()[width].encode(static_cast<const std::uint8_t*>(src), static_cast<std::uint8_t*>(dst),
                                                length);
}

std::size_t ostrel_decode(unsigned width_bits, const void* src, std::size_t length, void* dst) {
  ostrel::SymbolWidth width{};
  if (!WidthOf(width_bits, &width)) return 0;
  return ostrel::ChosenKernels()[width].decode(static_cast<const std::uint8_t*>(src), static_cast<std::uint8_t*>(dst),
                                                length);
}

int ostrel_decode_checked(unsigned width_bits, const void* src, std::size_t length, void* dst, std::size_t room,
                          std::size_t* written, std::size_t* fault_offset) {
  ostrel::SymbolWidth width{};
  if (!WidthOf(width_bits, &width)) {
    Put<std::size_t>(written, 0);
    Put<std::size_t>(fault_offset, 0);
    return OSTREL_BAD_WIDTH;
  }
  const ostrel::CheckedDecode r = ostrel::ChosenKernels()[width].decodeChecked(
      static_cast<const std::uint8_t*>(src), length, static_cast<std::uint8_t*>(dst), room);
  // Both are bounded by size_t arguments: written <= room, faultOffset <= length.
  Put(written, static_cast<std::size_t>(r.written));
  Put(fault_offset, static_cast<std::size_t>(r.faultOffset));
  return StatusOf(r.fault);
}

int ostrel_expanded_length(unsigned width_bits, const void* src, std::size_t length, unsigned long long* expanded,
                           std::size_t* fault_offset) {
  ostrel::SymbolWidth width{};
  if (!WidthOf(width_bits, &width)) {
    Put<unsigned long long>(expanded, 0);
    Put<std::size_t>(fault_offset, 0);
    return OSTREL_BAD_WIDTH;
  }
  const ostrel::ExpandedSize r =
      ostrel::ChosenKernels()[width].expandedLength(static_cast<const std::uint8_t*>(src), length);
  Put<unsigned long long>(expanded, r.length);
  Put(fault_offset, static_cast<std::size_t>(r.faultOffset));
  return StatusOf(r.fault);
}

}  // extern "C"
