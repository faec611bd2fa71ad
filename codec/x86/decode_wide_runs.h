// Runs of wide symbols inside the window loop, stored without a branch on
// their length. Included by decode_template.h inside its namespace, after
// FillRun; no include guard for the same reason.
//
// A run of 32- or 64-bit symbols expands to 4 to 256 bytes; pixel spans
// come in every length in between, so any branch on the length (a loop of
// 64-byte steps, or a second block for runs past 128 bytes) leaves the
// branch predictor a coin toss, which costs more than storing 256 bytes for
// every run (docs/benchmarks.md has the figures). The bytes stored past the
// run are overwritten by the items after it, which come later in the same
// pass; so that the pass's last stores still end within kCodecSlack of the
// output, the windows stop kWideRunReach bytes earlier in the stream (the
// last items give at least a third of their stream bytes as output).

// Bytes every run of a wide symbol stores: the longest one inline.
constexpr std::size_t kWideRunBlock = 4 * kFillStep;

// Extra stream bytes the windows leave before the end: the output they give
// covers what a block stores past kCodecSlack.
template <class Sym>
constexpr std::size_t kWideRunReach = sizeof(Sym) >= 4 ? 3 * (kWideRunBlock - kFillStep) : 0;

// Stores `bytes` (at least one symbol, at most kInlineRun) of copies of the
// symbol whose splat is given, and up to kWideRunBlock - 4 bytes past them.
// 8-bit and 16-bit runs, which are mostly short, keep FillRun.
template <class Sym>
OSTREL_DECODE_INLINE void FillInlineRun(std::uint8_t* out, Vec splat, std::size_t bytes) noexcept {
  if constexpr (sizeof(Sym) < 4) {
    FillRun(out, splat, bytes);
  } else {
    static_assert(kInlineRun<Sym> <= kWideRunBlock, "one block holds every inline run");
    static_cast<void>(bytes);
    for (std::size_t i = 0; i < kWideRunBlock; i += kVecBytes) StoreVec(out + i, splat);
  }
}

// A window of wide symbols still writes less than the bound the stage and the
// checked decoder's room leave for any window.
static_assert((kWindow / (3 * 4) + 1) * kInlineRun<std::uint32_t> + kWindow + kWideRunBlock <= kWindowOutput);
