#include "input_file.h"

#include <cstddef>
#include <filesystem>
#include <limits>
#include <system_error>

namespace ostrel {
namespace fs = std::filesystem;

std::FILE* OpenInputFile(const char* path, std::uint64_t* length) noexcept {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) {
    std::fclose(file);
    return nullptr;
  }
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    std::fclose(file);
    return nullptr;
  }
  *length = size;
  return file;
}

bool ReadAndClose(std::FILE* file, std::uint8_t* buffer, std::uint64_t length) noexcept {
  bool ok = length <= std::numeric_limits<std::size_t>::max();
  if (ok && length != 0) {
    const std::size_t want = static_cast<std::size_t>(length);
    ok = std::fread(buffer, 1, want, file) == want;
  }
  if (std::ferror(file)) ok = false;
  std::fclose(file);
  return ok;
}

}  // namespace ostrel
