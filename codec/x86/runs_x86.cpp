#include "runs_x86.h"

#include "../runs_generic.h"
#include "cpu_x86.h"

namespace ostrel {
namespace {

bool Sse2Supported() { return x86::HasSse2(); }
bool Avx2Supported() { return x86::HasAvx2(); }

// Entries that have no vector kernel yet use the generic one.
constexpr RunKernels kSse2 = {
    "sse2",
    Sse2Supported,
    generic::EncodeRuns<std::uint8_t>,
    generic::EncodeRuns<std::uint16_t>,
    generic::EncodeRuns<std::uint32_t>,
    generic::EncodeRuns<std::uint64_t>,
    generic::DecodeRuns<std::uint8_t>,
    generic::DecodeRuns<std::uint16_t>,
    generic::DecodeRuns<std::uint32_t>,
    generic::DecodeRuns<std::uint64_t>,
};

constexpr RunKernels kAvx2 = {
    "avx2",
    Avx2Supported,
    generic::EncodeRuns<std::uint8_t>,
    generic::EncodeRuns<std::uint16_t>,
    generic::EncodeRuns<std::uint32_t>,
    generic::EncodeRuns<std::uint64_t>,
    generic::DecodeRuns<std::uint8_t>,
    generic::DecodeRuns<std::uint16_t>,
    generic::DecodeRuns<std::uint32_t>,
    generic::DecodeRuns<std::uint64_t>,
};

}  // namespace

const RunKernels& Sse2Kernels() noexcept { return kSse2; }
const RunKernels& Avx2Kernels() noexcept { return kAvx2; }

}  // namespace ostrel
