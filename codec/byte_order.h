// Little-endian loads and stores of whole symbols at any alignment.
#ifndef OSTREL_CODEC_BYTE_ORDER_H
#define OSTREL_CODEC_BYTE_ORDER_H

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ostrel {

template <class T>
constexpr T ByteSwap(T v) noexcept {
  static_assert(std::is_unsigned_v<T>);
  if constexpr (sizeof(T) == 1) {
    return v;
  } else {
    T r = 0;
    for (unsigned i = 0; i < sizeof(T); ++i) {
      r = static_cast<T>((r << 8) | (v & 0xFF));
      v = static_cast<T>(v >> 8);
    }
    return r;
  }
}

// memcpy compiles to one unaligned move; the stream is little-endian on any host.
template <class T>
inline T LoadLE(const std::uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  return v;
}

template <class T>
inline void StoreLE(std::uint8_t* p, T v) noexcept {
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace ostrel

#endif  // OSTREL_CODEC_BYTE_ORDER_H
