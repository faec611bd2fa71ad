/*
 * Builds two constant tables, one for SSE2 and one for AVX2, each joining a name and a processor
 * check to the entry points of four symbol widths. The entry points are template arguments, so the
 * choice within a table is fixed at compile time. What is left for run time is to pick a table by
 * its check.
 */
#include "kernels_x86.h"

#include "../runs_checked.h"
#include "cpu_x86.h"

namespace ostrel {
namespace {

// The table holds this function, not its answer, so building the table asks the processor nothing.
bool Sse2Supported() { return x86::HasSse2(); }
bool Avx2Supported() { return x86::HasAvx2(); }

constexpr KernelSet kSse2 = {
    "sse2",
    Sse2Supported,
    {
        KernelsOfWidth<std::uint8_t, sse2::EncodeRuns8, sse2::DecodeRuns8, checked::FindEscape8,
                       sse2::DecodePrefix8>(),
        KernelsOfWidth<std::uint16_t, sse2::EncodeRuns16, sse2::DecodeRuns16, sse2::FindEscape16,
                       sse2::DecodePrefix16>(),
        KernelsOfWidth<std::uint32_t, sse2::EncodeRuns32, sse2::DecodeRuns32, sse2::FindEscape32,
                       sse2::DecodePrefix32>(),
        KernelsOfWidth<std::uint64_t, sse2::EncodeRuns64, sse2::DecodeRuns64, sse2::FindEscape64,
                       sse2::DecodePrefix64>(),
    },
};

// Rows are placed by position, 8 bits to 64. The 8-bit row takes its escape search from checked,
// as the SSE2 table does, because no vector search is declared for that width.
constexpr KernelSet kAvx2 = {
    "avx2",
    Avx2Supported,
    {
        KernelsOfWidth<std::uint8_t, avx2::EncodeRuns8, avx2::DecodeRuns8, checked::FindEscape8,
                       avx2::DecodePrefix8>(),
        KernelsOfWidth<std::uint16_t, avx2::EncodeRuns16, avx2::DecodeRuns16, avx2::FindEscape16,
                       avx2::DecodePrefix16>(),
        KernelsOfWidth<std::uint32_t, avx2::EncodeRuns32, avx2::DecodeRuns32, avx2::FindEscape32,
                       avx2::DecodePrefix32>(),
        KernelsOfWidth<std::uint64_t, avx2::EncodeRuns64, avx2::DecodeRuns64, avx2::FindEscape64,
                       avx2::DecodePrefix64>(),
    },
};

}  // namespace

const KernelSet& Sse2Kernels() noexcept { return kSse2; }
const KernelSet& Avx2Kernels() noexcept { return kAvx2; }

}  // namespace ostrel
