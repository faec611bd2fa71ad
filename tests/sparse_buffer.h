// Buffers of many GiB that cost little memory, for lengths past 32 bits: a
// mapping whose pages exist only once touched. Read before any write, every
// page is the system's shared zero page (a huge one where transparent huge
// pages allow), so a long input of zero bytes costs page tables alone; a
// destination costs only the pages the codec writes.
#ifndef OSTREL_TESTS_SPARSE_BUFFER_H
#define OSTREL_TESTS_SPARSE_BUFFER_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace ostrel::test {

class SparseBuffer {
 public:
  explicit SparseBuffer(std::size_t size) : size_(size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<std::uint8_t*>(p);
    madvise(p, size, MADV_HUGEPAGE);
  }
  SparseBuffer(const SparseBuffer&) = delete;
  SparseBuffer& operator=(const SparseBuffer&) = delete;
  ~SparseBuffer() {
    if (data_ != nullptr) munmap(data_, size_);
  }

  // nullptr when the address space could not hold the mapping.
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::uint8_t* data_ = nullptr;
};

}  // namespace ostrel::test

#endif  // OSTREL_TESTS_SPARSE_BUFFER_H
