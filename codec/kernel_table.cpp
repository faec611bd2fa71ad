/*
 * Keeps one constant list of kernel sets in order of preference, which the automatic choice walks
 * from the back and the lookup by name from the front.
 */
#include "kernel_table.h"

#include <cstring>
#include <iterator>

#if defined(__x86_64__) || defined(__i386__)
#include "x86/kernels_x86.h"
#define OSTREL_X86_KERNELS 1
#endif

namespace ostrel {
namespace {

// A new kernel set is listed here, after the sets it is preferred to.
const KernelSet* const kAll[] = {
    &GenericKernels(),
#ifdef OSTREL_X86_KERNELS
    &Sse2Kernels(),
    &Avx2Kernels(),
#endif
};

const KernelSet& PickBestSupported() noexcept {
  // With the x86 sets compiled in, AVX2 is asked first, then SSE2, then generic.
  for (auto it = std::rbegin(kAll); it != std::rend(kAll); ++it) {
    if ((*it)->supported()) return **it;
  }
  return GenericKernels();
}

}  // namespace

std::span<const KernelSet* const> AllKernels() noexcept { return kAll; }

const KernelSet& ChosenKernels() noexcept {
  // Initialised once, even when several threads make the first call together.
  static const KernelSet& chosen = PickBestSupported();
  return chosen;
}

// The match is case-sensitive and ignores supported(), so the caller checks that before running
// the set.
const KernelSet* FindKernels(const char* name) noexcept {
  for (const KernelSet* k : kAll) {
    if (std::strcmp(k->name, name) == 0) return k;
  }
  return nullptr;
}

}  // namespace ostrel
