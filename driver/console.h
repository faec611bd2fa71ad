#ifndef OSTREL_DRIVER_CONSOLE_H
#define OSTREL_DRIVER_CONSOLE_H

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "input.h"
#include "timing.h"

namespace ostrel {

// Prints one message on standard output and flushes it, so a progress text
// shows while its pass runs and the order holds when output is piped.
template <class... Args>
inline void Say(const char* format, Args... args) noexcept {
  if constexpr (sizeof...(Args) == 0) {
    std::fputs(format, stdout);
  } else {
    std::printf(format, args...);
  }
  std::fflush(stdout);
}

// Prints the three banner lines, which every run begins with, then checks
// that at least `needed` arguments follow the program's name; if not, prints
// the usage and example lines and returns false.
inline bool BannerAndArguments(int argc, int needed, const char* line1, const char* line2, const char* line3,
                               const char* usage, const char* example) noexcept {
  Say(line1);
  Say(line2);
  Say(line3);
  if (argc - 1 >= needed) return true;
  Say(usage);
  Say(example);
  return false;
}

// One timed pass: prints the progress text (`progress` with the file's name
// and the length it reads), reads the clock around `call` alone, and prints
// the result line with the elapsed time and the figure for `ratedLength`.
template <class Length, class Call>
inline auto TimedPass(std::chrono::steady_clock::time_point start, const char* progress, const char* result,
                      const char* name, Length shownLength, std::uint32_t ratedLength, Call call) {
  Say(progress, name, shownLength);
  const std::uint32_t before = ClockMs(start);
  const auto produced = call();
  const std::uint32_t after = ClockMs(start);
  const std::uint32_t elapsed = ElapsedMs(before, after);
  Say(result, name, static_cast<long>(elapsed), static_cast<long>(ThroughputFigure(ratedLength, elapsed)));
  return produced;
}

// What a program prints, and the status it ends with, for an input that
// could not be read whole: each program names its input in its own words.
struct InputFailures {
  const char* cannotRead;  // "%s": the path
  int cannotReadStatus;
  const char* tooLarge;  // "%s", "%llu": the path and the bytes that arrived
  int tooLargeStatus;
  const char* noMemory;
  int noMemoryStatus;
};

// Prints the message for a ReadWholeInput result and returns the status to
// end with, or 0 when the input was read.
inline int ReportInput(InputStatus status, const char* path, const Input& input,
                       const InputFailures& failures) noexcept {
  switch (status) {
    case InputStatus::kOk: return 0;
    case InputStatus::kCannotRead:
      Say(failures.cannotRead, path);
      return failures.cannotReadStatus;
    case InputStatus::kTooLarge:
      Say(failures.tooLarge, path, static_cast<unsigned long long>(input.length));
      return failures.tooLargeStatus;
    case InputStatus::kNoMemory: break;
  }
  Say(failures.noMemory);
  return failures.noMemoryStatus;
}

}  // namespace ostrel

#endif  // OSTREL_DRIVER_CONSOLE_H
