// Vector escape searches for the checked decoder and the sizing pass. Each
// function carries its target attribute and lives in a per-target namespace.
#ifndef OSTREL_CODEC_X86_CHECKED_X86_H
#define OSTREL_CODEC_X86_CHECKED_X86_H

#include "../runs_checked.h"

namespace ostrel {

const EscapeSearch& Sse2EscapeSearch() noexcept;
const EscapeSearch& Avx2EscapeSearch() noexcept;

}  // namespace ostrel

#endif  // OSTREL_CODEC_X86_CHECKED_X86_H
