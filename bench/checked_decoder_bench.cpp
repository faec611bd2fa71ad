// The checked decoder against the trusted one on the same stream, per width,
// on 64 MiB of random bytes and of short runs, with memcpy of the same
// length as the baseline. Rates are of the expanded length; compare ratios
// from one run, e.g. checked/trusted and checked/memcpy bytes_per_second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <ostrel/ostrel_codec.h>

#include "kernel_table.h"
#include "width.h"

namespace ostrel {
namespace {

constexpr std::size_t kInputBytes = std::size_t{64} << 20;

struct Input {
  std::string label;
  std::vector<std::uint8_t> bytes;
};

// Uniform bytes: for 8-bit symbols one escape in 256 bytes, almost no runs.
Input RandomInput() {
  std::mt19937_64 rng(20261222);
  Input in{"random", std::vector<std::uint8_t>(kInputBytes)};
  for (std::size_t i = 0; i < kInputBytes; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(in.bytes.data() + i, &v, 8);
  }
  return in;
}

// Runs of 1 to 8 equal symbols of random values, shaped per width: half the
// runs are short enough to stay literal.
Input RunsInput(std::size_t symbolBytes) {
  std::mt19937_64 rng(7 + symbolBytes);
  Input in{"runs", std::vector<std::uint8_t>(kInputBytes)};
  std::size_t i = 0;
  while (i < kInputBytes) {
    const std::uint64_t v = rng();
    const std::size_t run = 1 + rng() % 8;
    for (std::size_t k = 0; k < run && i < kInputBytes; ++k, i += symbolBytes) {
      std::memcpy(in.bytes.data() + i, &v, symbolBytes);
    }
  }
  return in;
}

// One encoded input and a destination, both touched once before timing.
struct Case {
  SymbolWidth width;
  const Input* input;
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> out;
};

void Prepare(Case& c) {
  const std::vector<std::uint8_t>& original = c.input->bytes;
  c.stream.resize(static_cast<std::size_t>(EncodeRoom(c.width, original.size())));
  c.stream.resize(ChosenKernels()[c.width].encode(original.data(), c.stream.data(), original.size()));
  c.out.assign(static_cast<std::size_t>(DecodeRoom(original.size())), 0);
  // A fast wrong kernel measures nothing: check both once, untimed.
  const std::size_t n = ChosenKernels()[c.width].decode(c.stream.data(), c.out.data(), c.stream.size());
  const CheckedDecode r = DecodeRunsChecked(c.width, c.stream.data(), c.stream.size(), c.out.data(), original.size());
  if (n != original.size() || r.fault != StreamFault::kNone || r.written != original.size() ||
      std::memcmp(c.out.data(), original.data(), original.size()) != 0) {
    std::fprintf(stderr, "round trip failed for %s\n", c.input->label.c_str());
    std::exit(1);
  }
}

void BM_Trusted(benchmark::State& st, Case* c) {
  const RunKernelFn decode = ChosenKernels()[c->width].decode;
  for (auto _ : st) {
    benchmark::DoNotOptimize(decode(c->stream.data(), c->out.data(), c->stream.size()));
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(c->input->bytes.size()));
  st.SetLabel(std::string(ChosenKernels().name) + " " + c->input->label);
}

void BM_Checked(benchmark::State& st, Case* c) {
  const std::uint64_t room = c->input->bytes.size();
  for (auto _ : st) {
    benchmark::DoNotOptimize(DecodeRunsChecked(c->width, c->stream.data(), c->stream.size(), c->out.data(), room));
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(room));
  st.SetLabel(c->input->label);
}

void BM_Sizing(benchmark::State& st, Case* c) {
  for (auto _ : st) {
    benchmark::DoNotOptimize(ExpandedLength(c->width, c->stream.data(), c->stream.size()));
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(c->input->bytes.size()));
  st.SetLabel(c->input->label);
}

void BM_Memcpy(benchmark::State& st, Case* c) {
  const std::vector<std::uint8_t>& original = c->input->bytes;
  for (auto _ : st) {
    std::memcpy(c->out.data(), original.data(), original.size());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(original.size()));
  st.SetLabel(c->input->label);
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
  using namespace ostrel;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const SymbolWidth widths[] = {SymbolWidth::Bits8, SymbolWidth::Bits16, SymbolWidth::Bits32, SymbolWidth::Bits64};
  static const Input random = RandomInput();
  static std::vector<std::unique_ptr<Input>> runs;
  static std::vector<std::unique_ptr<Case>> cases;
  for (SymbolWidth w : widths) {
    runs.push_back(std::make_unique<Input>(RunsInput(static_cast<std::size_t>(SymbolBytes(w)))));
    for (const Input* in : std::initializer_list<const Input*>{&random, runs.back().get()}) {
      cases.push_back(std::make_unique<Case>(Case{w, in, {}, {}}));
      Case* c = cases.back().get();
      Prepare(*c);
      const std::string suffix = std::string("/") + WidthName(w) + "/" + in->label;
      benchmark::RegisterBenchmark(("memcpy" + suffix).c_str(), BM_Memcpy, c)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("trusted" + suffix).c_str(), BM_Trusted, c)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("checked" + suffix).c_str(), BM_Checked, c)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("sizing" + suffix).c_str(), BM_Sizing, c)->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
