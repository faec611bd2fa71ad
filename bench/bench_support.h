// Pieces shared by ostrel-bench and the Google Benchmark suite: owned
// buffers, the untimed round-trip check, the processor's name and JSON text.
#ifndef OSTREL_BENCH_BENCH_SUPPORT_H
#define OSTREL_BENCH_BENCH_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <ostrel/ostrel_codec.h>

#include "buffers.h"
#include "kernel_table.h"
#include "width.h"

namespace ostrel::bench {

// Owns one block from ObtainBuffer; get() is nullptr when it was refused.
class OwnedBuffer {
 public:
  OwnedBuffer() = default;
  explicit OwnedBuffer(std::uint64_t size) : data_(ObtainBuffer(size)), size_(data_ != nullptr ? size : 0) {}
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  OwnedBuffer(OwnedBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  OwnedBuffer& operator=(OwnedBuffer&& other) noexcept {
    if (this != &other) {
      ReleaseBuffer(data_);
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  ~OwnedBuffer() { ReleaseBuffer(data_); }
  std::uint8_t* get() const noexcept { return data_; }
  std::uint64_t size() const noexcept { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
};

struct RoundTrip {
  bool ok = false;
  // The encoder returned more than EncodedBound(); nothing was decoded.
  bool overBound = false;
  std::uint64_t encodedLength = 0;
  std::uint64_t decodedLength = 0;
  // The first offset at which the decoded copy differs from the original
  // (the shorter length when one copy is a prefix of the other); meaningful
  // only when ok is false and the lengths agree or one is a prefix.
  std::uint64_t firstDifference = 0;
};

// Encodes `length` bytes of original into encoded (EncodeRoom bytes), decodes
// that into decoded (DecodeRoom(length) bytes) with the same set and width,
// and compares. A decoder that returns more than the room it was given is
// reported as a failure without reading past the room.
RoundTrip CheckRoundTrip(const KernelSet& kernels, SymbolWidth width, const std::uint8_t* original,
                         std::size_t length, std::uint8_t* encoded, std::uint8_t* decoded) noexcept;

// One line describing a failed round trip, e.g. for a message before exit.
std::string DescribeFailure(const RoundTrip& result, std::uint64_t length);

// The "model name" of the first processor in /proc/cpuinfo, or "unknown".
std::string CpuModelName();

// `text` as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

}  // namespace ostrel::bench

#endif  // OSTREL_BENCH_BENCH_SUPPORT_H
