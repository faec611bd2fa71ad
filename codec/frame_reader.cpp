// The frame reader: frame bytes in chunks of any size, parsed in the calling
// thread, blocks expanded by the workers with the checked decoder, content
// checked and handed on in block order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include <ostrel/ostrel_frame.h>

#include "frame_internal.h"

namespace ostrel {
namespace {

using frame::Bytes;
using frame::Drop;
using frame::Lease;

std::string At(std::uint64_t offset) { return "at byte " + frame::Decimal(offset); }

std::string BlockAt(std::uint64_t index, std::uint64_t offset) {
  return "block " + frame::Decimal(index) + " " + At(offset);
}

struct ReaderJob {
  Bytes payload;
  // Keeps the caller's bytes that `data` points into valid, when set.
  Lease* lease = nullptr;
  // The payload to expand: in `payload`, or in the caller's bytes while the
  // Read() call that holds all of it runs.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  Bytes output;
  std::uint32_t word = 0;
  std::uint64_t room = 0;
  std::uint64_t index = 0;
  std::uint64_t offset = 0;  // of the block word
  bool hasChecksum = false;
  std::uint32_t checksum = 0;
  // Whether the content goes into the frame's content checksum.
  bool hashed = false;
  // Results.
  FrameErrc fault = FrameErrc::kNone;
  std::uint64_t faultOffset = 0;
  std::string message;
  const std::uint8_t* content = nullptr;
  std::size_t length = 0;
};

// Runs on a worker: expands one block into exactly its room.
void Expand(ReaderJob& j) {
  j.fault = FrameErrc::kNone;
  j.message.clear();
  const std::uint64_t payloadStart = j.offset + frame::kWordBytes;
  if ((j.word & frame::kStoredBit) != 0) {
    j.content = j.data;
    j.length = j.size;
  } else {
    // The room is reserved by the caller's thread once the payload is
    // there, so that no worker needs an allocator arena of its own.
    if (j.output.capacity() < j.room) {
      j.fault = FrameErrc::kNoMemory;
      j.faultOffset = j.offset;
      j.message = "cannot allocate memory for " + BlockAt(j.index, j.offset);
      return;
    }
    const SymbolWidth w = frame::WidthOfCode((j.word & frame::kWidthMask) >> frame::kWidthShift);
    const CheckedDecode r = DecodeRunsChecked(w, j.data, j.size, j.output.data(), j.room);
    if (r.fault != StreamFault::kNone) {
      j.fault = FrameErrc::kBadBlock;
      j.faultOffset = payloadStart + r.faultOffset;
      const std::string bits = frame::Decimal(SymbolBytes(w) * 8);
      const std::string where = BlockAt(j.index, j.offset) + " (" + bits + "-bit)";
      const std::string record = "the run record " + At(j.faultOffset);
      switch (r.fault) {
        case StreamFault::kTruncatedRecord: j.message = where + " is damaged: " + record + " is cut off"; break;
        case StreamFault::kCountOverflow:
          j.message = where + " is damaged: " + record + " has a count that does not fit";
          break;
        default:
          j.message = where + " expands past its room of " + frame::Decimal(j.room) + " bytes (" +
                      At(j.faultOffset) + ")";
          break;
      }
      return;
    }
    j.content = j.output.data();
    j.length = static_cast<std::size_t>(r.written);
  }
  if (j.hasChecksum && frame::BlockChecksum(j.content, j.length) != j.checksum) {
    j.fault = FrameErrc::kChecksum;
    j.faultOffset = payloadStart + j.size;
    j.message = BlockAt(j.index, j.offset) + " does not match its checksum";
  }
}

enum class State { kHeader, kWord, kPayload, kBlockChecksum, kContentChecksum, kBetween };

}  // namespace

struct FrameReader::Impl {
  Impl(FrameSink s, unsigned threads)
      : sink(std::move(s)),
        inline_(frame::WorkerCount(threads) <= 1),
        pipeline(frame::WorkerCount(threads), [](ReaderJob& j, unsigned) { Expand(j); }, [this](ReaderJob& j) { Hash(j); }, true) {}

  // The ordered stage: the content checksum, block by block in content
  // order once each is expanded, while the workers (or the calling thread)
  // expand the next.
  void Hash(ReaderJob& j) {
    if (j.hashed && j.fault == FrameErrc::kNone) hash.Update(j.content, j.length);
  }

  void Fail(FrameErrc code, std::uint64_t offset, std::string message) {
    if (error.code != FrameErrc::kNone) return;
    error.code = code;
    error.offset = offset;
    error.message = std::move(message);
  }
  bool failed() const noexcept { return error.code != FrameErrc::kNone; }

  // Frame state.
  std::uint32_t blockSize = 0;
  std::uint8_t flags = 0;
  std::uint64_t contentLength = 0;
  std::uint64_t blocksParsed = 0;   // of this frame
  std::uint64_t frameContent = 0;   // bytes handed on from this frame
  std::uint64_t frameStart = 0;
  // The block most recently handed on, when it was shorter than the block
  // size: any block after it is an error.
  bool shortBlock = false;
  std::uint64_t shortIndex = 0, shortOffset = 0, shortLength = 0;

  bool Has(std::uint8_t flag) const noexcept { return (flags & flag) != 0; }

  void Collect() {
    ReaderJob& j = pipeline.Oldest();
    if (!failed()) {
      if (j.fault != FrameErrc::kNone) {
        Fail(j.fault, j.faultOffset, j.message);
      } else if (shortBlock) {
        Fail(FrameErrc::kBadBlock, shortOffset,
             BlockAt(shortIndex, shortOffset) + " expands to " + frame::Decimal(shortLength) +
                 " bytes, fewer than the block size " + frame::Decimal(blockSize) + ", but is not the last block");
      } else {
        if (j.length < blockSize) {
          shortBlock = true;
          shortIndex = j.index;
          shortOffset = j.offset;
          shortLength = j.length;
        }
        frameContent += j.length;
        stats.contentBytes += j.length;
        ++stats.blocks;
        if ((j.word & frame::kStoredBit) != 0) {
          ++stats.storedBlocks;
        } else {
          ++stats.widthBlocks[(j.word & frame::kWidthMask) >> frame::kWidthShift];
        }
        if (j.length != 0 && !sink(j.content, j.length)) {
          Fail(FrameErrc::kOutputFailed, j.offset, "cannot write the content of " + BlockAt(j.index, j.offset));
        }
      }
    }
    Drop(j.lease);
    j.lease = nullptr;
    pipeline.Release();
  }

  void Drain() {
    while (!pipeline.Empty()) Collect();
  }

  // Collects `need` bytes into small; true once they are all there.
  bool Gather(const std::uint8_t*& p, std::size_t& n, std::size_t need) {
    const std::size_t take = std::min(n, need - smallSize);
    std::memcpy(small + smallSize, p, take);
    smallSize += take;
    p += take;
    n -= take;
    pos += take;
    return smallSize == need;
  }

  void ParseHeader() {
    // Called as bytes arrive; checks what is there so far.
    const std::uint64_t at = frameStart;
    for (std::size_t i = 0; i < std::min<std::size_t>(smallSize, 4); ++i) {
      if (small[i] != frame::kMagic[i]) {
        if (stats.frames == 0) {
          Fail(FrameErrc::kNotAFrame, at, "not an Ostrel frame (no frame magic " + At(at) + ")");
        } else {
          Fail(FrameErrc::kNotAFrame, at, "the bytes after the last frame, " + At(at) + ", are not a frame");
        }
        return;
      }
    }
    if (smallSize < frame::kHeaderFixed) return;
    if (small[4] != frame::kVersion) {
      Fail(FrameErrc::kBadHeader, at + 4, "frame version " + frame::Decimal(small[4]) + " " + At(at + 4) +
                                              " is not known (this reader knows version 1)");
      return;
    }
    if ((small[5] & ~frame::kKnownFlags) != 0) {
      Fail(FrameErrc::kBadHeader, at + 5, "the frame header " + At(at + 5) + " sets reserved flag bits");
      return;
    }
    if (small[6] < frame::kMinBlockLog || small[6] > frame::kMaxBlockLog) {
      Fail(FrameErrc::kBadHeader, at + 6, "the frame header " + At(at + 6) + " gives a block size of 2^" +
                                              frame::Decimal(small[6]) + " bytes, outside 2^16 to 2^26");
      return;
    }
  }

  std::size_t HeaderLength() const noexcept {
    return frame::HeaderLength(small[5]);
  }

  void StartFrame() {
    const std::size_t checkAt = HeaderLength() - 1;
    if (frame::HeaderCheck(small, checkAt) != small[checkAt]) {
      Fail(FrameErrc::kBadHeader, frameStart + checkAt,
           "the frame header " + At(frameStart) + " does not match its check byte " + At(frameStart + checkAt));
      return;
    }
    flags = small[5];
    blockSize = 1u << small[6];
    contentLength = Has(frame::kFlagContentLength) ? LoadLE<std::uint64_t>(small + frame::kHeaderFixed) : 0;
    blocksParsed = 0;
    frameContent = 0;
    shortBlock = false;
    hash.Reset();
    // A frame of two blocks or fewer is checksummed in this thread, which
    // starts no thread for it, and one without a checksum needs none. (No
    // block is in flight between frames.)
    pipeline.OrderedHere(!Has(frame::kFlagContentChecksum) ||
                         (Has(frame::kFlagContentLength) && contentLength <= 2 * std::uint64_t{blockSize}));
    if (Has(frame::kFlagBlockChecksums)) ++stats.blockChecksumFrames;
    state = State::kWord;
  }

  // A fault found while parsing a block word: the blocks before it are
  // collected first, so that a fault in one of them is the one reported,
  // however many of them were still in flight.
  void FailBlock(FrameErrc code, std::uint64_t offset, std::string message) {
    Drain();
    Fail(code, offset, std::move(message));
  }

  void ParseWord() {
    const std::uint32_t word = LoadLE<std::uint32_t>(small);
    const std::uint64_t at = pos - frame::kWordBytes;
    const std::uint64_t index = blocksParsed;
    if (word == 0) {
      EndMark(at);
      return;
    }
    const std::uint32_t size = word & frame::kSizeMask;
    const bool stored = (word & frame::kStoredBit) != 0;
    if ((word & frame::kReservedBits) != 0) {
      FailBlock(FrameErrc::kBadBlock, at, BlockAt(index, at) + " sets reserved bits of its block word");
      return;
    }
    if (size == 0) {
      FailBlock(FrameErrc::kBadBlock, at, BlockAt(index, at) + " has an empty payload");
      return;
    }
    if (stored && (word & frame::kWidthMask) != 0) {
      FailBlock(FrameErrc::kBadBlock, at, BlockAt(index, at) + " is stored but names a width");
      return;
    }
    if (size > blockSize) {
      FailBlock(FrameErrc::kBadBlock, at, BlockAt(index, at) + " has a payload of " + frame::Decimal(size) +
                                         " bytes, more than the block size " + frame::Decimal(blockSize));
      return;
    }
    std::uint64_t room = blockSize;
    if (Has(frame::kFlagContentLength)) {
      const std::uint64_t before = index * blockSize;
      if (before >= contentLength) {
        FailBlock(FrameErrc::kLength, at, BlockAt(index, at) + " lies past the content length " +
                                         frame::Decimal(contentLength) + " of the frame header");
        return;
      }
      room = std::min<std::uint64_t>(room, contentLength - before);
    }
    if (stored && size > room) {
      FailBlock(FrameErrc::kLength, at, BlockAt(index, at) + " stores " + frame::Decimal(size) +
                                       " bytes, more than the " + frame::Decimal(room) +
                                       " bytes left of the content length");
      return;
    }
    ++blocksParsed;
    while (pipeline.Full()) Collect();
    if (failed()) return;
    ReaderJob& j = pipeline.Take();
    j.payload.clear();
    j.lease = nullptr;
    j.data = nullptr;
    j.size = 0;
    j.word = word;
    j.room = room;
    j.index = index;
    j.offset = at;
    j.hasChecksum = Has(frame::kFlagBlockChecksums);
    j.hashed = Has(frame::kFlagContentChecksum);
    job = &j;
    payloadLeft = size;
    state = State::kPayload;
  }

  void SubmitBlock() {
    if (job->data == nullptr) {
      job->data = job->payload.data();
      job->size = job->payload.size();
    }
    if ((job->word & frame::kStoredBit) == 0) {
      try {
        job->output.Reserve(static_cast<std::size_t>(job->room), false);
      } catch (const std::bad_alloc&) {
        // Expand() reports the block.
      }
    }
    const bool last = Has(frame::kFlagContentLength) && job->room < blockSize;
    const std::uint32_t word = job->word;
    const bool hasChecksum = job->hasChecksum;
    // A stream of a sixteenth of its room or less is mostly long runs,
    // which expand at the speed of filling memory: sooner done here, into
    // a buffer still in this thread's cache, than handed to a worker.
    const bool longRuns = (word & frame::kStoredBit) == 0 && job->size <= job->room / 16;
    job = nullptr;
    // A frame of two blocks or fewer: sooner done here than a worker is
    // started.
    const bool fewBlocks = Has(frame::kFlagContentLength) && contentLength <= 2 * std::uint64_t{blockSize};
    if (last || fewBlocks || longRuns || ((word & frame::kStoredBit) != 0 && !hasChecksum)) {
      // The frame's last block is expanded here, while the workers expand
      // those before it; a stored block has nothing to expand. Each is
      // handed on in its turn.
      pipeline.RunHere();
    } else {
      pipeline.Submit();
    }
    // Blocks already expanded are handed on at once, while their content
    // is still in the cache.
    while (pipeline.Full() || pipeline.OldestDone()) Collect();
    state = State::kWord;
  }

  void EndMark(std::uint64_t at) {
    Drain();
    if (failed()) return;
    if (Has(frame::kFlagContentLength) && frameContent != contentLength) {
      Fail(FrameErrc::kLength, at, "the frame ends " + At(at) + " after " + frame::Decimal(frameContent) +
                                       " bytes of content, not the " + frame::Decimal(contentLength) +
                                       " bytes of its header");
      return;
    }
    if (Has(frame::kFlagContentChecksum)) {
      state = State::kContentChecksum;
    } else {
      EndFrame();
    }
  }

  void EndFrame() {
    ++stats.frames;
    state = State::kBetween;
  }

  // Collects every started block, so that none still reads the caller's
  // bytes; a block being gathered into its own buffer stays.
  void Settle() {
    while (pipeline.InFlight() > (job != nullptr ? 1u : 0u)) Collect();
  }

  // `lease`, when set, keeps the caller's bytes valid until its last holder
  // drops it: payloads that lie wholly in them are expanded from there.
  bool Read(const std::uint8_t* p, std::size_t n, Lease* lease) {
    if (failed()) return false;
    stats.frameBytes += n;
    direct = false;
    while (n != 0 && !failed()) {
      switch (state) {
        case State::kBetween:
          frameStart = pos;
          smallSize = 0;
          state = State::kHeader;
          break;
        case State::kHeader: {
          const std::size_t need = smallSize < frame::kHeaderFixed ? frame::kHeaderFixed : HeaderLength();
          const bool whole = Gather(p, n, need);
          ParseHeader();
          if (whole && !failed() && need == HeaderLength()) StartFrame();
          if (state == State::kWord) smallSize = 0;
          break;
        }
        case State::kWord:
          if (Gather(p, n, frame::kWordBytes)) {
            smallSize = 0;
            ParseWord();
          }
          break;
        case State::kPayload: {
          const std::size_t after = job->hasChecksum ? frame::kBlockChecksumBytes : 0;
          const bool stored = (job->word & frame::kStoredBit) != 0;
          if (!inline_ && stored && pipeline.InFlight() == 1 && job->payload.size() == 0 && n >= payloadLeft + after &&
              !job->hasChecksum) {
            // A stored block with nothing before it in flight: handed on
            // from this call's bytes at once, without a copy or a worker.
            job->data = p;
            job->size = static_cast<std::size_t>(payloadLeft);
            p += job->size;
            n -= job->size;
            pos += job->size;
            payloadLeft = 0;
            job = nullptr;
            pipeline.RunHere();
            Collect();
            state = State::kWord;
            break;
          }
          if ((inline_ || lease != nullptr) && job->payload.size() == 0 && n >= payloadLeft + after) {
            // The whole payload (and its checksum) is in this call's bytes:
            // expanded from there, with one worker before the call returns,
            // or under the lease. Otherwise workers get copies, so that this
            // call returns at once.
            job->data = p;
            job->size = static_cast<std::size_t>(payloadLeft);
            if (lease != nullptr) {
              job->lease = lease;
              ++lease->holders;
            } else {
              direct = true;
            }
            p += job->size;
            n -= job->size;
            pos += job->size;
            payloadLeft = 0;
            if (job->hasChecksum) {
              state = State::kBlockChecksum;
            } else {
              SubmitBlock();
            }
            break;
          }
          const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, payloadLeft));
          job->payload.Append(p, take, job->word & frame::kSizeMask);
          p += take;
          n -= take;
          pos += take;
          payloadLeft -= take;
          if (payloadLeft == 0) {
            if (job->hasChecksum) {
              state = State::kBlockChecksum;
            } else {
              SubmitBlock();
            }
          }
          break;
        }
        case State::kBlockChecksum:
          if (Gather(p, n, frame::kBlockChecksumBytes)) {
            smallSize = 0;
            job->checksum = LoadLE<std::uint32_t>(small);
            SubmitBlock();
          }
          break;
        case State::kContentChecksum:
          if (Gather(p, n, frame::kContentChecksumBytes)) {
            smallSize = 0;
            if (LoadLE<std::uint64_t>(small) != hash.Digest()) {
              Fail(FrameErrc::kChecksum, pos - frame::kContentChecksumBytes,
                   "the content does not match the frame's checksum " + At(pos - frame::kContentChecksumBytes));
            } else {
              ++stats.checkedFrames;
              EndFrame();
            }
          }
          break;
      }
    }
    if (direct) Settle();
    return !failed();
  }

  bool Finish() {
    if (failed()) return false;
    const std::string end = "the input ends " + At(pos);
    switch (state) {
      case State::kBetween: return true;
      case State::kHeader:
        if (stats.frames == 0 && smallSize == 0) {
          Fail(FrameErrc::kTruncated, pos, "the input is empty: no frame");
        } else if (stats.frames > 0 && smallSize < 4) {
          Fail(FrameErrc::kNotAFrame, frameStart,
               "the bytes after the last frame, " + At(frameStart) + ", are not a frame");
        } else {
          Fail(FrameErrc::kTruncated, pos, end + " inside a frame header");
        }
        return false;
      case State::kWord:
        Drain();
        Fail(FrameErrc::kTruncated, pos, end + " before the frame's end mark");
        return false;
      case State::kPayload:
      case State::kBlockChecksum:
        // The blocks before the one being read first; that one was never
        // started.
        while (pipeline.InFlight() > 1) Collect();
        Fail(FrameErrc::kTruncated, pos, end + " inside " + BlockAt(job->index, job->offset));
        return false;
      case State::kContentChecksum:
        Fail(FrameErrc::kTruncated, pos, end + " inside the frame's content checksum");
        return false;
    }
    return false;
  }

  // Drops this call's hold on its lease, and collects blocks until none
  // reads the bytes of a call before the last kFrameReaderMaxLent: a caller
  // with that many buffers and one more never waits for one of them.
  void EndLease(Lease* lease) {
    Drop(lease);
    for (;;) {
      std::size_t last = 0, i = 0;  // one past the last job that holds an old lease
      pipeline.ForEachInFlight([&](ReaderJob& j) {
        ++i;
        if (j.lease != nullptr && j.lease->seq + kFrameReaderMaxLent <= lentCalls) last = i;
      });
      if (last == 0) break;
      while (last-- != 0) Collect();
    }
  }

  FrameSink sink;
  bool inline_;
  std::uint64_t lentCalls = 0;
  frame::ContentHash hash;
  FrameError error;
  FrameStats stats;
  State state = State::kHeader;
  std::uint64_t pos = 0;
  std::uint8_t small[frame::kHeaderMax] = {};
  std::size_t smallSize = 0;
  ReaderJob* job = nullptr;
  std::uint64_t payloadLeft = 0;
  bool direct = false;
  // Last: its workers stop before the members they use go.
  frame::Pipeline<ReaderJob> pipeline;
};

FrameReader::FrameReader(FrameSink sink, unsigned threads) : impl_(std::make_unique<Impl>(std::move(sink), threads)) {}

FrameReader::~FrameReader() {
  // Blocks still in flight (a reader given up or failed) hold their leases:
  // the workers stop first, then the leases are dropped.
  impl_->pipeline.Stop();
  impl_->pipeline.ForEachInFlight([](ReaderJob& j) {
    Drop(j.lease);
    j.lease = nullptr;
  });
}

bool FrameReader::Read(const std::uint8_t* data, std::size_t size) {
  try {
    return impl_->Read(data, size, nullptr);
  } catch (const std::bad_alloc&) {
    impl_->Fail(FrameErrc::kNoMemory, impl_->pos, "cannot allocate memory for a block");
    impl_->Settle();
    return false;
  }
}

bool FrameReader::Read(const std::uint8_t* data, std::size_t size, FrameRelease release) {
  // The release runs once the last block that reads these bytes is handed
  // on, or at the end of this call when none does.
  Lease* lease = nullptr;
  try {
    lease = new Lease{std::move(release), 1, ++impl_->lentCalls};
    const bool ok = impl_->Read(data, size, lease);
    impl_->EndLease(lease);
    return ok;
  } catch (const std::bad_alloc&) {
    impl_->Fail(FrameErrc::kNoMemory, impl_->pos, "cannot allocate memory for a block");
    impl_->Settle();
    if (lease != nullptr) impl_->EndLease(lease);
    return false;
  }
}

bool FrameReader::Finish() {
  try {
    return impl_->Finish();
  } catch (const std::bad_alloc&) {
    impl_->Fail(FrameErrc::kNoMemory, impl_->pos, "cannot allocate memory for a block");
    return false;
  }
}

const FrameError& FrameReader::error() const noexcept { return impl_->error; }
FrameStats FrameReader::stats() const { return impl_->stats; }

bool UnpackFrames(const std::uint8_t* data, std::size_t size, unsigned threads, std::vector<std::uint8_t>* content,
                  FrameError* error) {
  content->clear();
  try {
    FrameReader reader(
        [content](const std::uint8_t* p, std::size_t n) {
          content->insert(content->end(), p, p + n);
          return true;
        },
        threads);
    // The bytes stay valid throughout: lent, so that no payload is copied.
    if (!reader.Read(data, size, [] {}) || !reader.Finish()) {
      if (error != nullptr) *error = reader.error();
      content->clear();
      return false;
    }
  } catch (const std::bad_alloc&) {
    if (error != nullptr) *error = FrameError{FrameErrc::kNoMemory, 0, "cannot allocate memory for the content"};
    content->clear();
    return false;
  }
  if (error != nullptr) *error = FrameError{};
  return true;
}

}  // namespace ostrel
