// Heap buffers for whole files and the codec's output.
#ifndef OSTREL_COMMON_BUFFERS_H
#define OSTREL_COMMON_BUFFERS_H

#include <cstdint>

namespace ostrel {

// Obtains `size` bytes (size 0 gives a usable block), or nullptr when the heap
// refuses or the size does not fit this host's address space. Large blocks are
// aligned to 2 MiB and advised for huge pages where the system offers them.
std::uint8_t* ObtainBuffer(std::uint64_t size) noexcept;

// Touches every page of a buffer once, so that a pass writing into it is not
// timed faulting fresh memory in.
void PrefaultBuffer(std::uint8_t* buffer, std::uint64_t size) noexcept;

// Changes the size of a block from ObtainBuffer or ResizeBuffer to `size`
// bytes, keeping its contents up to the smaller size; large blocks are
// advised for huge pages. Returns nullptr, the block left as it was, when the
// heap refuses or the size does not fit this host's address space. The block
// keeps no particular alignment.
std::uint8_t* ResizeBuffer(std::uint8_t* buffer, std::uint64_t size) noexcept;

void ReleaseBuffer(std::uint8_t* buffer) noexcept;

}  // namespace ostrel

#endif  // OSTREL_COMMON_BUFFERS_H
