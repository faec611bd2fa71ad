// The reference kernels: one template per direction, instantiated for each
// symbol type. The fast kernels must write exactly the streams these write.
#ifndef OSTREL_CODEC_RUNS_GENERIC_H
#define OSTREL_CODEC_RUNS_GENERIC_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_order.h"
#include "runs_format.h"

namespace ostrel::generic {

// Writes one run of count + 1 copies of value and returns the new end. Runs
// of four or more, and any run of the escape value, become a record; shorter
// runs stay literal.
template <class Sym>
inline std::uint8_t* EmitRun(std::uint8_t* out, Sym value, Sym count) noexcept {
  using F = RunFormat<Sym>;
  constexpr std::size_t B = F::kBytes;
  if (count >= 3 || value == F::kEscape) {
    StoreLE<Sym>(out, F::kEscape);
    StoreLE<Sym>(out + B, count);
    StoreLE<Sym>(out + 2 * B, value);
    return out + 3 * B;
  }
  switch (count) {
    case 2: StoreLE<Sym>(out + 2 * B, value); [[fallthrough]];
    case 1: StoreLE<Sym>(out + B, value); [[fallthrough]];
    default: StoreLE<Sym>(out, value);
  }
  return out + (static_cast<std::size_t>(count) + 1) * B;
}

// Encodes `length` bytes from src into dst; writes exactly the bytes it returns.
template <class Sym>
std::size_t EncodeRuns(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  using F = RunFormat<Sym>;
  constexpr std::size_t B = F::kBytes;
  const std::size_t symbols = length / B;
  const std::size_t tail = length % B;
  std::uint8_t* out = dst;
  if (symbols != 0) {
    Sym value = LoadLE<Sym>(src);
    Sym count = 0;
    for (std::size_t k = 1; k < symbols; ++k) {
      const Sym x = LoadLE<Sym>(src + k * B);
      if (x == value && count != F::kMaxCount) {
        ++count;
        continue;
      }
      out = EmitRun<Sym>(out, value, count);
      value = x;
      count = 0;
    }
    out = EmitRun<Sym>(out, value, count);
  }
  if (tail != 0) std::memcpy(out, src + symbols * B, tail);
  return static_cast<std::size_t>(out - dst) + tail;
}

// Stores `copies` copies of value from out on.
template <class Sym>
inline void FillSymbols(std::uint8_t* out, Sym value, std::size_t copies) noexcept {
  if constexpr (sizeof(Sym) == 1) {
    std::memset(out, value, copies);
  } else {
    for (std::size_t i = 0; i < copies; ++i) StoreLE<Sym>(out + i * sizeof(Sym), value);
  }
}

// Expands a stream that EncodeRuns<Sym> wrote; writes exactly the bytes it returns.
template <class Sym>
std::size_t DecodeRuns(const std::uint8_t* src, std::uint8_t* dst, std::size_t length) noexcept {
  using F = RunFormat<Sym>;
  constexpr std::size_t B = F::kBytes;
  const std::size_t tail = length % B;
  const std::uint8_t* in = src;
  const std::uint8_t* const end = src + (length - tail);
  std::uint8_t* out = dst;
  while (in < end) {
    const Sym x = LoadLE<Sym>(in);
    if (x != F::kEscape) {
      StoreLE<Sym>(out, x);
      out += B;
      in += B;
      continue;
    }
    // The record's size is worked out in 64 bits on every host, so a full
    // count stands for 256, 65536 or 2^32 copies and never wraps to a few;
    // the expansion of a stream the encoder wrote fits the destination, so
    // it fits size_t.
    const std::uint64_t copies = std::uint64_t{LoadLE<Sym>(in + B)} + 1;
    FillSymbols<Sym>(out, LoadLE<Sym>(in + 2 * B), static_cast<std::size_t>(copies));
    out += static_cast<std::size_t>(copies * B);
    in += 3 * B;
  }
  if (tail != 0) std::memcpy(out, end, tail);
  return static_cast<std::size_t>(out - dst) + tail;
}

}  // namespace ostrel::generic

#endif  // OSTREL_CODEC_RUNS_GENERIC_H
