// Processor features that the x86 kernels need, as the OS has enabled them.
#ifndef OSTREL_CODEC_X86_CPU_X86_H
#define OSTREL_CODEC_X86_CPU_X86_H

namespace ostrel::x86 {

// SSE2 is part of every x86-64 processor but optional on 32-bit x86, where
// the build assumes only i686.
bool HasSse2() noexcept;
// AVX2 with the YMM state saved by the OS (XGETBV), not only the CPUID bit,
// and the carry-less multiply that the AVX2 decoder also uses (every
// processor with AVX2 has it).
bool HasAvx2() noexcept;

}  // namespace ostrel::x86

#endif  // OSTREL_CODEC_X86_CPU_X86_H
