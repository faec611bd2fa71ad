// Inputs read whole into memory, whatever kind of readable file they are.
#ifndef OSTREL_DRIVER_INPUT_H
#define OSTREL_DRIVER_INPUT_H

#include <sys/types.h>

#include <cstdint>

namespace ostrel {

enum class InputStatus {
  kOk,
  kCannotRead,  // cannot be opened, is a directory, a read failed, or a regular file ended short of its size
  kTooLarge,    // more than the limit: Input::length holds the file's size or the bytes that arrived
  kNoMemory,    // the bytes fit the limit but not the heap
};

struct Input {
  std::uint8_t* data = nullptr;  // length + slack bytes, released with ReleaseBuffer; nullptr unless kOk
  std::uint64_t length = 0;
  dev_t device = 0;  // the opened file, to recognise an output that names it
  ino_t inode = 0;
};

// Opens `path` and reads it to its end. The kind of file is taken from the
// opened descriptor: a directory is refused at once; a regular file is sized
// first, held in one buffer of that size, and must deliver at least that
// many bytes (more are read as well); every other input (pipes, FIFOs,
// terminals, devices, and files of procfs, sysfs and their kin, whose
// sizes are nominal) is read into a buffer that grows geometrically.
// Reading stops as soon as more than `limit` bytes have arrived; a buffer
// the heap refuses is given up, and the rest only counted, so that an input
// over the limit is still named too large. The buffer holds `slack` bytes
// past the data. Interrupted calls are resumed.
InputStatus ReadWholeInput(const char* path, std::uint64_t limit, std::uint64_t slack, Input* input) noexcept;

// True when `path` names the file that `input` was read from (also through
// another spelling, a hard or a symbolic link).
bool PathNamesInput(const char* path, const Input& input) noexcept;

}  // namespace ostrel

#endif  // OSTREL_DRIVER_INPUT_H
