// Per-width constants of the stream format.
#ifndef OSTREL_CODEC_RUNS_FORMAT_H
#define OSTREL_CODEC_RUNS_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <limits>

namespace ostrel {

// Sym is the unsigned integer type of one symbol: uint8_t, uint16_t,
// uint32_t or uint64_t.
template <class Sym>
struct RunFormat {
  static constexpr std::size_t kBytes = sizeof(Sym);
  // Every byte 0xAA.
  static constexpr Sym kEscape = static_cast<Sym>(0xAAAAAAAAAAAAAAAAull);
  // The count field holds run length minus one, so a record covers up to
  // kMaxCount + 1 symbols.
  static constexpr Sym kMaxCount = std::numeric_limits<Sym>::max();
  static constexpr std::size_t kRecordBytes = 3 * kBytes;
};

}  // namespace ostrel

#endif  // OSTREL_CODEC_RUNS_FORMAT_H
