// Google Benchmark suite: every kernel set this processor runs, at every
// width, in both directions, on seeded synthetic inputs of several kinds and
// sizes, with memcpy and memset baselines over the same sizes in the same
// binary. Throughput counts original bytes in both directions.
//
// Names: encode/KIND/wWIDTH/PATH/SIZE, decode/..., memcpy/SIZE, memset/SIZE,
// and the cost-growth rows growth/encode/..., growth/decode/..., growth/memcpy
// whose last part is the size in bytes. Inputs of 1 GiB are added with
// --large; they need about 6 GiB of memory.
//
// Every kernel's stream is checked once per input, untimed: it must equal the
// generic kernels' stream and decode back to the input.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <ostrel/ostrel_codec.h>

#include "bench_support.h"
#include "buffers.h"
#include "runs_format.h"
#include "kernel_table.h"

namespace ostrel::bench {
namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;

constexpr SymbolWidth kWidths[] = {SymbolWidth::Bits8, SymbolWidth::Bits16, SymbolWidth::Bits32,
                                   SymbolWidth::Bits64};

enum class Kind { Random, Zeros, ShortRuns, LongRuns, Pixels32, Escapes, Alternating };

struct KindInfo {
  Kind kind;
  const char* name;
};

constexpr KindInfo kKinds[] = {
    {Kind::Random, "random"},       // uniform bytes: almost everything literal
    {Kind::Zeros, "zeros"},         // one long run, records of the largest count
    {Kind::ShortRuns, "short8"},    // runs of 1 to 8 equal bytes
    {Kind::LongRuns, "longruns"},   // runs of 64 to 16384 equal bytes
    {Kind::Pixels32, "pixels32"},   // 32-bit pixels in flat spans of 1 to 64, sparse noise
    {Kind::Escapes, "escapes"},     // random bytes, one in eight the escape byte
    {Kind::Alternating, "alternating"},  // escape, other, escape, other...: the longest stream
};

// xorshift64: cheap and the same on every host, so every run measures the
// same bytes.
class Xorshift {
 public:
  explicit Xorshift(std::uint64_t seed) : state_(seed | 1) {}
  std::uint64_t Next() noexcept {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_;
};

// Fills out[0, n). Only the alternating kind depends on the width: its
// symbols alternate between the escape and another value of that width.
void Generate(Kind kind, std::size_t symbolBytes, std::uint8_t* out, std::size_t n) {
  const auto kindNumber = static_cast<unsigned>(kind);
  Xorshift rng(std::uint64_t{0x9E3779B97F4A7C15} + kindNumber);
  std::size_t i = 0;
  switch (kind) {
    case Kind::Random:
      for (; i + 8 <= n; i += 8) {
        const std::uint64_t r = rng.Next();
        std::memcpy(out + i, &r, 8);
      }
      for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(rng.Next());
      break;
    case Kind::Zeros:
      std::memset(out, 0, n);
      break;
    case Kind::ShortRuns:
    case Kind::LongRuns:
      while (i < n) {
        const std::uint64_t r = rng.Next();
        const std::size_t run = kind == Kind::ShortRuns ? 1 + (r & 7) : 64 + (r & 16383) % (16384 - 63);
        const std::size_t len = run < n - i ? run : n - i;
        std::memset(out + i, static_cast<int>((r >> 32) & 0xFF), len);
        i += len;
      }
      break;
    case Kind::Pixels32:
      while (i + 4 <= n) {
        const std::uint64_t r = rng.Next();
        const std::size_t span = 1 + (r & 63);
        const std::uint32_t pixel = static_cast<std::uint32_t>(r >> 32) | 0xFF000000u;
        for (std::size_t j = 0; j < span && i + 4 <= n; ++j, i += 4) {
          const std::uint32_t p = (rng.Next() & 31) == 0 ? pixel ^ 1u : pixel;
          std::memcpy(out + i, &p, 4);
        }
      }
      std::memset(out + i, 0, n - i);
      break;
    case Kind::Escapes:
      for (; i < n; ++i) {
        const std::uint64_t r = rng.Next();
        out[i] = (r & 7) == 0 ? std::uint8_t{0xAA} : static_cast<std::uint8_t>(r >> 8);
      }
      break;
    case Kind::Alternating:
      for (std::size_t k = 0; i < n; ++k) {
        // 0x55 is never the escape byte, so every other symbol differs from it.
        const std::uint8_t byte = (k & 1) == 0 ? std::uint8_t{0xAA} : std::uint8_t{0x55};
        for (std::size_t b = 0; b < symbolBytes && i < n; ++b) out[i++] = byte;
      }
      break;
  }
}

// One generated input, the reference stream for each width made from it, and
// the kernels whose round trip on it has been checked.
struct Input {
  Kind kind;
  std::uint64_t size;
  std::size_t symbolBytes;  // 0 unless the kind depends on the width
  OwnedBuffer bytes;
  OwnedBuffer streams[4];
  std::uint64_t streamLengths[4] = {};
  std::vector<std::string> checked;

  std::uint64_t Footprint() const {
    std::uint64_t total = bytes.size();
    for (const OwnedBuffer& s : streams) total += s.size();
    return total;
  }
};

// Generated inputs, kept while they fit a budget so that the benchmarks of one
// input (registered next to each other) reuse them. Single-threaded, as the
// benchmarks run one after the other.
class InputCache {
 public:
  // Nullptr when memory for the input is refused.
  Input* Get(Kind kind, std::uint64_t size, SymbolWidth width) {
    const std::size_t symbolBytes = kind == Kind::Alternating ? static_cast<std::size_t>(SymbolBytes(width)) : 0;
    for (const std::unique_ptr<Input>& in : inputs_) {
      if (in->kind == kind && in->size == size && in->symbolBytes == symbolBytes) return in.get();
    }
    Trim(size);
    auto in = std::make_unique<Input>();
    in->kind = kind;
    in->size = size;
    in->symbolBytes = symbolBytes;
    in->bytes = OwnedBuffer(size);
    if (in->bytes.get() == nullptr) return nullptr;
    Generate(kind, symbolBytes != 0 ? symbolBytes : 1, in->bytes.get(), static_cast<std::size_t>(size));
    inputs_.push_back(std::move(in));
    return inputs_.back().get();
  }

  // The generic kernels' stream of the input at a width, made on first use.
  const std::uint8_t* Stream(Input& in, SymbolWidth width, std::uint64_t* length) {
    const auto w = static_cast<std::size_t>(width);
    if (in.streams[w].get() == nullptr) {
      OwnedBuffer stream(EncodeRoom(width, in.size));
      if (stream.get() == nullptr) return nullptr;
      in.streamLengths[w] =
          GenericKernels()[width].encode(in.bytes.get(), stream.get(), static_cast<std::size_t>(in.size));
      in.streams[w] = std::move(stream);
    }
    *length = in.streamLengths[w];
    return in.streams[w].get();
  }

 private:
  // Drops the oldest inputs until one more of `size` bytes (and its streams,
  // up to twice as large each) fits; the newest stays while it is in use.
  void Trim(std::uint64_t size) {
    const std::uint64_t budget = sizeof(void*) >= 8 ? 3 * GiB : 0;
    std::uint64_t total = 3 * size;
    for (const std::unique_ptr<Input>& in : inputs_) total += in->Footprint();
    while (!inputs_.empty() && total > budget) {
      total -= inputs_.front()->Footprint();
      inputs_.pop_front();
    }
  }

  std::deque<std::unique_ptr<Input>> inputs_;
};

InputCache gInputs;

// Destination buffers shared by all benchmarks, grown on demand and touched
// once when obtained, so that no timed call faults pages in.
class Scratch {
 public:
  std::uint8_t* Get(std::uint64_t size) {
    if (buffer_.size() < size) {
      buffer_ = OwnedBuffer();
      buffer_ = OwnedBuffer(size);
      if (buffer_.get() == nullptr) return nullptr;
      PrefaultBuffer(buffer_.get(), size);
    }
    return buffer_.get();
  }

 private:
  OwnedBuffer buffer_;
};

Scratch gEncoded;
Scratch gDecoded;

// Checks a kernel set on an input once: its stream must equal the reference
// and decode back to the input. Returns an error text, empty when it passed.
std::string CheckOnce(Input& in, SymbolWidth width, const KernelSet& k, const std::uint8_t* reference,
                      std::uint64_t referenceLength, std::uint8_t* encoded, std::uint8_t* decoded) {
  const std::string key = std::string(k.name) + "/" + WidthName(width);
  for (const std::string& done : in.checked) {
    if (done == key) return {};
  }
  const auto size = static_cast<std::size_t>(in.size);
  const RoundTrip rt = CheckRoundTrip(k, width, in.bytes.get(), size, encoded, decoded);
  if (!rt.ok) return "round trip failed: " + DescribeFailure(rt, in.size);
  if (rt.encodedLength != referenceLength ||
      std::memcmp(encoded, reference, static_cast<std::size_t>(referenceLength)) != 0) {
    return "the stream differs from the generic kernels' stream";
  }
  in.checked.push_back(key);
  return {};
}

// Benchmarks that could not run or measured a wrong kernel; any makes the
// exit status non-zero, so that a script sees the failure.
int gFailures = 0;

void Fail(benchmark::State& state, const std::string& why) {
  ++gFailures;
  state.SkipWithError(why.c_str());
}

enum class Direction { Encode, Decode };

void BM_Codec(benchmark::State& state, Direction direction, Kind kind, SymbolWidth width, const KernelSet* k,
              std::uint64_t size) {
  Input* in = gInputs.Get(kind, size, width);
  std::uint64_t streamLength = 0;
  const std::uint8_t* stream = in != nullptr ? gInputs.Stream(*in, width, &streamLength) : nullptr;
  std::uint8_t* encoded = gEncoded.Get(EncodeRoom(width, size));
  std::uint8_t* decoded = gDecoded.Get(DecodeRoom(size));
  if (stream == nullptr || encoded == nullptr || decoded == nullptr) {
    Fail(state, "cannot allocate memory for this size");
    return;
  }
  const std::string error = CheckOnce(*in, width, *k, stream, streamLength, encoded, decoded);
  if (!error.empty()) {
    Fail(state, error);
    return;
  }

  const auto length = static_cast<std::size_t>(size);
  const auto compressed = static_cast<std::size_t>(streamLength);
  bool lengthsHeld = true;
  if (direction == Direction::Encode) {
    const RunKernelFn encode = (*k)[width].encode;
    const std::uint8_t* src = in->bytes.get();
    for (auto _ : state) {
      const std::size_t n = encode(src, encoded, length);
      lengthsHeld = lengthsHeld && n == compressed;
      benchmark::ClobberMemory();
    }
  } else {
    const RunKernelFn decode = (*k)[width].decode;
    for (auto _ : state) {
      const std::size_t n = decode(stream, decoded, compressed);
      lengthsHeld = lengthsHeld && n == length;
      benchmark::ClobberMemory();
    }
  }
  if (!lengthsHeld) {
    Fail(state, "a timed call returned a different length");
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
  state.counters["ratio"] = static_cast<double>(streamLength) / static_cast<double>(size);
}

void CopyBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t length) noexcept {
  std::memcpy(dst, src, length);
}
void FillBytes(std::uint8_t* dst, int value, std::size_t length) noexcept { std::memset(dst, value, length); }

// Called through volatile pointers, so that the repeated calls are neither
// merged nor dropped.
void (*volatile gCopyBytes)(std::uint8_t*, const std::uint8_t*, std::size_t) noexcept = CopyBytes;
void (*volatile gFillBytes)(std::uint8_t*, int, std::size_t) noexcept = FillBytes;

// The baselines use the codec benchmarks' own destination buffers: memcpy
// copies the decode destination into the encode destination.
void BM_Memcpy(benchmark::State& state, std::uint64_t size) {
  std::uint8_t* src = gDecoded.Get(DecodeRoom(size));
  std::uint8_t* dst = gEncoded.Get(EncodeRoom(SymbolWidth::Bits64, size));
  if (src == nullptr || dst == nullptr) {
    Fail(state, "cannot allocate memory for this size");
    return;
  }
  for (auto _ : state) {
    gCopyBytes(dst, src, static_cast<std::size_t>(size));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void BM_Memset(benchmark::State& state, std::uint64_t size) {
  std::uint8_t* dst = gDecoded.Get(DecodeRoom(size));
  if (dst == nullptr) {
    Fail(state, "cannot allocate memory for this size");
    return;
  }
  // Zeros, as the decoders store for the zeros kind; some machines store zero
  // lines about twice as fast as other values.
  for (auto _ : state) {
    gFillBytes(dst, 0, static_cast<std::size_t>(size));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

std::string SizeName(std::uint64_t size) {
  if (size >= GiB) return std::to_string(size / GiB) + "GiB";
  if (size >= MiB) return std::to_string(size / MiB) + "MiB";
  return std::to_string(size / KiB) + "KiB";
}

void Configure(benchmark::internal::Benchmark* b) { b->UseRealTime()->Unit(benchmark::kMicrosecond); }

void RegisterAll(bool large) {
  std::vector<std::uint64_t> sizes = {64 * KiB, 1 * MiB, 16 * MiB, 256 * MiB};
  // A 1 GiB input with its stream and destinations does not fit a 32-bit
  // address space.
  const bool largeFits = sizeof(void*) >= 8;
  if (large && largeFits) sizes.push_back(1 * GiB);
  if (large && !largeFits) std::fprintf(stderr, "ostrel_codec_bench: 1 GiB inputs need a 64-bit build; left out\n");

  std::vector<const KernelSet*> kernels;
  for (const KernelSet* k : AllKernels()) {
    if (k->supported()) kernels.push_back(k);
  }

  for (const std::uint64_t size : sizes) {
    Configure(benchmark::RegisterBenchmark(("memcpy/" + SizeName(size)).c_str(), BM_Memcpy, size));
    Configure(benchmark::RegisterBenchmark(("memset/" + SizeName(size)).c_str(), BM_Memset, size));
  }
  // Kind, then size, then width: the benchmarks of one input run together.
  for (const KindInfo& kind : kKinds) {
    for (const std::uint64_t size : sizes) {
      for (const SymbolWidth w : kWidths) {
        for (const KernelSet* k : kernels) {
          for (const Direction d : {Direction::Encode, Direction::Decode}) {
            const std::string name = std::string(d == Direction::Encode ? "encode/" : "decode/") + kind.name +
                                     "/w" + WidthName(w) + "/" + k->name + "/" + SizeName(size);
            Configure(benchmark::RegisterBenchmark(name.c_str(), BM_Codec, d, kind.kind, w, k, size));
          }
        }
      }
    }
  }

  // Cost growth: one kind per direction from 64 KiB up, past every cache.
  // Throughput that stays flat from 64 MiB on shows a cost linear in the size.
  const std::int64_t top = static_cast<std::int64_t>(large && largeFits ? GiB : 256 * MiB);
  const KernelSet& best = ChosenKernels();
  for (const Direction d : {Direction::Encode, Direction::Decode}) {
    const std::string name =
        std::string("growth/") + (d == Direction::Encode ? "encode" : "decode") + "/pixels32/w32/" + best.name;
    const auto run = [d, &best](benchmark::State& state) {
      BM_Codec(state, d, Kind::Pixels32, SymbolWidth::Bits32, &best, static_cast<std::uint64_t>(state.range(0)));
    };
    Configure(benchmark::RegisterBenchmark(name.c_str(), run)
                  ->RangeMultiplier(4)
                  ->Range(64 * static_cast<std::int64_t>(KiB), top));
  }
  const auto copy = [](benchmark::State& state) { BM_Memcpy(state, static_cast<std::uint64_t>(state.range(0))); };
  Configure(benchmark::RegisterBenchmark("growth/memcpy", copy)
                ->RangeMultiplier(4)
                ->Range(64 * static_cast<std::int64_t>(KiB), top));
}

}  // namespace
}  // namespace ostrel::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bool large = false;
  // Our one flag; Initialize has taken the library's own out of argv.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--large") {
      large = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ostrel::bench::RegisterAll(large);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ostrel::bench::gFailures != 0) {
    std::fprintf(stderr, "ostrel_codec_bench: %d benchmarks failed\n", ostrel::bench::gFailures);
    return 1;
  }
  return 0;
}
