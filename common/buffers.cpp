/*
 * Hands out heap blocks that come from malloc, aligned_alloc or realloc, so one call to free
 * releases any of them. Blocks of 2 MiB or more are also advised for huge pages where madvise is
 * available. Failure is reported as nullptr.
 */
#include "buffers.h"

#include <cstddef>
#include <cstdlib>
#include <limits>

#if defined(__linux__) && __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define OSTREL_HAVE_MADVISE 1
#endif

namespace ostrel {
namespace {

constexpr std::uint64_t kHugePage = std::uint64_t{2} << 20;
constexpr std::size_t kPage = 4096;

// Advice only: where huge pages are not offered the block works all the same.
void AdviseHugePages(void* block, std::uint64_t size) noexcept {
#ifdef OSTREL_HAVE_MADVISE
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  // Trims the range inward to whole pages, since madvise needs a page-aligned start: begin 5000
  // and size 10000 give 8192 to 12288.
  const std::uintptr_t first = (begin + kPage - 1) / kPage * kPage;
  const std::uintptr_t end = (begin + static_cast<std::uintptr_t>(size)) / kPage * kPage;
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace

std::uint8_t* ObtainBuffer(std::uint64_t size) noexcept {
  // Keeps the size rounded up below within size_t.
  if (size > std::numeric_limits<std::size_t>::max() - kHugePage) return nullptr;
  if (size < kHugePage) {
    // malloc(0) may return nullptr; one byte more always gives a block.
    return static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size) + 1));
  }
  // Rounds up to a multiple of the alignment for aligned_alloc: 3 MiB becomes 4 MiB.
  const std::uint64_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* block = std::aligned_alloc(static_cast<std::size_t>(kHugePage), static_cast<std::size_t>(rounded));
  if (block != nullptr) AdviseHugePages(block, rounded);
  return static_cast<std::uint8_t*>(block);
}

void PrefaultBuffer(std::uint8_t* buffer, std::uint64_t size) noexcept {
  volatile std::uint8_t* p = buffer;
  // Overwrites bytes with zero, so call it before filling the buffer; volatile keeps the stores
  // from being optimised away.
  for (std::uint64_t i = 0; i < size; i += kPage) p[i] = 0;
  // A buffer that starts inside a page can end in one the steps miss.
  if (size != 0) p[size - 1] = 0;
}

std::uint8_t* ResizeBuffer(std::uint8_t* buffer, std::uint64_t size) noexcept {
  // The largest size_t is refused too, as adding one would wrap to 0.
  if (size >= std::numeric_limits<std::size_t>::max()) return nullptr;
  void* block = std::realloc(buffer, static_cast<std::size_t>(size) + 1);
  if (block != nullptr && size >= kHugePage) AdviseHugePages(block, size);
  return static_cast<std::uint8_t*>(block);
}

void ReleaseBuffer(std::uint8_t* buffer) noexcept { std::free(buffer); }

}  // namespace ostrel
