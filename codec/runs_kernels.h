// Kernel sets and the one-time choice among them. Internal to the codec.
#ifndef OSTREL_CODEC_RUNS_KERNELS_H
#define OSTREL_CODEC_RUNS_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrel {

using RunKernelFn = std::size_t (*)(const std::uint8_t* src, std::uint8_t* dst, std::size_t length);

// One implementation of all eight codec functions. Every set writes the same
// streams as the generic one; a set whose instructions the processor lacks
// reports supported() == false and must not be called.
struct RunKernels {
  const char* name;
  bool (*supported)();
  RunKernelFn encode8, encode16, encode32, encode64;
  RunKernelFn decode8, decode16, decode32, decode64;
};

const RunKernels& GenericKernels() noexcept;

// Every kernel set compiled in, the generic one first, then in order of
// preference from the slowest to the fastest.
std::span<const RunKernels* const> AllKernels() noexcept;

// The fastest set the processor supports, chosen on the first call.
const RunKernels& ChosenKernels() noexcept;

// The set with this name, or nullptr when none has it.
const RunKernels* FindKernels(const char* name) noexcept;

}  // namespace ostrel

#endif  // OSTREL_CODEC_RUNS_KERNELS_H
