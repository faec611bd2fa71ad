// Helpers shared by the fuzz targets: a failed check aborts, so that
// libFuzzer records the input and the corpus replay under ctest fails.
#ifndef OSTREL_FUZZ_FUZZ_SUPPORT_H
#define OSTREL_FUZZ_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <ostrel/ostrel_codec.h>

#include "kernel_table.h"

#define OSTREL_FUZZ_CHECK(condition)                                                      \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

namespace ostrel::fuzz {

// A heap block of exactly `size` bytes, so that AddressSanitizer reports a
// read or write one byte past it.
struct ExactBuffer {
  explicit ExactBuffer(std::uint64_t n) : size(n), bytes(new std::uint8_t[static_cast<std::size_t>(n)]) {}
  ExactBuffer(const std::uint8_t* from, std::size_t n) : ExactBuffer(n) {
    if (n != 0) std::memcpy(bytes.get(), from, n);
  }
  std::uint8_t* data() const { return bytes.get(); }
  std::uint64_t size;
  std::unique_ptr<std::uint8_t[]> bytes;
};

inline bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint64_t n) {
  return n == 0 || std::memcmp(a, b, static_cast<std::size_t>(n)) == 0;
}

// The first input byte picks the width; the rest is the data.
inline SymbolWidth WidthOf(std::uint8_t selector) { return static_cast<SymbolWidth>(selector & 3); }

}  // namespace ostrel::fuzz

#endif  // OSTREL_FUZZ_FUZZ_SUPPORT_H
