// Arbitrary bytes, the first picking the width: every kernel set writes the
// generic set's stream within EncodedBound and expands it back to the input,
// and the checked decoder and the sizing pass accept that stream.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

using namespace ostrel;
using namespace ostrel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const SymbolWidth w = WidthOf(data[0]);
  const ExactBuffer input(data + 1, size - 1);
  const std::uint64_t n = input.size;

  // The generic kernels are the reference.
  const ExactBuffer stream(EncodeRoom(w, n));
  const std::size_t length = GenericKernels()[w].encode(input.data(), stream.data(), static_cast<std::size_t>(n));
  OSTREL_FUZZ_CHECK(length <= EncodedBound(w, n));

  const ExactBuffer exact(stream.data(), length);
  for (const KernelSet* set : AllKernels()) {
    if (!set->supported()) continue;
    const WidthKernels& k = (*set)[w];
    const ExactBuffer encoded(EncodeRoom(w, n));
    const std::size_t got = k.encode(input.data(), encoded.data(), static_cast<std::size_t>(n));
    OSTREL_FUZZ_CHECK(got == length);
    OSTREL_FUZZ_CHECK(SameBytes(encoded.data(), stream.data(), length));

    // Compression must round trip: the decoder reads exactly the stream.
    const ExactBuffer restored(DecodeRoom(n));
    const std::size_t back = k.decode(exact.data(), restored.data(), length);
    OSTREL_FUZZ_CHECK(back == n);
    OSTREL_FUZZ_CHECK(SameBytes(restored.data(), input.data(), n));

    // The checked decoder and the sizing pass accept it as well.
    const ExpandedSize s = k.expandedLength(exact.data(), length);
    OSTREL_FUZZ_CHECK(s.fault == StreamFault::kNone && s.length == n && s.faultOffset == length);
    const ExactBuffer checked(n);
    const CheckedDecode r = k.decodeChecked(exact.data(), length, checked.data(), n);
    OSTREL_FUZZ_CHECK(r.fault == StreamFault::kNone && r.written == n && r.faultOffset == length);
    OSTREL_FUZZ_CHECK(SameBytes(checked.data(), input.data(), n));
  }
  return 0;
}
