#include "input.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "buffers.h"

namespace ostrel {
namespace {

// One read(2) asks for at most this much; Linux returns no more in one call.
constexpr std::uint64_t kLargestRead = std::uint64_t{1} << 30;
// The first buffer of an input of unknown length, and the probe that looks
// past a full buffer before it is grown.
constexpr std::uint64_t kFirstCapacity = std::uint64_t{64} << 10;
constexpr std::size_t kProbeBytes = 64 << 10;
std::uint8_t gProbe[kProbeBytes];

// Closes the descriptor on every way out.
struct Descriptor {
  int fd;
  explicit Descriptor(int opened) : fd(opened) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// read(2), resumed when a signal interrupts it.
ssize_t ReadSome(int fd, void* into, std::uint64_t want) noexcept {
  const auto bytes = static_cast<std::size_t>(std::min(want, kLargestRead));
  for (;;) {
    const ssize_t n = read(fd, into, bytes);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Regular files whose size says nothing about what a read delivers: procfs
// reports 0, sysfs a page, whatever the file holds.
bool SizeIsNominal(int fd) noexcept {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC: return true;
    default: return false;
  }
}

// Reads what remains once the buffer could not grow, only to tell an input
// over the limit (kTooLarge) from one that merely did not fit the heap.
InputStatus CountRest(int fd, std::uint64_t length, std::uint64_t limit, Input* input) noexcept {
  for (;;) {
    const ssize_t n = ReadSome(fd, gProbe, std::min<std::uint64_t>(kProbeBytes, limit + 1 - length));
    if (n < 0) return InputStatus::kCannotRead;
    if (n == 0) return InputStatus::kNoMemory;
    length += static_cast<std::uint64_t>(n);
    if (length > limit) {
      input->length = length;
      return InputStatus::kTooLarge;
    }
  }
}

// Fills `buffer` (capacity bytes, plus slack) from fd until end of file.
// When it is full, a probe reads on: end of file ends the read, more bytes
// grow the buffer to twice its size, at most to `limit`. A regular file must
// deliver at least `expected` bytes.
InputStatus ReadToEnd(int fd, std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t expected,
                      std::uint64_t limit, std::uint64_t slack, Input* input) noexcept {
  std::uint64_t length = 0;
  for (;;) {
    if (length < capacity) {
      const ssize_t n = ReadSome(fd, buffer + length, capacity - length);
      if (n < 0) break;
      if (n == 0) {
        if (length < expected) break;  // a regular file that ended short of its size
        input->data = buffer;
        input->length = length;
        return InputStatus::kOk;
      }
      length += static_cast<std::uint64_t>(n);
      continue;
    }
    // Full: look further before asking the heap for more. The probe takes no
    // more than one byte past the limit, so the count stops right there.
    const ssize_t n = ReadSome(fd, gProbe, std::min<std::uint64_t>(kProbeBytes, limit + 1 - length));
    if (n < 0) break;
    if (n == 0) {
      input->data = buffer;
      input->length = length;
      return InputStatus::kOk;
    }
    const std::uint64_t arrived = length + static_cast<std::uint64_t>(n);
    if (arrived > limit) {
      ReleaseBuffer(buffer);
      input->length = arrived;
      return InputStatus::kTooLarge;
    }
    const std::uint64_t grown = std::min(std::max({2 * capacity, kFirstCapacity, arrived}), limit);
    std::uint8_t* larger = ResizeBuffer(buffer, grown + slack);
    if (larger == nullptr) {
      ReleaseBuffer(buffer);
      return CountRest(fd, arrived, limit, input);
    }
    buffer = larger;
    capacity = grown;
    std::memcpy(buffer + length, gProbe, static_cast<std::size_t>(n));
    length = arrived;
  }
  ReleaseBuffer(buffer);
  return InputStatus::kCannotRead;
}

}  // namespace

InputStatus ReadWholeInput(const char* path, std::uint64_t limit, std::uint64_t slack, Input* input) noexcept {
  *input = Input{};
  Descriptor file{open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) return InputStatus::kCannotRead;
  struct stat st;
  if (fstat(file.fd, &st) != 0 || S_ISDIR(st.st_mode)) return InputStatus::kCannotRead;
  input->device = st.st_dev;
  input->inode = st.st_ino;

  if (S_ISREG(st.st_mode) && !SizeIsNominal(file.fd)) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limit) {
      input->length = size;
      return InputStatus::kTooLarge;
    }
    std::uint8_t* buffer = ObtainBuffer(size + slack);
    if (buffer == nullptr) return InputStatus::kNoMemory;
    return ReadToEnd(file.fd, buffer, size, size, limit, slack, input);
  }
  const std::uint64_t first = std::min(kFirstCapacity, limit);
  std::uint8_t* buffer = ObtainBuffer(first + slack);
  if (buffer == nullptr) return InputStatus::kNoMemory;
  return ReadToEnd(file.fd, buffer, first, 0, limit, slack, input);
}

bool PathNamesInput(const char* path, const Input& input) noexcept {
  struct stat st;
  return stat(path, &st) == 0 && st.st_dev == input.device && st.st_ino == input.inode;
}

}  // namespace ostrel
