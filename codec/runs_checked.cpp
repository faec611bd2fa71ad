/*
 * Runs the checked decoder and the sizing pass over an escape search picked at run time. The
 * public functions use ChosenEscapeSearch, which settles on one search at its first call, while
 * the functions ending in With take the search from the caller, so that different searches can be
 * run on one stream. Both paths meet in Decode and Size, which bind the search to the template for
 * a symbol type.
 */
#include "runs_checked.h"

#if defined(__x86_64__) || defined(__i386__)
#include "x86/checked_x86.h"
// Defined next to the include, so that kAll names the x86 searches exactly when their header is
// present.
#define OSTREL_X86_SEARCHES 1
#endif

namespace ostrel {
namespace {

bool AlwaysSupported() { return true; }

// The searches stand by position for 16-, 32- and 64-bit symbols. They share one signature, so
// swapped entries would still compile and then step through the stream at the wrong symbol size.
constexpr EscapeSearch kScalar = {
    "scalar",
    AlwaysSupported,
    checked::FindEscapeScalar<std::uint16_t>,
    checked::FindEscapeScalar<std::uint32_t>,
    checked::FindEscapeScalar<std::uint64_t>,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The order is the preference, least preferred first, because PickBestSupported scans from the
// back.
const EscapeSearch* const kAll[] = {
    &kScalar,
#ifdef OSTREL_X86_SEARCHES
    &Sse2EscapeSearch(),
    &Avx2EscapeSearch(),
#endif
};

const EscapeSearch& PickBestSupported() noexcept {
  for (auto it = std::rbegin(kAll); it != std::rend(kAll); ++it) {
    if ((*it)->supported()) return **it;
  }
  // Not reached while kScalar is in the list, as its supported() returns true; it gives every path
  // a return value.
  return kScalar;
}

// The prefix decoder may be null, in which case the template's own loop starts at the first byte;
// otherwise that loop goes on from where the prefix stopped.
template <class Sym>
CheckedDecode Decode(const EscapeSearch& search, const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                     std::uint64_t room) noexcept {
  return checked::DecodeRunsChecked<Sym>(src, length, dst, room, checked::FinderFor<Sym>(search),
                                        checked::PrefixFor<Sym>(search));
}

template <class Sym>
ExpandedSize Size(const EscapeSearch& search, const std::uint8_t* src, std::uint64_t length) noexcept {
  return checked::ExpandedLength<Sym>(src, length, checked::FinderFor<Sym>(search));
}

}  // namespace

const EscapeSearch& ScalarEscapeSearch() noexcept { return kScalar; }

// Lists searches the host may not support as well, so ask supported() before running one.
std::span<const EscapeSearch* const> AllEscapeSearches() noexcept { return kAll; }

const EscapeSearch& ChosenEscapeSearch() noexcept {
  // The static is initialised once, even with several threads arriving together, so the CPU is not
  // asked again on later calls.
  static const EscapeSearch& chosen = PickBestSupported();
  return chosen;
}

CheckedDecode DecodeRunsCheckedWith(const EscapeSearch& search, SymbolWidth width, const std::uint8_t* src,
                                    std::uint64_t length, std::uint8_t* dst, std::uint64_t room) noexcept {
  switch (width) {
    case SymbolWidth::Bits8: return Decode<std::uint8_t>(search, src, length, dst, room);
    case SymbolWidth::Bits16: return Decode<std::uint16_t>(search, src, length, dst, room);
    case SymbolWidth::Bits32: return Decode<std::uint32_t>(search, src, length, dst, room);
    // Bits64 leaves the switch for the return below, which gives the function a result on every
    // path. Without a default label, compilers can still warn about a width that is not handled.
    case SymbolWidth::Bits64: break;
  }
  return Decode<std::uint64_t>(search, src, length, dst, room);
}

ExpandedSize ExpandedLengthWith(const EscapeSearch& search, SymbolWidth width, const std::uint8_t* src,
                                std::uint64_t length) noexcept {
  switch (width) {
    case SymbolWidth::Bits8: return Size<std::uint8_t>(search, src, length);
    case SymbolWidth::Bits16: return Size<std::uint16_t>(search, src, length);
    case SymbolWidth::Bits32: return Size<std::uint32_t>(search, src, length);
    case SymbolWidth::Bits64: break;
  }
  return Size<std::uint64_t>(search, src, length);
}

CheckedDecode DecodeRunsChecked8(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                 std::uint64_t room) noexcept {
  return Decode<std::uint8_t>(ChosenEscapeSearch(), src, length, dst, room);
}
CheckedDecode DecodeRunsChecked16(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                  std::uint64_t room) noexcept {
  return Decode<std::uint16_t>(ChosenEscapeSearch(), src, length, dst, room);
}
// Tail bytes do not complete a record. In 14 bytes holding a 4-byte literal, an escape, a count
// and 2 more bytes, only 8 bytes of whole symbols remain at the escape, so the result is
// kTruncatedRecord at offset 4.
CheckedDecode DecodeRunsChecked32(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                  std::uint64_t room) noexcept {
  return Decode<std::uint32_t>(ChosenEscapeSearch(), src, length, dst, room);
}
CheckedDecode DecodeRunsChecked64(const std::uint8_t* src, std::uint64_t length, std::uint8_t* dst,
                                  std::uint64_t room) noexcept {
  return Decode<std::uint64_t>(ChosenEscapeSearch(), src, length, dst, room);
}
CheckedDecode DecodeRunsChecked(SymbolWidth width, const std::uint8_t* src, std::uint64_t length,
                                std::uint8_t* dst, std::uint64_t room) noexcept {
  return DecodeRunsCheckedWith(ChosenEscapeSearch(), width, src, length, dst, room);
}

ExpandedSize ExpandedLength8(const std::uint8_t* src, std::uint64_t length) noexcept {
  return Size<std::uint8_t>(ChosenEscapeSearch(), src, length);
}
// An odd length leaves one tail byte, counted as it stands: a 2-byte literal, a 6-byte record with
// count 4 and one more byte give 2 + 10 + 1 = 13.
ExpandedSize ExpandedLength16(const std::uint8_t* src, std::uint64_t length) noexcept {
  return Size<std::uint16_t>(ChosenEscapeSearch(), src, length);
}
ExpandedSize ExpandedLength32(const std::uint8_t* src, std::uint64_t length) noexcept {
  return Size<std::uint32_t>(ChosenEscapeSearch(), src, length);
}
ExpandedSize ExpandedLength64(const std::uint8_t* src, std::uint64_t length) noexcept {
  return Size<std::uint64_t>(ChosenEscapeSearch(), src, length);
}
ExpandedSize ExpandedLength(SymbolWidth width, const std::uint8_t* src, std::uint64_t length) noexcept {
  return ExpandedLengthWith(ChosenEscapeSearch(), width, src, length);
}

}  // namespace ostrel
