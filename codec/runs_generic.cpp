#include "runs_generic.h"

#include "runs_kernels.h"

namespace ostrel {
namespace {

bool AlwaysSupported() { return true; }

constexpr RunKernels kGeneric = {
    "scalar",
    AlwaysSupported,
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

const RunKernels& GenericKernels() noexcept { return kGeneric; }

}  // namespace ostrel
