// Buffers that end (or begin) at an inaccessible page, so that a kernel
// reading or writing one byte outside its room faults at once.
#ifndef OSTREL_TESTS_GUARDED_BUFFER_H
#define OSTREL_TESTS_GUARDED_BUFFER_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ostrel::test {

class GuardedBuffer {
 public:
  enum class Guard { kAfter, kBefore };

  // `size` usable bytes; with kAfter the byte after the last is unmapped,
  // with kBefore the byte before the first.
  explicit GuardedBuffer(std::size_t size, Guard guard = Guard::kAfter) : size_(size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = (size + page - 1) / page + 1;
    mapped_ = (pages + 1) * page;
    void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) std::abort();
    base_ = static_cast<std::uint8_t*>(base);
    if (guard == Guard::kAfter) {
      std::uint8_t* guardPage = base_ + mapped_ - page;
      mprotect(guardPage, page, PROT_NONE);
      data_ = guardPage - size;
    } else {
      mprotect(base_, page, PROT_NONE);
      data_ = base_ + page;
    }
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  ~GuardedBuffer() { munmap(base_, mapped_); }

  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }
  void Fill(const std::uint8_t* bytes, std::size_t n) { std::memcpy(data_, bytes, n); }

 private:
  std::size_t size_;
  std::size_t mapped_ = 0;
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
};

}  // namespace ostrel::test

#endif  // OSTREL_TESTS_GUARDED_BUFFER_H
