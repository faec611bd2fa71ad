// Whole-file reads of regular files that report every failure, for the
// benchmark. (The programs read any kind of input with driver/input.h.)
#ifndef OSTREL_COMMON_INPUT_FILE_H
#define OSTREL_COMMON_INPUT_FILE_H

#include <cstdint>
#include <cstdio>

namespace ostrel {

// Opens a regular file for reading and obtains its length, both from the
// opened file. Returns nullptr when the path cannot be opened or is not a
// regular file.
std::FILE* OpenInputFile(const char* path, std::uint64_t* length) noexcept;

// Reads exactly `length` bytes into buffer and closes the file. False when
// fewer bytes arrive or the read fails.
bool ReadAndClose(std::FILE* file, std::uint8_t* buffer, std::uint64_t length) noexcept;

}  // namespace ostrel

#endif  // OSTREL_COMMON_INPUT_FILE_H
