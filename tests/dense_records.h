// 8-bit originals whose streams are dense in short records, as escape-heavy
// byte data makes them: lone escape bytes (each the record AA 00 AA) one to
// six bytes apart, with one kind of item set into them every few hundred
// bytes. The items sit at the limits of the decoders' short-record paths:
// runs and literal stretches around 16 and 32 bytes, full counts, runs of
// the escape byte, chains of records with escapes one or two bytes apart,
// long runs back to back, and a stretch without escapes that ends the dense
// part for a while.
#ifndef OSTREL_TESTS_DENSE_RECORDS_H
#define OSTREL_TESTS_DENSE_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::test {

struct DenseItem {
  std::string name;
  // Appends the item to an original that ends in a literal byte; `k` varies
  // the values.
  void (*append)(std::vector<std::uint8_t>& out, std::size_t k);
};

// A literal byte that is neither 0xAA nor the last byte of out.
inline std::uint8_t DenseLiteral(const std::vector<std::uint8_t>& out, std::size_t k) {
  auto v = static_cast<std::uint8_t>(k * 37 + 11);
  while (v == 0xAA || (!out.empty() && v == out.back())) v = static_cast<std::uint8_t>(v + 1);
  return v;
}

inline void AppendRun(std::vector<std::uint8_t>& out, std::size_t n, std::size_t k) {
  const std::uint8_t v = DenseLiteral(out, k);
  out.insert(out.end(), n, v);
}

inline void AppendStretch(std::vector<std::uint8_t>& out, std::size_t n, std::size_t k) {
  for (std::size_t i = 0; i < n; ++i) out.push_back(DenseLiteral(out, k + i));
}

// The items, one table for every test that uses them.
inline const std::vector<DenseItem>& DenseItems() {
  static const std::vector<DenseItem> items = {
      {"none", [](std::vector<std::uint8_t>&, std::size_t) {}},
      {"run_of_16", [](std::vector<std::uint8_t>& o, std::size_t k) { AppendRun(o, 16, k); }},
      {"run_of_17", [](std::vector<std::uint8_t>& o, std::size_t k) { AppendRun(o, 17, k); }},
      {"run_of_32", [](std::vector<std::uint8_t>& o, std::size_t k) { AppendRun(o, 32, k); }},
      {"run_of_33", [](std::vector<std::uint8_t>& o, std::size_t k) { AppendRun(o, 33, k); }},
      {"run_of_16_then_stretch_of_16",
       [](std::vector<std::uint8_t>& o, std::size_t k) {
         AppendRun(o, 16, k);
         AppendStretch(o, 16, k);
       }},
      // A run and stretch of 16 each fill one 32-byte store exactly; one
      // literal more does not fit, nor does a run of 17 before 15.
      {"run_of_16_then_stretch_of_17",
       [](std::vector<std::uint8_t>& o, std::size_t k) {
         AppendRun(o, 16, k);
         AppendStretch(o, 17, k);
       }},
      {"run_of_17_then_stretch_of_15",
       [](std::vector<std::uint8_t>& o, std::size_t k) {
         AppendRun(o, 17, k);
         AppendStretch(o, 15, k);
       }},
      {"run_of_8_then_stretch_of_24",
       [](std::vector<std::uint8_t>& o, std::size_t k) {
         AppendRun(o, 8, k);
         AppendStretch(o, 24, k);
       }},
      {"stretch_of_29", [](std::vector<std::uint8_t>& o, std::size_t k) { AppendStretch(o, 29, k); }},
      {"stretch_of_31", [](std::vector<std::uint8_t>& o, std::size_t k) { AppendStretch(o, 31, k); }},
      {"stretch_of_32", [](std::vector<std::uint8_t>& o, std::size_t k) { AppendStretch(o, 32, k); }},
      {"stretch_of_70", [](std::vector<std::uint8_t>& o, std::size_t k) { AppendStretch(o, 70, k); }},
      {"full_count", [](std::vector<std::uint8_t>& o, std::size_t k) { AppendRun(o, 256, k); }},
      {"full_counts_merged", [](std::vector<std::uint8_t>& o, std::size_t k) { AppendRun(o, 3 * 256 + 5, k); }},
      {"escape_runs",
       [](std::vector<std::uint8_t>& o, std::size_t k) {
         // AA 01 AA, AA 02 AA, a literal, then a run of 20 escapes.
         o.insert(o.end(), 2, 0xAA);
         o.push_back(DenseLiteral(o, k));
         o.insert(o.end(), 3, 0xAA);
         o.push_back(DenseLiteral(o, k + 1));
         o.insert(o.end(), 20, 0xAA);
         o.push_back(DenseLiteral(o, k + 2));
       }},
      {"close_chain",
       [](std::vector<std::uint8_t>& o, std::size_t k) {
         // Lone escapes one literal apart: records whose escapes are two
         // bytes apart throughout, past a window's length.
         for (std::size_t i = 0; i < 40; ++i) {
           o.push_back(0xAA);
           o.push_back(DenseLiteral(o, k + i));
         }
       }},
      {"packed_long_runs",
       [](std::vector<std::uint8_t>& o, std::size_t k) {
         // Records of 100 to 250 bytes back to back: a few stream bytes
         // expand to kilobytes, past any room kept for a window.
         for (std::size_t i = 0; i < 60; ++i) AppendRun(o, 100 + (k + 7 * i) % 151, k + i);
       }},
      {"sparse_gap", [](std::vector<std::uint8_t>& o, std::size_t k) { AppendStretch(o, 700, k); }},
  };
  return items;
}

// `lead` literal bytes, then the background that `step` appends (its k-th
// piece on each call) with `item` set in every `every` bytes, to at least
// `length` bytes.
template <class Step>
std::vector<std::uint8_t> WithItems(const DenseItem& item, std::size_t lead, std::size_t length, std::size_t every,
                                    Step step) {
  std::vector<std::uint8_t> out;
  AppendStretch(out, lead, 5);
  std::size_t next = out.size() + every / 2;
  for (std::size_t k = 0; out.size() < length; ++k) {
    step(out, k);
    if (out.size() >= next) {
      item.append(out, k);
      if (out.back() == 0xAA) out.push_back(DenseLiteral(out, k));
      next = out.size() + every + (k % 64);
    }
  }
  return out;
}

// `lead` literal bytes, then lone escapes with `item` set in every `every`
// bytes, to at least `length` bytes.
inline std::vector<std::uint8_t> DenseOriginal(const DenseItem& item, std::size_t lead, std::size_t length,
                                               std::size_t every = 400) {
  return WithItems(item, lead, length, every, [lead](std::vector<std::uint8_t>& out, std::size_t k) {
    out.push_back(0xAA);
    AppendStretch(out, 1 + (k * 7 + lead) % 6, k);
  });
}

// `lead` literal bytes, then runs of one to eight equal bytes, none of the
// escape byte (the encoder writes runs of four or more as records AA c V,
// shorter ones as literal bytes), with `item` set in every `every` bytes, to
// at least `length` bytes. Their windows are dense in records whose escapes
// lie three bytes apart or more: 32-bit hosts take them in the AVX2 set's
// address-list loop, 64-bit hosts in its record-list loop once a run of the
// escape byte (an item) lets it start.
inline std::vector<std::uint8_t> ShortRunsOriginal(const DenseItem& item, std::size_t lead, std::size_t length,
                                                   std::size_t every = 400) {
  return WithItems(item, lead, length, every, [lead](std::vector<std::uint8_t>& out, std::size_t k) {
    const std::size_t r = ((k + lead) * 2654435761u) >> 7;
    AppendRun(out, 1 + r % 8, k + r);
  });
}

// The originals above, for tests that take each of them.
struct DenseBackground {
  const char* name;
  std::vector<std::uint8_t> (*make)(const DenseItem& item, std::size_t lead, std::size_t length,
                                    std::size_t every);
};
inline constexpr DenseBackground kDenseBackgrounds[] = {{"lone escapes", DenseOriginal},
                                                        {"short runs", ShortRunsOriginal}};

// A stream, not an original: the records of escape-heavy byte data, AA c AA
// with counts 0, 1 and 2 (runs of one to three escape bytes; mostly 0), one
// to nine literal bytes apart, to at least `length` bytes. Seeded by `k`.
inline std::vector<std::uint8_t> EscapeByteStream(std::size_t k, std::size_t length) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = k; out.size() < length; ++i) {
    const std::size_t r = (i * 2654435761u) >> 7;
    const std::size_t stretch = 1 + r % 9;
    for (std::size_t j = 0; j < stretch; ++j) out.push_back(DenseLiteral(out, i + j));
    const std::uint8_t count = r % 11 == 0 ? 2 : (r % 5 == 0 ? 1 : 0);
    out.insert(out.end(), {0xAA, count, 0xAA});
  }
  return out;
}

}  // namespace ostrel::test

#endif  // OSTREL_TESTS_DENSE_RECORDS_H
