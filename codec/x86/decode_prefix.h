// The checked decoder's fast prefix: the window loop of decode_template.h run
// on any stream, inside a room of exact size. Included at the end of
// decode_template.h, in its namespace and with its target attribute; no
// include guard for the same reason.
//
// Why the windows need no checks of their own: they read only inside the
// stream whatever its bytes are (a window starts at most kReach bytes before
// the end), expand inline only records of up to the inline limit, comparing
// the count before it is scaled, and store at most kWindowOutput bytes past
// the write position a window starts at. So they run unchecked while the room
// left is at least that much. A record over the inline limit comes back here;
// it is checked as the checked decoder checks it, merged with the records of
// its value after a full count as ExpandLongRun merges them, and expanded
// when it fits. Everything else -- the last kReach bytes of the stream, the
// last kWindowOutput bytes of the room, a malformed record, one that does not
// fit -- is left to the checked decoder, which goes on from the returned
// position and finds every fault at the same item as without the prefix.

// Stores exactly `bytes` bytes (a multiple of the symbol size, more than the
// inline limit) of copies of the symbol at value.
template <class Sym>
OSTREL_TARGET void FillExact(std::uint8_t* out, const std::uint8_t* value, std::size_t bytes) noexcept {
  static_assert(kInlineRun<Sym> >= 2 * kFillStep);
  // FillAny's last store ends before out + bytes; kFillStep is a whole
  // number of symbols, so the last step stays in phase.
  FillAny<Sym>(out, value, bytes - kFillStep);
  StoreStep(out + bytes - kFillStep, SplatSym<Sym>(value));
}

// Expands the record at c.in and the records of the same value that follow a
// full count, as far as each is whole, valid and fits the `room` bytes from
// dst; false, with c unchanged, when the first one does not.
template <class Sym>
OSTREL_TARGET bool ExpandLongRunChecked(Cursor& c, const std::uint8_t* end, std::uint8_t* dst,
                                               std::size_t room) noexcept {
  const std::size_t left = room - static_cast<std::size_t>(c.out - dst);
  const LongRun run = MergeLongRun<Sym, true>(c.in, end, left);
  if (run.bytes == 0) return false;
  // FillAny may store up to kFillStep - 1 bytes past the run: whole symbols
  // of room left must take them.
  if ((left / sizeof(Sym)) * sizeof(Sym) - run.bytes >= kFillStep) {
    FillAny<Sym>(c.out, run.value, run.bytes);
  } else {
    FillExact<Sym>(c.out, run.value, run.bytes);
  }
  c = {run.next, c.out + run.bytes};
  return true;
}

// Decodes the stream's first items into dst, reading only [src, src +
// length) and storing only [dst, dst + room); returns how much of either it
// took, always whole items. `length` is a whole number of symbols. The same
// passes as DecodeRunsVec: windows, and once past kStageAfter bytes of output
// the staged or streamed windows under the same conditions.
template <class Sym>
OSTREL_TARGET DecodedPrefix DecodePrefixVec(const std::uint8_t* src, std::size_t length, std::uint8_t* dst,
                                                   std::size_t room) noexcept {
  using F = RunFormat<Sym>;
  constexpr std::size_t kReach = 2 * kWindow + F::kRecordBytes + kWideRunReach<Sym>;
  const std::uint8_t* const end = src + length;
  if (length < kReach || room < kWindowOutput) {
    // No window fits: only the long runs at the start (a stream of one
    // record, as for a file of zeros at 64 bits) take the fast fills.
    Cursor c{src, dst};
    while (static_cast<std::size_t>(end - c.in) >= F::kRecordBytes && LoadLE<Sym>(c.in) == F::kEscape &&
           LoadLE<Sym>(c.in + F::kBytes) >= kInlineRun<Sym> / F::kBytes &&
           ExpandLongRunChecked<Sym>(c, end, dst, room)) {
    }
    return {static_cast<std::size_t>(c.in - src), static_cast<std::size_t>(c.out - dst)};
  }
  const std::uint8_t* const lastWindow = end - kReach;
  // Windows start below dst + limit.
  const std::size_t limit = room - kWindowOutput;
  enum class Pass { kWindows, kStagedLiteral, kStagedNearlyLiteral, kStreamed } pass = Pass::kWindows;
  std::size_t longRunBytes = 0;
  std::size_t budget = limit < kStageAfter ? limit : kStageAfter;
  Cursor c{src, dst};
  for (;;) {
    switch (pass) {
      case Pass::kWindows: c = DecodeWindows<Sym>(c, lastWindow, dst, budget); break;
      case Pass::kStagedLiteral: c = DecodeStaged<Sym, false, true>(c, lastWindow, end, dst + limit); break;
      case Pass::kStagedNearlyLiteral: c = DecodeStaged<Sym, true, true>(c, lastWindow, end, dst + limit); break;
      case Pass::kStreamed: c = DecodeStreamed<Sym, true>(c, lastWindow, end, dst + limit); break;
    }
    if (c.in > lastWindow) break;
    const std::size_t written = static_cast<std::size_t>(c.out - dst);
    if (written >= limit) break;
    if (pass == Pass::kWindows && written >= budget) {
      // As in DecodeRunsVec.
      const std::size_t read = static_cast<std::size_t>(c.in - src);
      if (read == written && reinterpret_cast<std::uintptr_t>(c.out) % kVecBytes == 0) {
        pass = Pass::kStagedLiteral;
      } else if (sizeof(WindowMask) == 8 && read <= written + written / 4096 && written <= read + read / 4096) {
        pass = Pass::kStagedNearlyLiteral;
      } else if (LongRunsPay(longRunBytes, written)) {
        pass = Pass::kStreamed;
      } else {
        budget = limit;
      }
      continue;
    }
    std::uint8_t* const runAt = c.out;
    if (!ExpandLongRunChecked<Sym>(c, end, dst, room)) break;
    longRunBytes += static_cast<std::size_t>(c.out - runAt);
  }
  return {static_cast<std::size_t>(c.in - src), static_cast<std::size_t>(c.out - dst)};
}
