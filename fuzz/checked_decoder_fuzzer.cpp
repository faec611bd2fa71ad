// Arbitrary bytes as a stream, the first byte picking the width (low two
// bits) and a smaller room (the rest). The checked decoder stays inside the
// exact-size source and room, agrees with the sizing pass, and where it
// accepts a stream (or the part before a fault) writes what the trusted
// generic decoder writes. Every kernel set gives the same result.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

using namespace ostrel;
using namespace ostrel::fuzz;

namespace {

// Expansions are stored only up to this length: a few bytes can claim far
// more.
constexpr std::uint64_t kMaxStored = 1 << 16;

bool Same(const ExpandedSize& a, const ExpandedSize& b) {
  return a.fault == b.fault && a.length == b.length && a.faultOffset == b.faultOffset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const SymbolWidth w = WidthOf(data[0]);
  const unsigned roomShare = data[0] >> 2;  // 0..63
  const ExactBuffer stream(data + 1, size - 1);
  const std::uint64_t length = stream.size;

  const ExpandedSize s = GenericKernels()[w].expandedLength(stream.data(), length);
  OSTREL_FUZZ_CHECK(s.faultOffset <= length);
  OSTREL_FUZZ_CHECK((s.fault == StreamFault::kNone) == (s.faultOffset == length));

  // The trusted decoder gets only what the checked one found whole: the
  // stream, or its part before the faulting record.
  const bool storable = s.length <= kMaxStored;
  const ExactBuffer trusted(storable ? DecodeRoom(s.length) : 0);
  if (storable) {
    const std::size_t readable = static_cast<std::size_t>(s.fault == StreamFault::kNone ? length : s.faultOffset);
    const std::size_t n = GenericKernels()[w].decode(stream.data(), trusted.data(), readable);
    OSTREL_FUZZ_CHECK(n == s.length);
  }

  // A smaller room: the decoder stops at an item that does not fit, not
  // later than the sizing pass's fault, with the trusted prefix. Every set
  // stops where the generic one does (the vector sets run a prefix decoder
  // first).
  const std::uint64_t cap = s.length == 0 ? 0 : (s.length - 1 < kMaxStored ? s.length - 1 : kMaxStored);
  const std::uint64_t room = cap * roomShare / 63;
  const ExactBuffer genericOut(room);
  const CheckedDecode generic = GenericKernels()[w].decodeChecked(stream.data(), length, genericOut.data(), room);

  for (const KernelSet* set : AllKernels()) {
    if (!set->supported()) continue;
    const WidthKernels& k = (*set)[w];
    OSTREL_FUZZ_CHECK(Same(k.expandedLength(stream.data(), length), s));

    if (storable) {
      // Exactly the room the sizing pass asked for: the same fault, offset
      // and length, and the trusted decoder's bytes.
      const ExactBuffer out(s.length);
      const CheckedDecode r = k.decodeChecked(stream.data(), length, out.data(), s.length);
      OSTREL_FUZZ_CHECK(r.fault == s.fault && r.written == s.length && r.faultOffset == s.faultOffset);
      OSTREL_FUZZ_CHECK(SameBytes(out.data(), trusted.data(), s.length));
    }

    if (s.length == 0) continue;
    const ExactBuffer out(room);
    const CheckedDecode r = k.decodeChecked(stream.data(), length, out.data(), room);
    OSTREL_FUZZ_CHECK(r.fault == StreamFault::kExceedsRoom);
    OSTREL_FUZZ_CHECK(r.written <= room && r.faultOffset <= s.faultOffset);
    OSTREL_FUZZ_CHECK(r.written == generic.written && r.faultOffset == generic.faultOffset);
    OSTREL_FUZZ_CHECK(!storable || SameBytes(out.data(), trusted.data(), r.written));
  }
  return 0;
}
