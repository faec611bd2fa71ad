// Helpers both C interface files use: the width argument, SIZE_MAX and the
// optional out-parameters.
#ifndef OSTREL_CODEC_C_API_SUPPORT_H
#define OSTREL_CODEC_C_API_SUPPORT_H

#include <cstddef>
#include <limits>

#include <ostrel/ostrel_codec.h>

namespace ostrel::c_api {

inline constexpr std::size_t kSizeMax = std::numeric_limits<std::size_t>::max();

// A width given in bits: 8, 16, 32 or 64; false for any other value.
inline bool WidthOf(unsigned widthBits, SymbolWidth* width) noexcept {
  switch (widthBits) {
    case 8: *width = SymbolWidth::Bits8; return true;
    case 16: *width = SymbolWidth::Bits16; return true;
    case 32: *width = SymbolWidth::Bits32; return true;
    case 64: *width = SymbolWidth::Bits64; return true;
    default: return false;
  }
}

// Stores into an out-parameter the caller may leave null.
template <class T>
void Put(T* out, T value) noexcept {
  if (out != nullptr) *out = value;
}

}  // namespace ostrel::c_api

#endif  // OSTREL_CODEC_C_API_SUPPORT_H
