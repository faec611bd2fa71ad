// The stopwatch rule and the throughput figure of both passes.
#ifndef OSTREL_DRIVER_TIMING_H
#define OSTREL_DRIVER_TIMING_H

#include <chrono>
#include <cstdint>

namespace ostrel {

// Whole milliseconds of a monotonic clock since `start`, the program's start.
inline std::uint32_t ClockMs(std::chrono::steady_clock::time_point start) noexcept {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return static_cast<std::uint32_t>(ms.count());
}

// Time between two readings in modular 32-bit arithmetic; a pass that ended
// within the reading it began in counts as 1 ms, so the figure stays defined.
constexpr std::uint32_t ElapsedMs(std::uint32_t before, std::uint32_t after) noexcept {
  const std::uint32_t elapsed = after - before;
  return elapsed == 0 ? 1 : elapsed;
}

// Bytes per millisecond divided by 1000, i.e. millions of bytes per second,
// both divisions truncating. `length` is always the original's length, also
// for the decompression pass.
constexpr std::uint32_t ThroughputFigure(std::uint32_t length, std::uint32_t elapsedMs) noexcept {
  return length / elapsedMs / 1000;
}

}  // namespace ostrel

#endif  // OSTREL_DRIVER_TIMING_H
