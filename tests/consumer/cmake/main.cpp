// Embeds the installed codec through <ostrel/ostrel_codec.h>: encodes a
// hand-made input whose stream is known for each width, then every file named
// on the command line with every width, and expands each stream again; each
// file also goes through <ostrel/ostrel_frame.h>, written in chunks by
// several workers and compared with the one-shot frame.
// Exits 0 only when every stream and every expansion is exactly right.
#include <ostrel/ostrel_codec.h>
#include <ostrel/ostrel_frame.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using ostrel::SymbolWidth;

std::uint64_t Encode(SymbolWidth w, const std::uint8_t* s, std::uint8_t* d, std::uint32_t n) {
  switch (w) {
    case SymbolWidth::Bits8: return ostrel::EncodeRuns8(s, d, n);
    case SymbolWidth::Bits16: return ostrel::EncodeRuns16(s, d, n);
    case SymbolWidth::Bits32: return ostrel::EncodeRuns32(s, d, n);
    case SymbolWidth::Bits64: break;
  }
  return ostrel::EncodeRuns64(s, d, n);
}

std::uint64_t Decode(SymbolWidth w, const std::uint8_t* s, std::uint8_t* d, std::uint32_t n) {
  switch (w) {
    case SymbolWidth::Bits8: return ostrel::DecodeRuns8(s, d, n);
    case SymbolWidth::Bits16: return ostrel::DecodeRuns16(s, d, n);
    case SymbolWidth::Bits32: return ostrel::DecodeRuns32(s, d, n);
    case SymbolWidth::Bits64: break;
  }
  return ostrel::DecodeRuns64(s, d, n);
}

Bytes Pack(SymbolWidth w, const Bytes& in) {
  Bytes out(static_cast<std::size_t>(ostrel::EncodeRoom(w, in.size())));
  out.resize(static_cast<std::size_t>(Encode(w, in.data(), out.data(), static_cast<std::uint32_t>(in.size()))));
  return out;
}

Bytes Unpack(SymbolWidth w, const Bytes& in, std::size_t originalLength) {
  Bytes out(static_cast<std::size_t>(ostrel::DecodeRoom(originalLength)));
  out.resize(static_cast<std::size_t>(Decode(w, in.data(), out.data(), static_cast<std::uint32_t>(in.size()))));
  return out;
}

int failures = 0;

void Check(bool ok, const char* what, unsigned bits) {
  if (!ok) {
    std::fprintf(stderr, "FAIL: %s (%u-bit)\n", what, bits);
    ++failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  struct Known {
    SymbolWidth width;
    unsigned bits;
    Bytes original;
    Bytes stream;
  };
  // Written by hand from the format: four or more equal symbols become
  // escape, count - 1, value; a lone escape symbol becomes a record too.
  const Known known[] = {
      {SymbolWidth::Bits8, 8, {0x41, 0x41, 0x41, 0x41, 0x42, 0xAA}, {0xAA, 0x03, 0x41, 0x42, 0xAA, 0x00, 0xAA}},
      {SymbolWidth::Bits16, 16, {1, 2, 1, 2, 1, 2, 1, 2, 9}, {0xAA, 0xAA, 3, 0, 1, 2, 9}},
      {SymbolWidth::Bits32, 32, {0xAA, 0xAA, 0xAA, 0xAA, 7}, {0xAA, 0xAA, 0xAA, 0xAA, 0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 7}},
      {SymbolWidth::Bits64, 64, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Known& k : known) {
    Check(Pack(k.width, k.original) == k.stream, "known stream", k.bits);
    Check(Unpack(k.width, k.stream, k.original.size()) == k.original, "known expansion", k.bits);
  }

  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "FAIL: cannot read %s\n", argv[i]);
      return 1;
    }
    const Bytes data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    for (const Known& k : known) {
      const Bytes stream = Pack(k.width, data);
      Check(stream.size() <= ostrel::EncodedBound(k.width, data.size()), "stream within the bound", k.bits);
      Check(Unpack(k.width, stream, data.size()) == data, argv[i], k.bits);
    }
    ostrel::FrameOptions options;
    options.blockSize = ostrel::kMinFrameBlockSize;
    options.threads = 3;
    options.contentLength = data.size();
    Bytes chunked;
    ostrel::FrameWriter writer(
        [&chunked](const std::uint8_t* p, std::size_t n) {
          chunked.insert(chunked.end(), p, p + n);
          return true;
        },
        options);
    for (std::size_t at = 0; at < data.size(); at += 10007) {
      writer.Write(data.data() + at, std::min<std::size_t>(10007, data.size() - at));
    }
    Check(writer.Finish(), "frame written", 0);
    ostrel::FrameError error;
    Check(chunked == ostrel::PackFrame(data.data(), data.size(), options, &error), "chunked frame is one-shot", 0);
    Bytes restored;
    Check(ostrel::UnpackFrames(chunked.data(), chunked.size(), 0, &restored, &error) && restored == data,
          "frame read back", 0);
  }
  if (failures != 0) return 1;
  std::printf("ostrel_cmake_consumer: all round trips exact\n");
  return 0;
}
