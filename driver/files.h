// Whole-file writes that report every failure, and the test that keeps an
// output from naming an input. (Inputs are read with common/input_file.h.)
#ifndef OSTREL_DRIVER_FILES_H
#define OSTREL_DRIVER_FILES_H

#include <cstdint>

namespace ostrel {

// True when both paths name one existing file: the same device and inode,
// also through hard or symbolic links.
bool SameFile(const char* a, const char* b) noexcept;

// Creates or truncates path and writes `length` bytes to it. False when the
// file cannot be opened, the write is short, or flushing or closing fails; a
// regular file left half-written by a failure is removed.
bool WriteWholeFile(const char* path, const std::uint8_t* data, std::uint64_t length) noexcept;

}  // namespace ostrel

#endif  // OSTREL_DRIVER_FILES_H
