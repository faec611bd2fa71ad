// The C interface to frames (ostrel.h): one-shot packing and unpacking over
// the C++ frame writer and reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include <ostrel/ostrel.h>
#include <ostrel/ostrel_frame.h>

#include "c_api_support.h"
#include "frame_internal.h"

namespace {

using ostrel::c_api::kSizeMax;
using ostrel::c_api::Put;

// A block size argument: 0 is the default.
bool BlockSizeOf(std::size_t given, std::uint32_t* size) noexcept {
  if (given == 0) {
    *size = ostrel::kDefaultFrameBlockSize;
    return true;
  }
  // Tested before the cast: on a 64-bit host 2^32 + 65536 would otherwise narrow to 65536 and pass
  // as a valid size.
  if (given > ostrel::kMaxFrameBlockSize) return false;
  *size = static_cast<std::uint32_t>(given);
  // The size is already stored when this yields false, so callers must go by the result, not by
  // *size.
  return ostrel::frame::BlockLog(*size) != 0;
}

// FixedSink's refusal is what surfaces as kOutputFailed, hence the status for a destination that
// is too small. Codes not listed fall to OSTREL_BAD_FRAME.
int StatusOf(ostrel::FrameErrc code) noexcept {
  switch (code) {
    case ostrel::FrameErrc::kNone: return OSTREL_OK;
    case ostrel::FrameErrc::kBadOptions: return OSTREL_BAD_OPTION;
    case ostrel::FrameErrc::kOutputFailed: return OSTREL_DST_TOO_SMALL;
    case ostrel::FrameErrc::kNoMemory: return OSTREL_NO_MEMORY;
    default: return OSTREL_BAD_FRAME;
  }
}

// A sink into a caller's fixed buffer; it refuses what does not fit.
struct FixedSink {
  std::uint8_t* dst;
  std::size_t capacity;
  std::size_t used = 0;
  bool operator()(const std::uint8_t* p, std::size_t n) {
    // used never exceeds capacity, so this subtraction cannot wrap, whereas used + n could. With
    // capacity 100 and used 90, 10 bytes fit; 11 are refused whole, with nothing copied.
    if (n > capacity - used) return false;
    std::memcpy(dst + used, p, n);
    used += n;
    return true;
  }
};

}  // namespace

extern "C" {

std::size_t ostrel_pack_bound(std::size_t length, std::size_t block_size) {
  std::uint32_t bs = 0;
  // An invalid block size gives 0 instead of a bound.
  if (!BlockSizeOf(block_size, &bs)) return 0;
  const std::uint64_t bound = ostrel::PackBound(length, bs);
  // Saturates where size_t is 32 bits, since a plain cast could wrap a huge bound to a small one.
  return bound > kSizeMax ? kSizeMax : static_cast<std::size_t>(bound);
}

int ostrel_pack(unsigned width_bits, std::size_t block_size, unsigned threads, const void* src, std::size_t length,
                void* dst, std::size_t capacity, std::size_t* written) {
  // Cleared first so that every early return reports 0 bytes, even if part of the output has
  // already reached dst.
  Put<std::size_t>(written, 0);
  ostrel::FrameOptions options;
  // 0 leaves the width to be chosen block by block.
  if (width_bits != 0) {
    ostrel::SymbolWidth width{};
    if (!ostrel::c_api::WidthOf(width_bits, &width)) return OSTREL_BAD_OPTION;
    options.width = width;
  }
  if (!BlockSizeOf(block_size, &options.blockSize)) return OSTREL_BAD_OPTION;
  options.threads = threads;
  options.contentLength = length;
  FixedSink out{static_cast<std::uint8_t*>(dst), capacity};
  try {
    // The lambda holds out by reference, so the count of bytes stored can be read from out.used
    // afterwards.
    ostrel::FrameWriter writer([&out](const std::uint8_t* p, std::size_t n) { return out(p, n); }, options);
    // Finish runs only if Write succeeded; a failure of either is described by writer.error().
    if (!writer.Write(static_cast<const std::uint8_t*>(src), length) || !writer.Finish()) {
      return StatusOf(writer.error().code);
    }
  } catch (const std::bad_alloc&) {
    // Turned into a status here, so that running out of memory does not throw into a C caller.
    return OSTREL_NO_MEMORY;
  }
  Put(written, out.used);
  return OSTREL_OK;
}

// Adds up the lengths declared by consecutive frames, stepping over blocks without decoding them.
// Block contents and their checksums are not verified, so OSTREL_OK does not promise that
// unpacking will succeed.
int ostrel_unpacked_length(const void* src, std::size_t length, unsigned long long* content_length) {
  namespace f = ostrel::frame;
  Put<unsigned long long>(content_length, 0);
  const auto* p = static_cast<const std::uint8_t*>(src);
  std::size_t at = 0;
  unsigned long long total = 0;
  if (length == 0) return OSTREL_BAD_FRAME;
  while (at < length) {
    const std::size_t left = length - at;
    // The length test comes first and guards the fixed-position reads after it; the extra 1 is the
    // header check byte.
    if (left < f::kHeaderFixed + 1 || std::memcmp(p + at, f::kMagic, sizeof f::kMagic) != 0 ||
        p[at + 4] != f::kVersion || (p[at + 5] & ~f::kKnownFlags) != 0 || p[at + 6] < f::kMinBlockLog ||
        p[at + 6] > f::kMaxBlockLog) {
      return OSTREL_BAD_FRAME;
    }
    const std::uint8_t flags = p[at + 5];
    // One frame without a declared length makes the whole total unknown, and *content_length stays
    // 0.
    if ((flags & f::kFlagContentLength) == 0) return OSTREL_UNKNOWN_LENGTH;
    const std::size_t header = f::HeaderLength(flags);
    // The header's size depends on its flags, so the room is tested again before its last byte,
    // the check over all bytes before it, is read.
    if (left < header || f::HeaderCheck(p + at, header - 1) != p[at + header - 1]) return OSTREL_BAD_FRAME;
    const std::uint64_t frameLength = ostrel::LoadLE<std::uint64_t>(p + at + f::kHeaderFixed);
    // Compared against the room left in total, because the sum itself could wrap.
    if (frameLength > std::numeric_limits<unsigned long long>::max() - total) return OSTREL_BAD_FRAME;
    total += frameLength;
    at += header;
    // Step over the blocks to the end mark.
    const std::size_t perBlock = (flags & f::kFlagBlockChecksums) != 0 ? f::kBlockChecksumBytes : 0;
    for (;;) {
      // at never passes length, so length - at cannot wrap here or in the tests below.
      if (length - at < f::kWordBytes) return OSTREL_BAD_FRAME;
      const std::uint32_t word = ostrel::LoadLE<std::uint32_t>(p + at);
      at += f::kWordBytes;
      if (word == 0) break;
      const std::size_t size = word & f::kSizeMask;
      // A block of 10 bytes needs 10 + perBlock bytes left, and at then moves by that amount to
      // the next word.
      if (length - at < size + perBlock) return OSTREL_BAD_FRAME;
      at += size + perBlock;
    }
    if ((flags & f::kFlagContentChecksum) != 0) {
      if (length - at < f::kContentChecksumBytes) return OSTREL_BAD_FRAME;
      at += f::kContentChecksumBytes;
    }
  }
  Put(content_length, total);
  return OSTREL_OK;
}

int ostrel_unpack(unsigned threads, const void* src, std::size_t length, void* dst, std::size_t capacity,
                  std::size_t* written, std::size_t* error_offset) {
  Put<std::size_t>(written, 0);
  Put<std::size_t>(error_offset, 0);
  FixedSink out{static_cast<std::uint8_t*>(dst), capacity};
  try {
    ostrel::FrameReader reader([&out](const std::uint8_t* p, std::size_t n) { return out(p, n); }, threads);
    if (!reader.Read(static_cast<const std::uint8_t*>(src), length) || !reader.Finish()) {
      const ostrel::FrameError& e = reader.error();
      // Set only when the reader reports an error; an allocation failure leaves the offset at 0.
      Put(error_offset, static_cast<std::size_t>(e.offset));
      return StatusOf(e.code);
    }
  } catch (const std::bad_alloc&) {
    return OSTREL_NO_MEMORY;
  }
  Put(written, out.used);
  return OSTREL_OK;
}

}  // extern "C"
