/*
 * Fills one flat table for SSE2 and one for AVX2, each with a name, a processor check, four
 * encoders and four decoders, and hands them out by reference.
 */
#include "runs_x86.h"

#include "../runs_generic.h"
#include "cpu_x86.h"
#include "decode_x86.h"
#include "encode_x86.h"

namespace ostrel {
namespace {

bool Sse2Supported() { return x86::HasSse2(); }
bool Avx2Supported() { return x86::HasAvx2(); }

// Entries that have no vector kernel yet use the generic one.
constexpr RunKernels kSse2 = {
    "sse2",
    Sse2Supported,
    sse2::EncodeRuns8,
    sse2::EncodeRuns16,
    sse2::EncodeRuns32,
    sse2::EncodeRuns64,
    sse2::DecodeRuns8,
    sse2::DecodeRuns16,
    sse2::DecodeRuns32,
    sse2::DecodeRuns64,
};

// Entries are matched to fields by position, so they must keep the field order of RunKernels:
// encoders first, then decoders, each from 8 bits to 64.
constexpr RunKernels kAvx2 = {
    "avx2",
    Avx2Supported,
    avx2::EncodeRuns8,
    avx2::EncodeRuns16,
    avx2::EncodeRuns32,
    avx2::EncodeRuns64,
    avx2::DecodeRuns8,
    avx2::DecodeRuns16,
    avx2::DecodeRuns32,
    avx2::DecodeRuns64,
};

}  // namespace

const RunKernels& Sse2Kernels() noexcept { return kSse2; }
const RunKernels& Avx2Kernels() noexcept { return kAvx2; }

}  // namespace ostrel
