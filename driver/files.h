// Whole-file reads and writes that report every failure.
#ifndef OSTREL_DRIVER_FILES_H
#define OSTREL_DRIVER_FILES_H

#include <cstdint>
#include <cstdio>

namespace ostrel {

// Opens a regular file for reading and obtains its length. Returns nullptr
// when the path cannot be opened, is not a regular file, or its length
// cannot be obtained.
std::FILE* OpenInputFile(const char* path, std::uint64_t* length) noexcept;

// Reads exactly `length` bytes into buffer and closes the file. False when
// fewer bytes arrive or the read fails.
bool ReadAndClose(std::FILE* file, std::uint8_t* buffer, std::uint64_t length) noexcept;

// True when both paths name one existing file: the same device and inode,
// also through hard or symbolic links.
bool SameFile(const char* a, const char* b) noexcept;

// Creates or truncates path and writes `length` bytes to it. False when the
// file cannot be opened, the write is short, or flushing or closing fails; a
// regular file left half-written by a failure is removed.
bool WriteWholeFile(const char* path, const std::uint8_t* data, std::uint64_t length) noexcept;

}  // namespace ostrel

#endif  // OSTREL_DRIVER_FILES_H
