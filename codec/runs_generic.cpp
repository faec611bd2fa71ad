/*
 * Builds the portable kernel set at compile time from the reference templates, one entry per
 * symbol width.
 */
#include "runs_generic.h"

#include "kernel_table.h"
#include "runs_checked.h"

namespace ostrel {
namespace {

bool AlwaysSupported() { return true; }

template <class Sym>
constexpr WidthKernels GenericWidth() noexcept {
  // A byte search suits only 8-bit symbols: in wider ones a 0xAA byte may be just part of a
  // symbol.
  constexpr FindEscapeFn find = sizeof(Sym) == 1 ? checked::FindEscape8 : checked::FindEscapeScalar<Sym>;
  return KernelsOfWidth<Sym, generic::EncodeRuns<Sym>, generic::DecodeRuns<Sym>, find>();
}

constexpr KernelSet kGeneric = {
    "scalar",
    AlwaysSupported,
    {GenericWidth<std::uint8_t>(), GenericWidth<std::uint16_t>(), GenericWidth<std::uint32_t>(),
     GenericWidth<std::uint64_t>()},
};

}  // namespace

const KernelSet& GenericKernels() noexcept { return kGeneric; }

}  // namespace ostrel
