// The x86 kernel sets. Each function is compiled for its instruction set with
// a target attribute and lives in a namespace of its own, so that no inline
// helper is shared between code built for different processors.
#ifndef OSTREL_CODEC_X86_RUNS_X86_H
#define OSTREL_CODEC_X86_RUNS_X86_H

#include <cstddef>
#include <cstdint>

#include "../runs_kernels.h"

namespace ostrel {

const RunKernels& Sse2Kernels() noexcept;
const RunKernels& Avx2Kernels() noexcept;

}  // namespace ostrel

#endif  // OSTREL_CODEC_X86_RUNS_X86_H
