/*
 * Keeps one table of the kernel sets compiled in and selects from it, either by processor support,
 * settled once per process, or by name, where support is left for the caller to check.
 */
#include "runs_kernels.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include "x86/runs_x86.h"
#define OSTREL_X86_KERNELS 1
#endif

namespace ostrel {
namespace {

const RunKernels* const kAll[] = {
    &GenericKernels(),
#ifdef OSTREL_X86_KERNELS
    &Sse2Kernels(),
    &Avx2Kernels(),
#endif
};

const RunKernels& PickBestSupported() noexcept {
  // Walks the table backwards, so AVX2 is asked before SSE2.
  for (auto it = std::rbegin(kAll); it != std::rend(kAll); ++it) {
    if ((*it)->supported()) return **it;
  }
  return GenericKernels();
}

}  // namespace

std::span<const RunKernels* const> AllKernels() noexcept { return kAll; }

const RunKernels& ChosenKernels() noexcept {
  static const RunKernels& chosen = PickBestSupported();
  return chosen;
}

const RunKernels* FindKernels(const char* name) noexcept {
  for (const RunKernels* k : kAll) {
    if (std::strcmp(k->name, name) == 0) return k;
  }
  return nullptr;
}

}  // namespace ostrel
