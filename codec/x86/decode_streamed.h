// The streamed output: the rest of a large pass with long runs decoded
// through a stage that stays in the first level cache, with every whole line
// of the destination written once, non-temporally. Included by
// decode_template.h inside its namespace, after the window loops and the
// stage's helpers (Stage, FlushLine, RewindStage, DrainStage); no include
// guard for the same reason.
//
// Plain stores into an output larger than the caches cost a read for
// ownership of every line, as much memory traffic again as the line itself
// where the output is mostly runs. Here the ordinary window loop decodes
// kChunk bytes at a time into the stage, whose whole lines then go to the
// destination with non-temporal stores; the part line left moves to the
// stage's front (RewindStage), in line with the destination as before.
// Unlike the staged output (DecodeStaged), the windows carry no flush of
// their own: a loop with one fewer test and store per window runs at the
// in-cache speed of the plain one, and the chunk's lines go out in a burst
// that the memory takes while the next chunk is decoded.
//
// Runs longer than the inline limit do not leave the stage to plain stores:
// up to kStageFill bytes they are filled into it; longer ones fill it to the
// next line boundary of the destination, everything staged goes out, the
// run's whole lines are streamed straight to the destination, and what is
// left of the run, less than a line, starts the stage again (StreamLongRun).
// So no line is written both with plain and with non-temporal stores, but
// the first one of the pass (where it started) and the last (DrainStage).
//
// With `kBounded` (the checked decoder's prefix, decode_prefix.h) windows
// start only below `limit`, and a long run is checked as the checked decoder
// checks it and streamed only when it ends below `limit`; otherwise the pass
// returns at its record.

// Output decoded into the stage between two bursts of lines.
constexpr std::size_t kChunk = std::size_t{4} << 10;

// Long runs of up to this many bytes are filled into the stage.
constexpr std::size_t kStageFill = std::size_t{1} << 10;

// Expands a long run at the stage's write position `out`, less than two
// lines from the stage's start: into the stage up to kStageFill bytes or
// when it reaches no further line boundary, else as the head comment says.
template <class Sym>
OSTREL_TARGET __attribute__((noinline)) void StreamLongRun(std::uint8_t* stage, std::uint8_t*& out, Stage& st,
                                                           const LongRun& run) noexcept {
  std::uint8_t* at = st.dst + (out - st.pending);
  const std::size_t head = static_cast<std::size_t>((0 - reinterpret_cast<std::uintptr_t>(at)) % kLine);
  if (run.bytes <= kStageFill || run.bytes < head + kLine) {
    FillAny<Sym>(out, run.value, run.bytes);
    out += run.bytes;
    return;
  }
  StoreStep(out, SplatSym<Sym>(run.value));
  out += head;
  at += head;
  // Everything staged goes out; its end is a line boundary of the
  // destination, so only a line the pass started inside can be left short.
  while (out - st.pending >= static_cast<std::ptrdiff_t>(kLine)) FlushLine(st);
  if (out != st.pending) std::memcpy(st.dst, st.pending, static_cast<std::size_t>(out - st.pending));
  // The run's pattern from the line boundary on: its value turned by the
  // head's bytes.
  Sym v = LoadLE<Sym>(run.value);
  if constexpr (sizeof(Sym) > 1) {
    const std::size_t phase = head % sizeof(Sym);
    if (phase != 0) v = static_cast<Sym>((v >> (8 * phase)) | (v << (8 * (sizeof(Sym) - phase))));
  }
  std::uint8_t bytesOf[sizeof(Sym)];
  StoreLE<Sym>(bytesOf, v);
  const Vec turned = SplatSym<Sym>(bytesOf);
  const std::size_t rest = run.bytes - head;
  std::uint8_t* const stop = at + (rest & ~(kLine - 1));
  for (; at < stop; at += kLine) {
    for (std::size_t i = 0; i < kLine; i += kVecBytes) StreamVec(at + i, turned);
  }
  // The rest of the run, less than a line, starts the stage again on a line
  // boundary; kLine is a whole number of symbols, so the pattern keeps its
  // phase.
  StoreStep(stage, turned);
  out = stage + rest % kLine;
  st = {stage, at};
}


// The streamed pass from c to the end of the windows (or, with kBounded, to
// `limit`, windows starting only below it), as the head comment says.
// Returns the positions after it, with the stage drained and the stores
// fenced. Aligned to a line, as DecodeStaged is.
template <class Sym, bool kBounded = false>
OSTREL_TARGET __attribute__((aligned(64))) Cursor DecodeStreamed(Cursor c, const std::uint8_t* lastWindow,
                                                                 const std::uint8_t* end,
                                                                 const std::uint8_t* limit = nullptr) noexcept {
  // A chunk starts less than two lines into the stage and its last window
  // starts before kChunk; a long run filled into the stage ends sooner.
  alignas(kLine) std::uint8_t stage[kChunk + kWindowOutput];
  static_assert(2 * kLine + kStageFill + kFillStep <= kChunk);
  const std::uint8_t* in = c.in;
  std::uint8_t* out = stage + reinterpret_cast<std::uintptr_t>(c.out) % kLine;
  Stage st{out, c.out};
  for (;;) {
    std::size_t budget = kChunk;
    if constexpr (kBounded) {
      // The stage offset that stands for `limit` (none once it is passed).
      const std::ptrdiff_t left = (limit - st.dst) + (st.pending - stage);
      if (left < static_cast<std::ptrdiff_t>(budget)) budget = left > 0 ? static_cast<std::size_t>(left) : 0;
    }
    const Cursor r = DecodeWindows<Sym>({in, out}, lastWindow, stage, budget);
    in = r.in;
    out = r.out;
    const bool full = static_cast<std::size_t>(out - stage) >= budget;
    while (out - st.pending >= static_cast<std::ptrdiff_t>(kLine)) FlushLine(st);
    RewindStage(stage, out, st);
    if (full) {
      if (budget < kChunk) break;
      continue;
    }
    if (in > lastWindow) break;
    // A long record.
    LongRun run{};
    if constexpr (kBounded) {
      const std::uint8_t* const at = st.dst + (out - st.pending);
      if (at >= limit) break;
      run = MergeLongRun<Sym, true>(in, end, static_cast<std::size_t>(limit - at));
      if (run.bytes == 0) break;
    } else {
      run = MergeLongRun<Sym, false>(in, end, 0);
    }
    StreamLongRun<Sym>(stage, out, st, run);
    in = run.next;
  }
  std::uint8_t* const dst = DrainStage(st, out);
  StreamFence();
  return {in, dst};
}
