// Streams and inputs written symbol by symbol from the format, for every test
// that builds them by hand: symbols, runs of copies, run records, and their
// concatenation. Each builder makes a Bytes vector, or with <Text> a
// std::string, as the tests of the programs write files.
#ifndef OSTREL_TESTS_STREAM_BUILDER_H
#define OSTREL_TESTS_STREAM_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <ostrel/ostrel_codec.h>

namespace ostrel::test {

using Bytes = std::vector<std::uint8_t>;
using Text = std::string;

// Every byte 0xAA, at any width (the low bytes of it).
inline constexpr std::uint64_t kEscape = 0xAAAAAAAAAAAAAAAAull;

// Bytes per symbol of a width.
inline std::size_t Width(SymbolWidth w) { return static_cast<std::size_t>(SymbolBytes(w)); }

// Appends the symbol v of b bytes, little-endian: a literal, a count or a
// value as the stream holds it.
template <class Out>
void AppendSym(Out& out, std::size_t b, std::uint64_t v) {
  for (std::size_t i = 0; i < b; ++i) out.push_back(static_cast<typename Out::value_type>(v >> (8 * i)));
}

template <class Out = Bytes>
Out Sym(std::size_t b, std::uint64_t v) {
  Out out;
  AppendSym(out, b, v);
  return out;
}

// n copies of the symbol v: a run as the original holds it.
template <class Out = Bytes>
Out Copies(std::size_t b, std::size_t n, std::uint64_t v) {
  Out out;
  out.reserve(n * b);
  for (std::size_t i = 0; i < n; ++i) AppendSym(out, b, v);
  return out;
}

// The run record E, count, value: count + 1 copies of value.
template <class Out = Bytes>
Out Rec(std::size_t b, std::uint64_t count, std::uint64_t value) {
  Out out;
  AppendSym(out, b, kEscape);
  AppendSym(out, b, count);
  AppendSym(out, b, value);
  return out;
}

// The same, with the width named.
template <class Out = Bytes>
Out Sym(SymbolWidth w, std::uint64_t v) {
  return Sym<Out>(Width(w), v);
}
template <class Out = Bytes>
Out Copies(SymbolWidth w, std::size_t n, std::uint64_t v) {
  return Copies<Out>(Width(w), n, v);
}
template <class Out = Bytes>
Out Rec(SymbolWidth w, std::uint64_t count, std::uint64_t value) {
  return Rec<Out>(Width(w), count, value);
}

// n bytes of `byte`.
inline Bytes Repeat(std::size_t n, std::uint8_t byte) { return Bytes(n, byte); }

// n copies of `unit` one after the other.
template <class Out>
Out TimesOf(std::size_t n, const Out& unit) {
  Out out;
  out.reserve(n * unit.size());
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}
inline Bytes Times(std::size_t n, const Bytes& unit) { return TimesOf(n, unit); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace ostrel::test

#endif  // OSTREL_TESTS_STREAM_BUILDER_H
