// The five synthetic kinds of input the benchmarks use, made the same way at
// any length: uniform random bytes, all zeros, runs of 1 to 8 equal bytes,
// 32-bit pixels in flat spans of 1 to 64 with sparse noise, and random bytes
// of which one in eight is the escape byte 0xAA.
#ifndef OSTREL_TESTS_SYNTHETIC_INPUTS_H
#define OSTREL_TESTS_SYNTHETIC_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ostrel::test {

inline const std::vector<std::string>& SyntheticKinds() {
  static const std::vector<std::string> kinds = {"random", "zeros", "short8", "pixels32", "escapes"};
  return kinds;
}

inline std::vector<std::uint8_t> Synthetic(const std::string& kind, std::size_t n,
                                           std::uint64_t seed = 0x9E3779B97F4A7C15ull) {
  std::uint64_t state = seed;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::vector<std::uint8_t> b(n, 0);
  std::size_t i = 0;
  if (kind == "random") {
    for (; i < n; ++i) b[i] = static_cast<std::uint8_t>(next() >> 24);
  } else if (kind == "short8") {
    while (i < n) {
      const std::uint64_t r = next();
      const std::size_t len = 1 + (r & 7);
      const auto v = static_cast<std::uint8_t>(r >> 8);
      for (std::size_t j = 0; j < len && i < n; ++j) b[i++] = v;
    }
  } else if (kind == "pixels32") {
    while (i + 4 <= n) {
      const std::uint64_t r = next();
      const std::size_t len = 1 + (r & 63);
      const std::uint32_t px = static_cast<std::uint32_t>(r >> 32) | 0xFF000000u;
      for (std::size_t j = 0; j < len && i + 4 <= n; ++j, i += 4) {
        std::uint32_t p = px;
        if ((next() & 31) == 0) p ^= 1;
        std::memcpy(&b[i], &p, 4);
      }
    }
  } else if (kind == "escapes") {
    for (; i < n; ++i) {
      const std::uint64_t r = next();
      b[i] = (r & 7) == 0 ? 0xAA : static_cast<std::uint8_t>(r >> 8);
    }
  }
  return b;
}

}  // namespace ostrel::test

#endif  // OSTREL_TESTS_SYNTHETIC_INPUTS_H
