// The public C++ entry points of each width, named once for the tests that
// call them by width. The codec and everything else in the tree find their
// functions in the kernel table; these tests check that each public name
// reaches the kernels of its own width.
#ifndef OSTREL_TESTS_PUBLIC_ENTRY_POINTS_H
#define OSTREL_TESTS_PUBLIC_ENTRY_POINTS_H

#include <cstddef>
#include <cstdint>

#include <ostrel/ostrel_codec.h>

namespace ostrel::test {

using PublicRunFn = std::uint64_t (*)(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t length);

// EncodeRuns8 and its kin with the 64-bit length of EncodeRuns64; the tests
// give them lengths that fit their own.
template <auto Fn>
std::uint64_t WithWideLength(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t length) {
  using Length = decltype(Fn(src, dst, 0));
  return Fn(src, dst, static_cast<Length>(length));
}

struct PublicEntryPoints {
  SymbolWidth width;
  PublicRunFn encode;
  PublicRunFn decode;
  CheckedDecode (*decodeChecked)(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                 std::uint64_t room) noexcept;
  ExpandedSize (*expandedLength)(const std::uint8_t* src, std::uint64_t length) noexcept;
};

inline constexpr PublicEntryPoints kPublicEntryPoints[] = {
    {SymbolWidth::Bits8, WithWideLength<EncodeRuns8>, WithWideLength<DecodeRuns8>, DecodeRunsChecked8,
     ExpandedLength8},
    {SymbolWidth::Bits16, WithWideLength<EncodeRuns16>, WithWideLength<DecodeRuns16>, DecodeRunsChecked16,
     ExpandedLength16},
    {SymbolWidth::Bits32, WithWideLength<EncodeRuns32>, WithWideLength<DecodeRuns32>, DecodeRunsChecked32,
     ExpandedLength32},
    {SymbolWidth::Bits64, EncodeRuns64, DecodeRuns64, DecodeRunsChecked64, ExpandedLength64},
};

inline const PublicEntryPoints& EntryPointsOf(SymbolWidth width) {
  return kPublicEntryPoints[static_cast<std::size_t>(width)];
}

}  // namespace ostrel::test

#endif  // OSTREL_TESTS_PUBLIC_ENTRY_POINTS_H
