// The frame writer: content in chunks of any size, cut into blocks that the
// workers encode, written out in block order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include <ostrel/ostrel_frame.h>

#include "frame_internal.h"
#include "kernel_table.h"

namespace ostrel {
namespace {

using frame::Bytes;
using frame::Drop;
using frame::Lease;

// The encoder of a width from the kernel set the processor runs best.
RunKernelFn Encoder(SymbolWidth w) noexcept { return ChosenKernels()[w].encode; }

// --width auto looks at pieces of this size, one in the middle of every
// stride of the block: a sixteenth of it. A block no longer than one stride
// is encoded whole at every width.
constexpr std::size_t kSamplePiece = 1024;
constexpr std::size_t kSampleStride = 16 * 1024;
constexpr std::size_t kScratchBytes = 2 * kSampleStride + 8 + kCodecSlack;

// The largest block whose workers encode into rooms of their own. A larger
// block's stream does not stay in the caches (512 KiB per core, 32 MiB
// shared by about seven cores here) until the worker's next block, and each
// room adds twice a block to the writer's memory per worker.
constexpr std::size_t kMostRoomBlock = std::size_t{2} << 20;

constexpr SymbolWidth kWidths[4] = {SymbolWidth::Bits8, SymbolWidth::Bits16, SymbolWidth::Bits32,
                                    SymbolWidth::Bits64};

struct WidthChoice {
  SymbolWidth width;
  // False when no width made the sample shorter: the block is stored
  // without encoding it whole.
  bool compresses;
};

// The width whose stream of the sampled pieces is shortest; on a tie the
// wider one, whose decoder stores more bytes per record.
WidthChoice ChooseWidth(const std::uint8_t* src, std::size_t length, std::uint8_t* scratch) noexcept {
  std::uint64_t total[4] = {0, 0, 0, 0};
  std::uint64_t sampled = 0;
  for (unsigned w = 0; w < 4; ++w) {
    const RunKernelFn encode = Encoder(kWidths[w]);
    if (length <= kSampleStride) {
      total[w] = encode(src, scratch, length);
      sampled = length;
      continue;
    }
    // Piece starts are multiples of 8, so every width sees the symbol
    // boundaries of the whole block.
    sampled = 0;
    for (std::size_t start = 0; start + kSampleStride <= length; start += kSampleStride) {
      total[w] += encode(src + start + (kSampleStride - kSamplePiece) / 2, scratch, kSamplePiece);
      sampled += kSamplePiece;
    }
  }
  unsigned best = 3;
  for (unsigned w = 3; w-- > 0;) {
    if (total[w] < total[best]) best = w;
  }
  return {kWidths[best], total[best] < sampled};
}

struct WriterJob {
  Bytes input;
  Bytes output;
  Bytes scratch;
  // The content to encode: input, or (one worker) the caller's own bytes.
  const std::uint8_t* source = nullptr;
  std::size_t length = 0;
  // Results.
  std::uint32_t word = 0;
  const std::uint8_t* payload = nullptr;
  std::size_t payloadSize = 0;
  std::uint32_t checksum = 0;
  // Keeps the caller's bytes that `source` points into valid, when set.
  Lease* lease = nullptr;
};

}  // namespace

struct FrameWriter::Impl {
  Impl(FrameSink s, const FrameOptions& o)
      : sink(std::move(s)),
        options(o),
        blockLog(frame::BlockLog(o.blockSize)),
        inline_(frame::WorkerCount(o.threads) <= 1),
        withRooms(!inline_ && o.blockSize <= kMostRoomBlock),
        rooms(std::make_unique<Bytes[]>(frame::WorkerCount(o.threads))),
        pipeline(frame::WorkerCount(o.threads), [this](WriterJob& j, unsigned worker) { Encode(j, worker); },
                 o.contentChecksum ? std::function<void(WriterJob&)>([this](WriterJob& j) { Hash(j); })
                                   : std::function<void(WriterJob&)>()) {
    // The checksum of a content known to be two blocks or fewer is taken in
    // the calling thread, which starts no thread for it.
    pipeline.OrderedHere(o.contentLength && *o.contentLength <= 2 * std::uint64_t{o.blockSize});
    if (blockLog == 0) {
      Fail(FrameErrc::kBadOptions, "block size " + frame::Decimal(o.blockSize) +
                                       " is not a power of two from 65536 to 67108864");
    }
  }

  void Fail(FrameErrc code, std::string message) {
    if (error.code != FrameErrc::kNone) return;
    error.code = code;
    error.message = std::move(message);
  }
  bool failed() const noexcept { return error.code != FrameErrc::kNone; }

  void Put(const std::uint8_t* p, std::size_t n) {
    if (failed() || n == 0) return;
    if (!sink(p, n)) {
      Fail(FrameErrc::kOutputFailed, "cannot write the frame");
      return;
    }
    stats.frameBytes += n;
  }

  void Header() {
    if (headerDone) return;
    headerDone = true;
    std::uint8_t h[frame::kHeaderMax];
    std::size_t n = 0;
    for (std::uint8_t b : frame::kMagic) h[n++] = b;
    h[n++] = frame::kVersion;
    std::uint8_t flags = 0;
    if (options.contentLength) flags |= frame::kFlagContentLength;
    if (options.contentChecksum) flags |= frame::kFlagContentChecksum;
    if (options.blockChecksums) flags |= frame::kFlagBlockChecksums;
    h[n++] = flags;
    h[n++] = static_cast<std::uint8_t>(blockLog);
    if (options.contentLength) {
      StoreLE<std::uint64_t>(h + n, *options.contentLength);
      n += 8;
    }
    h[n] = frame::HeaderCheck(h, n);
    Put(h, n + 1);
    stats.frames = 1;
    if (options.contentChecksum) stats.checkedFrames = 1;
    if (options.blockChecksums) stats.blockChecksumFrames = 1;
  }

  // Runs on a worker: the block's stream at the chosen width, or the block
  // itself when the stream would not be shorter (or, choosing the width, when
  // no width shortens the sample).
  //
  // A worker encodes blocks of up to kMostRoomBlock into a room of its own,
  // which stays in its caches while its blocks are stored: a stream that is
  // not shorter is thrown away, so the room is written again at once. (Into
  // the job's room, one of a few per worker that take turns, each stream
  // would first read the room's lines from memory and later write them
  // back.) A compressed block's stream stays with its job: the rooms are
  // exchanged.
  void Encode(WriterJob& j, unsigned worker) {
    const WidthChoice choice =
        options.width ? WidthChoice{*options.width, true} : ChooseWidth(j.source, j.length, j.scratch.data());
    const SymbolWidth w = choice.width;
    Bytes* room = &j.output;
    if (withRooms && worker != frame::kCallingThread && choice.compresses) {
      // Made when the worker first encodes a block (a worker that only
      // stores blocks by their sample needs none); without the memory for
      // it, the job's room does as well.
      try {
        rooms[worker].Reserve(2 * std::size_t{options.blockSize} + 8 + kCodecSlack, false);
        room = &rooms[worker];
      } catch (const std::bad_alloc&) {
      }
    }
    const std::size_t n = choice.compresses ? Encoder(w)(j.source, room->data(), j.length) : j.length;
    // The job keeps the stream; the worker's room, now the job's old one, is
    // grown again on its next block if that was smaller (a short last block).
    if (n < j.length && room != &j.output) room->Swap(j.output);
    if (n < j.length) {
      j.word = static_cast<std::uint32_t>(n) | (frame::WidthCode(w) << frame::kWidthShift);
      j.payload = j.output.data();
      j.payloadSize = n;
    } else {
      j.word = static_cast<std::uint32_t>(j.length) | frame::kStoredBit;
      j.payload = j.source;
      j.payloadSize = j.length;
    }
    if (options.blockChecksums) j.checksum = frame::BlockChecksum(j.source, j.length);
  }

  // The ordered stage: the content checksum, block by block in content
  // order, while the workers (or the calling thread) encode.
  void Hash(WriterJob& j) { hash.Update(j.source, j.length); }

  // A job; `buffered` when its content is copied into it rather than read
  // from the caller's bytes.
  WriterJob& Take(bool buffered) {
    WriterJob& j = pipeline.Take();
    const std::size_t bs = options.blockSize;
    try {
      // A block holds no more than what is left of a known content length,
      // so a short input takes no more than it needs.
      const std::uint64_t start = taken * bs;
      std::size_t most = bs;
      if (options.contentLength && *options.contentLength - std::min(*options.contentLength, start) < bs) {
        most = static_cast<std::size_t>(*options.contentLength - std::min(*options.contentLength, start));
      }
      if (buffered) j.input.Reserve(std::max<std::size_t>(most, 1), false);
      if (!options.width) j.scratch.Reserve(kScratchBytes, false);
    } catch (...) {
      pipeline.Untake();
      throw;
    }
    j.input.clear();
    ++taken;
    return j;
  }

  // After a failure that left the call early: every started job is
  // collected (nothing more is written), so none still reads the caller's
  // bytes.
  void Settle() noexcept {
    while (pipeline.InFlight() > (filling != nullptr ? 1u : 0u)) Collect();
  }

  void Submit(WriterJob& j, const std::uint8_t* source, std::size_t length, Lease* lease) {
    j.source = source;
    j.length = length;
    // Room for the longest stream of this block (twice it, and a symbol).
    try {
      j.output.Reserve(2 * length + 8 + kCodecSlack, false);
    } catch (...) {
      pipeline.Untake();
      throw;
    }
    j.lease = lease;
    if (lease != nullptr) ++lease->holders;
    pipeline.Submit();
    // Blocks already encoded are written at once (and their input
    // released).
    while (pipeline.Full() || pipeline.OldestDone()) Collect();
  }

  void Collect() {
    WriterJob& j = pipeline.Oldest();
    std::uint8_t word[frame::kWordBytes];
    StoreLE<std::uint32_t>(word, j.word);
    Put(word, sizeof word);
    Put(j.payload, j.payloadSize);
    if (options.blockChecksums) {
      std::uint8_t sum[frame::kBlockChecksumBytes];
      StoreLE<std::uint32_t>(sum, j.checksum);
      Put(sum, sizeof sum);
    }
    ++stats.blocks;
    if ((j.word & frame::kStoredBit) != 0) {
      ++stats.storedBlocks;
    } else {
      ++stats.widthBlocks[(j.word & frame::kWidthMask) >> frame::kWidthShift];
    }
    Drop(j.lease);
    j.lease = nullptr;
    pipeline.Release();
  }

  // `lease`, when set, keeps the caller's bytes valid until its last holder
  // drops it (the blocks that read them are written).
  bool Write(const std::uint8_t* data, std::size_t size, Lease* lease) {
    if (failed()) return false;
    if (finished) {
      Fail(FrameErrc::kBadOptions, "the frame is already finished");
      return false;
    }
    Header();
    if (size == 0) return !failed();
    content += size;
    if (options.contentLength && content > *options.contentLength) {
      Fail(FrameErrc::kLength, "the content is longer than the " + frame::Decimal(*options.contentLength) +
                                   " bytes the header records");
      return false;
    }
    stats.contentBytes += size;
    const std::size_t bs = options.blockSize;
    // Whole blocks are encoded from the caller's bytes, without a copy, when
    // they stay valid: with one worker, which writes each block (and takes
    // its checksum) before this call returns, or under a lease. Otherwise
    // workers get copies, so that this call returns at once and they stay
    // busy.
    const bool inPlace = inline_ || lease != nullptr;
    while (size != 0 && !failed()) {
      if (filling == nullptr && size >= bs && inPlace) {
        Submit(Take(false), data, bs, lease);
        data += bs;
        size -= bs;
        continue;
      }
      if (filling == nullptr) filling = &Take(true);
      const std::size_t take = std::min(size, bs - filling->input.size());
      std::memcpy(filling->input.data() + filling->input.size(), data, take);
      filling->input.SetSize(filling->input.size() + take);
      data += take;
      size -= take;
      if (filling->input.size() == bs) {
        WriterJob& j = *filling;
        filling = nullptr;
        Submit(j, j.input.data(), bs, nullptr);
      }
    }
    return !failed();
  }

  bool Finish() {
    if (failed()) return false;
    if (finished) return true;
    Header();
    if (filling != nullptr) {
      WriterJob& j = *filling;
      filling = nullptr;
      Submit(j, j.input.data(), j.input.size(), nullptr);
    }
    while (!pipeline.Empty()) Collect();
    if (failed()) return false;
    if (options.contentLength && content != *options.contentLength) {
      Fail(FrameErrc::kLength, "the content is " + frame::Decimal(content) + " bytes, not the " +
                                   frame::Decimal(*options.contentLength) + " bytes the header records");
      return false;
    }
    std::uint8_t end[frame::kWordBytes + frame::kContentChecksumBytes] = {0, 0, 0, 0};
    std::size_t n = frame::kWordBytes;
    if (options.contentChecksum) {
      StoreLE<std::uint64_t>(end + n, hash.Digest());
      n += frame::kContentChecksumBytes;
    }
    Put(end, n);
    finished = true;
    return !failed();
  }

  FrameSink sink;
  FrameOptions options;
  unsigned blockLog;
  bool inline_;
  // Whether the workers encode into rooms of their own (see Encode()).
  bool withRooms;
  frame::ContentHash hash;
  FrameError error;
  FrameStats stats;
  std::uint64_t content = 0;
  std::uint64_t taken = 0;  // blocks started
  bool headerDone = false;
  bool finished = false;
  WriterJob* filling = nullptr;
  // Each worker's room to encode into, used by that worker alone.
  std::unique_ptr<Bytes[]> rooms;
  // Last: its workers stop before the members they use go.
  frame::Pipeline<WriterJob> pipeline;
};

FrameWriter::FrameWriter(FrameSink sink, const FrameOptions& options)
    : impl_(std::make_unique<Impl>(std::move(sink), options)) {}

FrameWriter::~FrameWriter() {
  // Blocks still in flight (a writer given up without Finish()) hold their
  // leases: the workers stop first, then the leases are dropped.
  impl_->pipeline.Stop();
  impl_->pipeline.ForEachInFlight([](WriterJob& j) {
    Drop(j.lease);
    j.lease = nullptr;
  });
}

bool FrameWriter::Write(const std::uint8_t* data, std::size_t size) {
  try {
    return impl_->Write(data, size, nullptr);
  } catch (const std::bad_alloc&) {
    impl_->Fail(FrameErrc::kNoMemory, "cannot allocate memory for a block");
    impl_->Settle();
    return false;
  }
}

bool FrameWriter::Write(const std::uint8_t* data, std::size_t size, FrameRelease release) {
  // The release runs once the last block that reads these bytes is written,
  // or at the end of this call when none does.
  Lease* lease = nullptr;
  try {
    lease = new Lease{std::move(release), 1};
    const bool ok = impl_->Write(data, size, lease);
    Drop(lease);
    return ok;
  } catch (const std::bad_alloc&) {
    impl_->Fail(FrameErrc::kNoMemory, "cannot allocate memory for a block");
    impl_->Settle();
    Drop(lease);
    return false;
  }
}

bool FrameWriter::Finish() {
  try {
    return impl_->Finish();
  } catch (const std::bad_alloc&) {
    impl_->Fail(FrameErrc::kNoMemory, "cannot allocate memory for a block");
    impl_->Settle();
    return false;
  }
}

const FrameError& FrameWriter::error() const noexcept { return impl_->error; }
FrameStats FrameWriter::stats() const { return impl_->stats; }

std::uint64_t PackBound(std::uint64_t length, std::uint32_t blockSize) noexcept {
  if (frame::BlockLog(blockSize) == 0) return 0;
  const std::uint64_t blocks = length / blockSize + (length % blockSize != 0 ? 1 : 0);
  return frame::kHeaderMax + blocks * (frame::kWordBytes + frame::kBlockChecksumBytes) + length +
         frame::kWordBytes + frame::kContentChecksumBytes;
}

std::vector<std::uint8_t> PackFrame(const std::uint8_t* data, std::size_t size, const FrameOptions& options,
                                    FrameError* error) {
  std::vector<std::uint8_t> out;
  FrameOptions o = options;
  o.contentLength = size;
  try {
    const std::uint64_t bound = PackBound(size, o.blockSize);
    if (bound != 0 && bound <= out.max_size()) out.reserve(static_cast<std::size_t>(bound));
    FrameWriter writer(
        [&out](const std::uint8_t* p, std::size_t n) {
          out.insert(out.end(), p, p + n);
          return true;
        },
        o);
    if (!writer.Write(data, size) || !writer.Finish()) {
      if (error != nullptr) *error = writer.error();
      return {};
    }
  } catch (const std::bad_alloc&) {
    if (error != nullptr) *error = FrameError{FrameErrc::kNoMemory, 0, "cannot allocate memory for the frame"};
    return {};
  }
  if (error != nullptr) *error = FrameError{};
  return out;
}

}  // namespace ostrel
