// XXH3-64 (seed 0), the frames' checksum, in the fastest form this processor
// runs. Debian's xxHash library carries vector code only in its 64-bit
// shared build; the same function compiled here from its header for SSE2
// and AVX2 gives the 32-bit build and the static library the vector speed
// too. Every form gives the library's value on every input.
#ifndef OSTREL_CODEC_CONTENT_HASH_H
#define OSTREL_CODEC_CONTENT_HASH_H

#include <cstddef>
#include <cstdint>

namespace ostrel::frame {

struct HashForm {
  const char* name;
  std::uint64_t (*hash)(const void* data, std::size_t size);
  // A streaming state: created, reset, given the data in pieces, digested.
  void* (*create)();
  void (*destroy)(void* state);
  void (*reset)(void* state);
  void (*update)(void* state, const void* data, std::size_t size);
  std::uint64_t (*digest)(const void* state);
};

// Every form this build holds that this processor runs, the fastest first;
// the library's own is always there, last. *count is set to their number.
const HashForm* const* HashForms(std::size_t* count) noexcept;

// The fastest of them, chosen once.
const HashForm& ChosenHashForm() noexcept;

}  // namespace ostrel::frame

#endif  // OSTREL_CODEC_CONTENT_HASH_H
