#ifndef OSTREL_COMMON_WIDTH_H
#define OSTREL_COMMON_WIDTH_H

#include <cstring>

#include <ostrel/ostrel_codec.h>

namespace ostrel {

// "8", "16" and "32" select their widths; every other text, "64" included,
// selects the 64-bit width. There is no error for an unrecognised width.
inline SymbolWidth ParseWidth(const char* text) noexcept {
  if (std::strcmp(text, "8") == 0) return SymbolWidth::Bits8;
  if (std::strcmp(text, "16") == 0) return SymbolWidth::Bits16;
  if (std::strcmp(text, "32") == 0) return SymbolWidth::Bits32;
  return SymbolWidth::Bits64;
}

// The width's number of bits as the command line writes it.
inline const char* WidthName(SymbolWidth width) noexcept {
  switch (width) {
    case SymbolWidth::Bits8: return "8";
    case SymbolWidth::Bits16: return "16";
    case SymbolWidth::Bits32: return "32";
    case SymbolWidth::Bits64: break;
  }
  return "64";
}

}  // namespace ostrel

#endif  // OSTREL_COMMON_WIDTH_H
