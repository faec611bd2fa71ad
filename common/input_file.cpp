/*
 * Opens a regular file, taking its length from the open descriptor, and reads that many bytes in a
 * second call that closes the handle whether or not it succeeds, so the caller must not use it
 * again.
 */
#include "input_file.h"

#include <sys/stat.h>

#include <cstddef>
#include <limits>

namespace ostrel {

std::FILE* OpenInputFile(const char* path, std::uint64_t* length) noexcept {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(file);
    return nullptr;
  }
  *length = static_cast<std::uint64_t>(st.st_size);
  return file;
}

bool ReadAndClose(std::FILE* file, std::uint8_t* buffer, std::uint64_t length) noexcept {
  bool ok = length <= std::numeric_limits<std::size_t>::max();
  // For length 0 the buffer is not touched.
  if (ok && length != 0) {
    const std::size_t want = static_cast<std::size_t>(length);
    ok = std::fread(buffer, 1, want, file) == want;
  }
  if (std::ferror(file)) ok = false;
  std::fclose(file);
  return ok;
}

}  // namespace ostrel
