// The escape search of the checked decoder and the sizing pass, written once
// and compiled once per instruction set: the first symbol of a stretch that
// is the escape, for symbols of 16, 32 and 64 bits (8-bit symbols use the C
// library's memchr in every set).
//
// A template, not an ordinary header: escape_<set>.cpp includes it inside an
// unnamed namespace within ostrel::<set>, and its entry points, which call
// FindEscape<Sym>, follow the inclusion. Before it, the includer defines
//   OSTREL_TARGET              the target attribute that every function here carries
// includes the vector helpers of its set (vec_<set>.h), of which this body uses
//   Vec, kVecBytes             the vector type and its size in bytes
//   LoadVec, Or, EscapeVec     unaligned load, bitwise or, every byte 0xAA
//   ByteMask, AnySet           the top bit of each byte; whether any lane is set
//   SymEq<Sym>(a, b)           all ones in each symbol lane where a and b are equal
// and includes <bit>, <cstddef>, <type_traits> and ../runs_checked.h. This
// file defines no macro; the includer undefines its own after its entry
// points.
//
// Two vectors are compared per step, and one test of both decides whether
// the step holds an escape: in the literal stretches that the search runs
// through, it almost never does. Whole symbols are compared, so escape bytes
// that straddle two symbols are not taken for one. In a matching lane every
// byte is set, so the lowest set bit of the byte mask is the offset of the
// escape's first byte, a whole number of symbols from p. The last symbols,
// fewer than a vector, are searched one at a time, so that no load passes end.

// Both vectors' byte masks in one word.
using PairMask = std::conditional_t<(2 * kVecBytes > 32), std::uint64_t, std::uint32_t>;

template <class Sym>
OSTREL_TARGET const std::uint8_t* FindEscape(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const Vec escape = EscapeVec();
  while (end - p >= static_cast<std::ptrdiff_t>(2 * kVecBytes)) {
    const Vec a = SymEq<Sym>(LoadVec(p), escape);
    const Vec b = SymEq<Sym>(LoadVec(p + kVecBytes), escape);
    if (AnySet(Or(a, b))) return p + std::countr_zero(PairMask{ByteMask(a)} | PairMask{ByteMask(b)} << kVecBytes);
    p += 2 * kVecBytes;
  }
  if (end - p >= static_cast<std::ptrdiff_t>(kVecBytes)) {
    const std::uint32_t mask = ByteMask(SymEq<Sym>(LoadVec(p), escape));
    if (mask != 0) return p + std::countr_zero(mask);
    p += kVecBytes;
  }
  return checked::FindEscapeScalar<Sym>(p, end);
}
