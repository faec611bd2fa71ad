#include "cpu_x86.h"

namespace ostrel::x86 {

// __builtin_cpu_supports consults CPUID and, for the AVX family, XGETBV.
// __builtin_cpu_init makes it safe before static constructors have run.
bool HasSse2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
}

bool HasAvx2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
}

}  // namespace ostrel::x86
