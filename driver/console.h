#ifndef OSTREL_DRIVER_CONSOLE_H
#define OSTREL_DRIVER_CONSOLE_H

#include <cstdio>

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

}  // namespace ostrel

#endif  // OSTREL_DRIVER_CONSOLE_H
