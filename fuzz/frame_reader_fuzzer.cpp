// Arbitrary bytes as frames. The reader never reads or writes outside its
// buffers, and its verdict does not depend on how the input is cut into
// chunks or on the number of workers: the same content, or the same error
// at the same offset. Content it accepts packs and reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <ostrel/ostrel_frame.h>

#include "fuzz_support.h"

using namespace ostrel;

namespace {

struct Verdict {
  bool ok;
  std::vector<std::uint8_t> content;
  FrameError error;
};

Verdict Read(const std::uint8_t* data, std::size_t size, std::size_t chunk, unsigned threads) {
  Verdict v{false, {}, {}};
  FrameReader reader(
      [&v](const std::uint8_t* p, std::size_t n) {
        v.content.insert(v.content.end(), p, p + n);
        return true;
      },
      threads);
  bool ok = true;
  for (std::size_t at = 0; ok && at < size; at += chunk) {
    // An exact copy of each chunk, so that a read past it is reported.
    const std::size_t n = size - at < chunk ? size - at : chunk;
    const fuzz::ExactBuffer piece(data + at, n);
    ok = reader.Read(piece.data(), n);
  }
  v.ok = ok && reader.Finish();
  v.error = reader.error();
  OSTREL_FUZZ_CHECK(v.ok == (v.error.code == FrameErrc::kNone));
  OSTREL_FUZZ_CHECK(v.ok || !v.error.message.empty());
  OSTREL_FUZZ_CHECK(v.error.offset <= size);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Verdict whole = Read(data, size, size == 0 ? 1 : size, 1);
  const std::size_t chunk = size == 0 ? 1 : 1 + static_cast<std::size_t>(data[size / 2] % 61);
  const Verdict pieces = Read(data, size, chunk, size % 3 == 0 ? 2 : 1);
  OSTREL_FUZZ_CHECK(whole.ok == pieces.ok);
  OSTREL_FUZZ_CHECK(whole.error.code == pieces.error.code);
  OSTREL_FUZZ_CHECK(whole.error.offset == pieces.error.offset);
  // Content handed on before a fault is the same prefix either way.
  const std::vector<std::uint8_t>& shorter = whole.content.size() < pieces.content.size() ? whole.content : pieces.content;
  const std::vector<std::uint8_t>& longer = &shorter == &whole.content ? pieces.content : whole.content;
  OSTREL_FUZZ_CHECK(fuzz::SameBytes(shorter.data(), longer.data(), shorter.size()));
  if (whole.ok) {
    OSTREL_FUZZ_CHECK(whole.content == pieces.content);
    FrameOptions options;
    options.blockSize = kMinFrameBlockSize;
    options.threads = 1;
    FrameError e;
    const std::vector<std::uint8_t> frame = PackFrame(whole.content.data(), whole.content.size(), options, &e);
    OSTREL_FUZZ_CHECK(e.code == FrameErrc::kNone);
    std::vector<std::uint8_t> back;
    OSTREL_FUZZ_CHECK(UnpackFrames(frame.data(), frame.size(), 1, &back, &e));
    OSTREL_FUZZ_CHECK(back == whole.content);
  }
  return 0;
}
