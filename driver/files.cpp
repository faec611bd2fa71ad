#include "files.h"

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

namespace ostrel {
namespace fs = std::filesystem;

bool SameFile(const char* a, const char* b) noexcept {
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

bool WriteWholeFile(const char* path, const std::uint8_t* data, std::uint64_t length) noexcept {
  if (length > std::numeric_limits<std::size_t>::max()) return false;
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  bool ok = true;
  if (length != 0) {
    const std::size_t want = static_cast<std::size_t>(length);
    ok = std::fwrite(data, 1, want, file) == want;
  }
  if (std::fflush(file) != 0) ok = false;
  if (std::ferror(file)) ok = false;
  if (std::fclose(file) != 0) ok = false;
  if (!ok) {
    // Do not leave a truncated result that looks whole. Devices such as
    // /dev/full are not regular files and are left alone.
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(path, ec))) fs::remove(path, ec);
  }
  return ok;
}

}  // namespace ostrel
