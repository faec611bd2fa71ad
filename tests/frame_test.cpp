// Frames through the library: the documented example byte for byte, round
// trips of every kind, width and block edge, identical frames for every way
// of cutting the input and every thread count, and a reader that refuses
// every damaged, truncated or foreign input with the offset of the fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <ostrel/ostrel.h>
#include <ostrel/ostrel_frame.h>

#include <xxhash.h>

#include "content_hash.h"
#include "frame_internal.h"
#include "synthetic_inputs.h"

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
// This equals 65536: the tests below put the second block word of stored 65536-byte blocks at byte
// 65560, and the reader names the same size as a block's room. The smallest size keeps inputs that
// span several blocks short.
constexpr std::uint32_t kSmallBlock = kMinFrameBlockSize;

// An empty width leaves the choice to the writer, block by block. The content length stays unset
// here, so a test that writes through FrameWriter and wants the length in the header sets it
// itself.
FrameOptions Options(std::optional<SymbolWidth> width, std::uint32_t blockSize = kSmallBlock, unsigned threads = 1) {
  FrameOptions o;
  o.width = width;
  o.blockSize = blockSize;
  o.threads = threads;
  return o;
}

// Writes the frame through FrameWriter, `chunk` bytes per call.
Bytes WriteInChunks(const Bytes& content, const FrameOptions& options, std::size_t chunk) {
  // Declared before the writer because the sink appends to it by reference, so it has to outlive
  // every call the writer makes.
  Bytes out;
  FrameWriter w(
      [&out](const std::uint8_t* p, std::size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
      },
      options);
  // `chunk` must not be zero or the loop would never advance. Empty content makes no Write() call
  // at all, and Finish() alone then produces the whole frame.
  for (std::size_t at = 0; at < content.size(); at += chunk) {
    EXPECT_TRUE(w.Write(content.data() + at, std::min(chunk, content.size() - at))) << w.error().message;
  }
  EXPECT_TRUE(w.Finish()) << w.error().message;
  return out;
}

// The outcome of one reading, copied out so that it outlives the reader. After a failure,
// `content` holds whatever the sink had received by then.
struct ReadResult {
  bool ok;
  Bytes content;
  FrameError error;
  FrameStats stats;
};

// Feeds the frame `chunk` bytes per call and stops at the first refusal. Nothing is asserted here,
// because the callers use it for frames that must fail as well as for good ones.
ReadResult ReadInChunks(const Bytes& frame, unsigned threads, std::size_t chunk) {
  ReadResult r{false, {}, {}, {}};
  FrameReader reader(
      [&r](const std::uint8_t* p, std::size_t n) {
        r.content.insert(r.content.end(), p, p + n);
        return true;
      },
      threads);
  bool ok = true;
  for (std::size_t at = 0; ok && at < frame.size(); at += chunk) {
    ok = reader.Read(frame.data() + at, std::min(chunk, frame.size() - at));
  }
  // Finish() runs only when every Read() succeeded, so the error kept below is the first one. An
  // empty input skips the loop and is judged by Finish() alone.
  r.ok = ok && reader.Finish();
  r.error = reader.error();
  r.stats = reader.stats();
  return r;
}

// A chunk one byte longer than the frame hands it over in a single call and is never zero, even
// for an empty frame.
ReadResult Unpack(const Bytes& frame, unsigned threads = 1) { return ReadInChunks(frame, threads, frame.size() + 1); }

// PackFrame knows the whole size and records it in the header even when the options leave the
// length unset. This is why frames from here have 16-byte headers and those of WriteInChunks,
// without a length, 8-byte ones.
Bytes Pack(const Bytes& content, const FrameOptions& options) {
  FrameError e;
  Bytes f = PackFrame(content.data(), content.size(), options, &e);
  EXPECT_EQ(e.code, FrameErrc::kNone) << e.message;
  return f;
}

// The first argument is taken by value, so the insertion cannot disturb the second even when a
// caller passes the same vector twice, as in Cat(f, f).
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FrameFormat, DocumentedExampleByteForByte) {
  const Bytes content = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 'h', 'i'};
  // The header is 4 magic bytes, version 1, flags 3, block size 2^0x10, the length 12 in eight
  // little-endian bytes and a check byte. The block word 5 counts the payload AA 09 07 68 69: ten
  // sevens stored as count - 1 = 9, then "hi" as literals. A zero word ends the blocks, and the
  // last eight bytes are the content checksum.
  const Bytes expected = {0x8F, 0x4F, 0x53, 0x1A, 0x01, 0x03, 0x10, 0x0C, 0, 0, 0, 0, 0, 0, 0,
                          0x79, 0x05, 0, 0, 0, 0xAA, 0x09, 0x07, 0x68, 0x69, 0, 0, 0, 0,
                          0x1F, 0x89, 0x38, 0x7D, 0x69, 0x9A, 0xBE, 0xFE};
  EXPECT_EQ(Pack(content, Options(SymbolWidth::Bits8)), expected);

  // Without the content length (as from a pipe): an 8-byte header.
  FrameOptions o = Options(SymbolWidth::Bits8);
  // Calls of 5, 5 and 2 bytes cut the run of ten sevens in half. The payload must still hold a
  // single record, since a block is encoded as a whole however its bytes arrived.
  Bytes piped = WriteInChunks(content, o, 5);
  const Bytes header = {0x8F, 0x4F, 0x53, 0x1A, 0x01, 0x02, 0x10, 0xBA};
  // The 37 bytes of the full example less the 8 length bytes leave 29. Flag bit 0 is clear as
  // well, so the check byte differs too.
  ASSERT_EQ(piped.size(), 29u);
  EXPECT_EQ(Bytes(piped.begin(), piped.begin() + 8), header);
  // From the first block word on, the two frames must agree. Only the header depends on whether
  // the length was known.
  EXPECT_EQ(Bytes(piped.begin() + 8, piped.end()), Bytes(expected.begin() + 16, expected.end()));
}

TEST(FrameFormat, EmptyContentIsHeaderEndMarkAndChecksum) {
  const Bytes f = Pack({}, Options(std::nullopt));
  // The header is 16 bytes here, so a known length of zero is still recorded and is not treated as
  // an unknown one.
  ASSERT_EQ(f.size(), 16u + 4 + 8);
  EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 20), Bytes(4, 0));
  const ReadResult r = Unpack(f);
  EXPECT_TRUE(r.ok) << r.error.message;
  EXPECT_TRUE(r.content.empty());
  EXPECT_EQ(r.stats.blocks, 0u);
  EXPECT_EQ(r.stats.frames, 1u);
}

// Every kind at every width and at the lengths around block edges, read back
// exactly; frames within the documented bound.
TEST(FrameRoundTrip, EveryKindWidthAndBlockEdge) {
  const std::vector<std::optional<SymbolWidth>> widths = {SymbolWidth::Bits8, SymbolWidth::Bits16,
                                                          SymbolWidth::Bits32, SymbolWidth::Bits64, std::nullopt};
  // The longest length has to stay last, because the content is generated once at lengths.back()
  // and the others are prefixes of it. Odd lengths such as 7 and 3 * 65536 + 13 leave bytes at the
  // end that fill no whole 16-, 32- or 64-bit symbol.
  const std::vector<std::size_t> lengths = {1, 7, kSmallBlock - 1, kSmallBlock, kSmallBlock + 1, 3 * kSmallBlock + 13};
  for (const std::string& kind : test::SyntheticKinds()) {
    const Bytes all = test::Synthetic(kind, lengths.back());
    for (std::size_t n : lengths) {
      const Bytes content(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
      for (const auto& w : widths) {
        SCOPED_TRACE(kind + " length " + std::to_string(n) + " width " +
                     (w ? std::to_string(SymbolBytes(*w) * 8) : "auto"));
        const Bytes f = Pack(content, Options(w));
        EXPECT_LE(f.size(), PackBound(n, kSmallBlock));
        const ReadResult r = Unpack(f);
        ASSERT_TRUE(r.ok) << r.error.message;
        EXPECT_TRUE(r.content == content);
        // Rounds up to whole blocks: 65536 bytes give 1 block, 65537 give 2, and 3 * 65536 + 13
        // give 4.
        EXPECT_EQ(r.stats.blocks, (n + kSmallBlock - 1) / kSmallBlock);
      }
    }
  }
}

TEST(FrameRoundTrip, LargestBlockSize) {
  // One full block of the largest size and a second one of only 1000 bytes, so the edge between
  // two such blocks is crossed as well.
  const Bytes content = test::Synthetic("short8", kMaxFrameBlockSize + 1000);
  const Bytes f = Pack(content, Options(std::nullopt, kMaxFrameBlockSize, 0));
  const ReadResult r = Unpack(f, 0);
  ASSERT_TRUE(r.ok) << r.error.message;
  EXPECT_TRUE(r.content == content);
  EXPECT_EQ(r.stats.blocks, 2u);
}

// Chunks of any size and any thread count give the one-shot frame, and any
// reading of it gives the content back.
TEST(FrameRoundTrip, SameFrameForEveryChunkingAndThreadCount) {
  Bytes content;
  for (const std::string& kind : test::SyntheticKinds()) {
    // The extra 999 bytes shift each kind against the block edges, so that some blocks hold the
    // end of one kind and the start of the next.
    const Bytes part = test::Synthetic(kind, 2 * kSmallBlock + 999);
    content.insert(content.end(), part.begin(), part.end());
  }
  for (const auto& w : {std::optional<SymbolWidth>{}, std::optional<SymbolWidth>{SymbolWidth::Bits16}}) {
    FrameOptions o = Options(w);
    o.blockChecksums = true;
    const Bytes reference = Pack(content, o);
    // Set only after the reference is made. PackFrame adds the length on its own, but a
    // FrameWriter has to be told it; without this line its header would be 8 bytes long and no
    // frame could match.
    o.contentLength = content.size();
    for (unsigned threads : {1u, 2u, 3u, 0u}) {
      o.threads = threads;
      // The sizes cover a chunk of many blocks, one of exactly a block, one far below it, and one
      // that ends at a different place within a block each time.
      for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{65536}, std::size_t{4093}, std::size_t{100003}}) {
        SCOPED_TRACE("threads " + std::to_string(threads) + " chunk " + std::to_string(chunk));
        EXPECT_TRUE(WriteInChunks(content, o, chunk) == reference);
        const ReadResult r = ReadInChunks(reference, threads, chunk);
        ASSERT_TRUE(r.ok) << r.error.message;
        EXPECT_TRUE(r.content == content);
      }
    }
  }
}

// Content lent to the writer: each chunk in a heap block of its own that the
// release frees (so that a read after it is a fault under the sanitizers),
// every release called once, after its Write() call and before Finish()
// returns; the frame is the one-shot frame.
TEST(FrameRoundTrip, LentChunksGiveTheSameFrameAndAreReleasedOnce) {
  Bytes content;
  for (const std::string& kind : test::SyntheticKinds()) {
    const Bytes part = test::Synthetic(kind, 3 * kSmallBlock + 777);
    content.insert(content.end(), part.begin(), part.end());
  }
  FrameOptions o = Options(std::nullopt);
  o.contentLength = content.size();
  const Bytes reference = Pack(content, o);
  for (unsigned threads : {1u, 3u, 0u}) {
    // With 4093 bytes a block is gathered from many lent chunks, while with 200000 one chunk
    // reaches over several blocks, so both one-to-many relations between chunks and blocks occur.
    for (std::size_t chunk : {std::size_t{4093}, std::size_t{65536}, std::size_t{200000}, std::size_t{1} << 20}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + " chunk " + std::to_string(chunk));
      o.threads = threads;
      Bytes out;
      // The counters and `out` live outside the inner scope because the releases and the sink
      // refer to them, and because the count is checked again once the writer is gone.
      std::size_t lent = 0, released = 0;
      {
        FrameWriter w(
            [&out](const std::uint8_t* p, std::size_t n) {
              out.insert(out.end(), p, p + n);
              return true;
            },
            o);
        for (std::size_t at = 0; at < content.size(); at += chunk) {
          const std::size_t n = std::min(chunk, content.size() - at);
          auto* copy = new std::uint8_t[n];
          std::memcpy(copy, content.data() + at, n);
          ++lent;
          // The pointer is captured by value, so each release frees its own chunk although `copy`
          // is a new variable on every turn.
          ASSERT_TRUE(w.Write(copy, n, [copy, &released] {
            delete[] copy;
            ++released;
          }));
        }
        ASSERT_TRUE(w.Finish());
        // Checked twice: here, that Finish() leaves no chunk on loan, and after the scope, that
        // the destructor does not release one a second time.
        EXPECT_EQ(released, lent);
      }
      EXPECT_EQ(released, lent);
      EXPECT_TRUE(out == reference);
    }
  }
  // A writer given up before Finish() still releases every lent chunk, once.
  std::size_t released = 0;
  {
    // `o` still carries the full content length from above. The eight blocks lent here must stay
    // within it, as a write past the stated length is refused; with no Finish() call the shortfall
    // is never judged.
    o.threads = 3;
    FrameWriter w([](const std::uint8_t*, std::size_t) { return true; }, o);
    for (int i = 0; i < 4; ++i) {
      auto* copy = new std::uint8_t[2 * kSmallBlock];
      std::memcpy(copy, content.data(), 2 * kSmallBlock);
      ASSERT_TRUE(w.Write(copy, 2 * kSmallBlock, [copy, &released] {
        delete[] copy;
        ++released;
      }));
    }
  }
  // Read after the scope has closed, so that the releases made by the writer's destructor are
  // counted.
  EXPECT_EQ(released, 4u);
}

// Frame bytes lent to the reader: each chunk in a heap block of its own that
// the release frees, every release called once; after each Read() the
// reader holds chunks of its last kFrameReaderMaxLent calls at most (a
// caller's ring of buffers relies on it); the content is the one-shot
// content, also when the reader fails or is given up.
TEST(FrameRoundTrip, LentFrameChunksGiveTheContentAndAreReleasedOnce) {
  Bytes content;
  for (const std::string& kind : test::SyntheticKinds()) {
    const Bytes part = test::Synthetic(kind, 5 * kSmallBlock + 777);
    content.insert(content.end(), part.begin(), part.end());
  }
  for (bool blockChecksums : {false, true}) {
    FrameOptions o = Options(std::nullopt);
    o.contentLength = content.size();
    o.blockChecksums = blockChecksums;
    const Bytes frame = Pack(content, o);
    Bytes damaged = frame;
    // One bit in the middle of the frame is flipped. The reading must fail with and without block
    // checksums, since the content checksum covers what block checksums do not.
    damaged[damaged.size() / 2] ^= 0x40;
    for (unsigned threads : {1u, 3u, 0u}) {
      for (std::size_t chunk : {std::size_t{4093}, std::size_t{65536}, std::size_t{200000}, std::size_t{1} << 20}) {
        // Pointers instead of copies let the address tell later on which of the two inputs is
        // being read.
        for (const Bytes* input : {static_cast<const Bytes*>(&frame), static_cast<const Bytes*>(&damaged)}) {
          SCOPED_TRACE("threads " + std::to_string(threads) + " chunk " + std::to_string(chunk) +
                       (blockChecksums ? " block checksums" : "") + (input == &damaged ? " damaged" : ""));
          Bytes out;
          std::size_t lent = 0, released = 0;
          bool ok = true;
          {
            FrameReader r(
                [&out](const std::uint8_t* p, std::size_t n) {
                  out.insert(out.end(), p, p + n);
                  return true;
                },
                threads);
            for (std::size_t at = 0; at < input->size() && ok; at += chunk) {
              const std::size_t n = std::min(chunk, input->size() - at);
              auto* copy = new std::uint8_t[n];
              std::memcpy(copy, input->data() + at, n);
              ++lent;
              // A failed Read() ends the loop, but its chunk has already been counted as lent and
              // must be released like the others.
              ok = r.Read(copy, n, [copy, &released] {
                delete[] copy;
                ++released;
              });
              // Checked after a failing call too. The subtraction is unsigned, so a chunk released
              // twice could make it wrap to a huge value and fail here as well.
              EXPECT_LE(lent - released, std::size_t{kFrameReaderMaxLent});
            }
            ok = ok && r.Finish();
            // Only a successful Finish() has to have returned every chunk by now. After a failure
            // the remaining ones may wait for the reader's destructor, which the check after the
            // scope covers.
            if (ok) {
              EXPECT_EQ(released, lent);
            }
          }
          EXPECT_EQ(released, lent);
          if (input == &frame) {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(out == content);
          } else {
            EXPECT_FALSE(ok);
          }
        }
      }
    }
  }
}

// The writer's workers each encode into a room of their own, found by the
// number the pipeline gives them: a number belongs to one thread and a thread
// has one number, below the worker count; with one worker every job runs in
// the calling thread, given kCallingThread.
TEST(FramePipeline, EachWorkerHasANumberOfItsOwn) {
  // Each job records who ran it. The calling thread reads these fields only when it collects the
  // job.
  struct Job {
    unsigned worker = 0;
    std::thread::id thread;
  };
  for (unsigned workers : {1u, 3u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    std::vector<Job> seen;
    frame::Pipeline<Job> pipeline(workers, [](Job& j, unsigned worker) {
      j.worker = worker;
      j.thread = std::this_thread::get_id();
    });
    // The job is copied before Release(), because after that call the pipeline may use its place
    // for another job.
    const auto collect = [&] {
      seen.push_back(pipeline.Oldest());
      pipeline.Release();
    };
    for (int k = 0; k < 60; ++k) {
      pipeline.Take();
      // After each submission, jobs are collected while the pipeline is full, which makes room for
      // the next Take(), and while the oldest is already done. The loop after the last submission
      // collects the rest.
      pipeline.Submit();
      while (pipeline.Full() || pipeline.OldestDone()) collect();
    }
    while (!pipeline.Empty()) collect();
    // Every job comes back exactly once, whichever worker ran it.
    ASSERT_EQ(seen.size(), 60u);
    // Two maps are needed for a one-to-one relation: the first catches a number shared by two
    // threads, the second a thread that uses two numbers.
    std::map<unsigned, std::thread::id> threadOf;
    std::map<std::thread::id, unsigned> numberOf;
    for (const Job& j : seen) {
      if (workers == 1) {
        EXPECT_EQ(j.worker, frame::kCallingThread);
        EXPECT_EQ(j.thread, std::this_thread::get_id());
        continue;
      }
      ASSERT_LT(j.worker, workers);
      EXPECT_NE(j.thread, std::this_thread::get_id());
      // emplace() keeps an entry that is already there and returns it. The first sighting of a
      // number is therefore compared with itself, and each later one with the first. A worker that
      // happened to get no job does no harm.
      EXPECT_EQ(threadOf.emplace(j.worker, j.thread).first->second, j.thread) << "number " << j.worker;
      EXPECT_EQ(numberOf.emplace(j.thread, j.worker).first->second, j.worker) << "number " << j.worker;
    }
  }
}

TEST(FrameBlocks, IncompressibleBlocksAreStoredAndBoundHolds) {
  // Five full blocks and one of 3 bytes make the six stored blocks expected below.
  const Bytes content = test::Synthetic("random", 5 * kSmallBlock + 3);
  for (const auto& w : {std::optional<SymbolWidth>{}, std::optional<SymbolWidth>{SymbolWidth::Bits8}}) {
    const Bytes f = Pack(content, Options(w));
    const ReadResult r = Unpack(f);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.stats.storedBlocks, 6u);
    // Header 16, six block words, end mark 4, checksum 8.
    EXPECT_EQ(f.size(), content.size() + 16 + 6 * 4 + 12);
  }
}

TEST(FrameBlocks, AutoWidthPicksTheDataUnit) {
  // 16-bit samples in runs of 5 to 40 equal values: at 8 bits a sample is
  // two different bytes, at 32 and 64 bits runs pair up less often.
  Bytes content;
  // A fixed seed and the wrapping 32-bit arithmetic give the same samples on every run, so the
  // sizes compared below do not vary.
  std::uint32_t seed = 7;
  while (content.size() < 4 * kSmallBlock) {
    seed = seed * 1103515245u + 12345u;
    // The values lie between 0x0100 and 0x01FF: the high byte is always 1 and only the low byte
    // varies from run to run.
    const std::uint16_t v = static_cast<std::uint16_t>(0x0100 + ((seed >> 16) & 0xFF));
    const unsigned run = 5 + (seed >> 8) % 36;
    for (unsigned i = 0; i < run; ++i) {
      content.push_back(static_cast<std::uint8_t>(v & 0xFF));
      content.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  // The last run may go past the target, so the excess is cut off. Exactly four full blocks
  // remain, and no short fifth one can disturb the count.
  content.resize(4 * kSmallBlock);
  const ReadResult r = Unpack(Pack(content, Options(std::nullopt)));
  ASSERT_TRUE(r.ok);
  // The index is the base-2 logarithm of the symbol's bytes, so 1 stands for 16 bits. All four
  // blocks must have chosen it.
  EXPECT_EQ(r.stats.widthBlocks[1], 4u);
  // The choice is no worse than any fixed width by more than a little.
  const std::size_t autoSize = Pack(content, Options(std::nullopt)).size();
  for (SymbolWidth w : {SymbolWidth::Bits8, SymbolWidth::Bits16, SymbolWidth::Bits32, SymbolWidth::Bits64}) {
    // Integer arithmetic that allows the automatic choice to be 2 percent larger than the best
    // fixed width.
    EXPECT_LE(autoSize, Pack(content, Options(w)).size() * 102 / 100);
  }
}

TEST(FrameConcatenation, FramesReadAsTheirConcatenation) {
  const Bytes a = test::Synthetic("short8", kSmallBlock + 5);
  const Bytes b = test::Synthetic("pixels32", 1000, 99);
  const Bytes empty;
  // The middle frame has no content and no recorded length, so it is 20 bytes: an 8-byte header,
  // the end mark and the checksum. The reader has to pass through it between two frames with other
  // settings.
  const Bytes f = Cat(Cat(Pack(a, Options(SymbolWidth::Bits8)), WriteInChunks(empty, Options(std::nullopt), 1)),
                      Pack(b, Options(std::nullopt)));
  // Pieces of 777 bytes bear no relation to where the frames begin, so one call can bring the end
  // of one frame and the start of the next.
  const ReadResult r = ReadInChunks(f, 2, 777);
  ASSERT_TRUE(r.ok) << r.error.message;
  EXPECT_TRUE(r.content == Cat(a, b));
  // The empty frame counts as well, although it adds nothing to the content.
  EXPECT_EQ(r.stats.frames, 3u);
}

TEST(FrameConcatenation, TrailingBytesAreAnErrorAtTheirOffset) {
  const Bytes f = Pack(test::Synthetic("short8", 3000), Options(std::nullopt));
  // The two bytes 8F 4F are the beginning of a frame's magic, yet after a complete frame they are
  // reported as foreign bytes. A first frame cut at the same point counts as truncated, as
  // TruncationAtEveryOffset below expects.
  for (const Bytes& junk : {Bytes{0}, Bytes{0x8F, 0x4F}, Bytes{'h', 'e', 'l', 'l', 'o'}, Bytes(100, 0)}) {
    const ReadResult r = Unpack(Cat(f, junk));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.code, FrameErrc::kNotAFrame);
    EXPECT_EQ(r.error.offset, f.size());
    EXPECT_NE(r.error.message.find("at byte " + std::to_string(f.size())), std::string::npos) << r.error.message;
  }
}

// A header with a valid check byte, so that the field itself is what the
// reader refuses.
Bytes Header(std::uint8_t version, std::uint8_t flags, std::uint8_t blockLog, std::optional<std::uint64_t> length) {
  // Flag bit 0 says that a length follows, and nothing here ties it to `length`. The caller has to
  // pass both in agreement, or the reader would take the fields at the wrong places.
  Bytes h = {0x8F, 0x4F, 0x53, 0x1A, version, flags, blockLog};
  if (length) {
    for (int i = 0; i < 8; ++i) h.push_back(static_cast<std::uint8_t>(*length >> (8 * i)));
  }
  // Computed last, over all the bytes before it. A header with a wrong check byte would be refused
  // for that and hide the field a case is about.
  h.push_back(frame::HeaderCheck(h.data(), h.size()));
  return h;
}

// A block word as the frame stores it, lowest byte first: 65537 becomes 01 00 01 00.
Bytes Word(std::uint32_t w) {
  return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w >> 16),
          static_cast<std::uint8_t>(w >> 24)};
}

// One refusal: the code, the offset of the fault, and a piece of text the message has to contain.
struct BadFrame {
  const char* name;
  Bytes frame;
  FrameErrc code;
  std::uint64_t offset;
  const char* says;
};

// Two cases rest on arithmetic. In "expansion past room" the 16-bit count field is 0x8000, so the
// record stands for 32769 symbols or 65538 bytes, 2 more than the block's 65536. In "count
// overflow" a 64-bit field of all ones stands for 2^64 symbols, one more than 64 bits can count.
TEST(FrameReaderRefuses, ForeignAndInvalidInputs) {
  // Seven bytes in all: the word, with the payload length in its low 27 bits and the stored bit at
  // 29, and then three content bytes.
  const Bytes stored3 = Cat(Word(3 | frame::kStoredBit), {1, 2, 3});
  // The offsets follow from the layout. Without a length the header takes 8 bytes, so the first
  // word is at 8, its payload at 12 and, after `stored3`, the end mark at 15. With a length these
  // become 16, 20 and 23. Offsets 4, 5 and 6 are the version, flags and block size bytes.
  const std::vector<BadFrame> cases = {
      {"empty", {}, FrameErrc::kTruncated, 0, "empty"},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n', 'x', 'y'}, FrameErrc::kNotAFrame, 0, "not an Ostrel frame"},
      {"raw stream", {0xAA, 0x05, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46}, FrameErrc::kNotAFrame, 0, "no frame magic"},
      {"version 2", Cat(Header(2, 0, 16, {}), Word(0)), FrameErrc::kBadHeader, 4, "version 2"},
      {"version 0", Cat(Header(0, 0, 16, {}), Word(0)), FrameErrc::kBadHeader, 4, "version 0"},
      {"reserved flag", Cat(Header(1, 0x08, 16, {}), Word(0)), FrameErrc::kBadHeader, 5, "reserved flag"},
      {"block size 2^15", Cat(Header(1, 0, 15, {}), Word(0)), FrameErrc::kBadHeader, 6, "2^15"},
      {"block size 2^27", Cat(Header(1, 0, 27, {}), Word(0)), FrameErrc::kBadHeader, 6, "2^27"},
      {"reserved word bit", Cat(Cat(Header(1, 0, 16, {}), Word(3u | (1u << 30))), {1, 2, 3}), FrameErrc::kBadBlock, 8,
       "reserved bits"},
      {"stored with width", Cat(Cat(Header(1, 0, 16, {}), Word(3u | frame::kStoredBit | (1u << 27))), {1, 2, 3}),
       FrameErrc::kBadBlock, 8, "names a width"},
      {"empty payload", Cat(Header(1, 0, 16, {}), Word(frame::kStoredBit)), FrameErrc::kBadBlock, 8, "empty payload"},
      {"payload over block", Cat(Header(1, 0, 16, {}), Word(65537)), FrameErrc::kBadBlock, 8, "more than the block"},
      {"short block not last", Cat(Cat(Cat(Header(1, 0, 16, {}), stored3), stored3), Word(0)), FrameErrc::kBadBlock, 8,
       "not the last block"},
      {"length past content", Cat(Cat(Header(1, 1, 16, 2), stored3), Word(0)), FrameErrc::kLength, 16,
       "more than the 2 bytes left"},
      {"content shorter than header", Cat(Cat(Header(1, 1, 16, 4), stored3), Word(0)), FrameErrc::kLength, 23,
       "not the 4 bytes"},
      {"over-long content length", Cat(Cat(Header(1, 1, 26, std::uint64_t{1} << 62), stored3), Word(0)),
       FrameErrc::kLength, 23, "not the 4611686018427387904 bytes"},
      {"cut record", Cat(Cat(Header(1, 0, 16, {}), Word(2)), {0xAA, 0x03}), FrameErrc::kBadBlock, 12, "cut off"},
      {"count overflow", Cat(Cat(Header(1, 0, 16, {}), Word(24u | (3u << 27))),
                             Cat(Cat(Bytes(8, 0xAA), Bytes(8, 0xFF)), Bytes(8, 1))),
       FrameErrc::kBadBlock, 12, "does not fit"},
      {"expansion past room", Cat(Cat(Header(1, 0, 16, {}), Word(6u | (1u << 27))), {0xAA, 0xAA, 0x00, 0x80, 1, 2}),
       FrameErrc::kBadBlock, 12, "past its room of 65536"},
      {"no end mark", Cat(Header(1, 0, 16, {}), stored3), FrameErrc::kTruncated, 15, "before the frame's end mark"},
  };
  for (const BadFrame& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = Unpack(c.frame);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.code, c.code) << r.error.message;
    EXPECT_EQ(r.error.offset, c.offset) << r.error.message;
    EXPECT_NE(r.error.message.find(c.says), std::string::npos) << r.error.message;
  }
}

// A frame of a few blocks whose every byte, changed in any of three ways, is
// refused: never a crash, never content accepted.
TEST(FrameReaderRefuses, EveryChangedByteOfASmallFrame) {
  Bytes content = test::Synthetic("zeros", 2 * kSmallBlock + 100);
  // Sparse changes break up the zeros, so the blocks hold several records and literals and still
  // compress to a small frame.
  for (std::size_t i = 0; i < content.size(); i += 997) content[i] = static_cast<std::uint8_t>(i >> 3);
  for (bool blockChecksums : {false, true}) {
    FrameOptions o = Options(std::nullopt);
    o.blockChecksums = blockChecksums;
    const Bytes f = Pack(content, o);
    // Guards the running time: the frame is read three times for each of its bytes, so its size
    // multiplies the work.
    ASSERT_LT(f.size(), 4000u);
    ASSERT_TRUE(Unpack(f).ok);
    for (std::size_t at = 0; at < f.size(); ++at) {
      for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
        Bytes bad = f;
        bad[at] ^= flip;
        // Even offsets are read with one thread and odd ones with two, so both ways meet damage in
        // every part of the frame without doubling the work.
        const ReadResult r = Unpack(bad, at % 2 == 0 ? 1 : 2);
        EXPECT_FALSE(r.ok) << "byte " << at << " xor " << int{flip} << " was accepted";
        EXPECT_FALSE(r.error.message.empty());
        // A damaged block word can claim far more bytes than there are; the offset reported must
        // still lie in the input or at its end.
        EXPECT_LE(r.error.offset, bad.size());
      }
    }
  }
}

TEST(FrameReaderRefuses, TruncationAtEveryOffset) {
  Bytes content = test::Synthetic("zeros", 2 * kSmallBlock + 77);
  for (std::size_t i = 0; i < content.size(); i += 500) content[i] = static_cast<std::uint8_t>(i >> 2);
  FrameOptions o = Options(std::nullopt);
  o.blockChecksums = true;
  const Bytes f = Pack(content, o);
  ASSERT_LT(f.size(), 4000u);
  // Starts with no bytes at all and stops one short of the whole frame, so every cut is tried:
  // inside the magic, the header, a word, a payload and each checksum.
  for (std::size_t n = 0; n < f.size(); ++n) {
    const ReadResult r = Unpack(Bytes(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_FALSE(r.ok) << "prefix of " << n << " bytes accepted";
    // The code matters as much as the refusal. A prefix is undamaged as far as it goes, so it must
    // be reported as cut short and not as foreign or corrupt.
    EXPECT_EQ(r.error.code, FrameErrc::kTruncated) << n << ": " << r.error.message;
  }
}

TEST(FrameReaderRefuses, BlockChecksumNamesTheBlock) {
  // Random content is stored uncompressed, so each payload is exactly 65536 bytes and the offsets
  // below can be worked out by hand.
  const Bytes content = test::Synthetic("random", 2 * kSmallBlock);
  FrameOptions o = Options(SymbolWidth::Bits8);
  o.blockChecksums = true;
  Bytes f = Pack(content, o);
  // Second block's payload: header 16, first block 4 + 65536 + 4, its word 4.
  f[16 + 4 + kSmallBlock + 4 + 4 + 10] ^= 1;
  const ReadResult r = Unpack(f);
  EXPECT_EQ(r.error.code, FrameErrc::kChecksum);
  // Blocks are counted from 0, and the offset is that of the block's word, 16 + 4 + 65536 + 4 =
  // 65560, not that of the changed byte at 65574.
  EXPECT_NE(r.error.message.find("block 1 at byte 65560"), std::string::npos) << r.error.message;
}

// Every form of XXH3-64 that this processor runs (AVX2, SSE2 and the
// library's own) gives the library's value: on every length up to past the
// long-input threshold and the 1024-byte stripe blocks, at unaligned
// starts, and streamed in pieces of odd sizes, which cross the state's
// internal buffer at every phase.
TEST(FrameChecksum, EveryFormOfXxh3GivesTheLibrarysValue) {
  // The 4096 bytes beyond 2^20 leave room for the longest length to begin at the largest start,
  // 63.
  const Bytes data = test::Synthetic("random", (1u << 20) + 4096);
  std::size_t count = 0;
  const frame::HashForm* const* forms = frame::HashForms(&count);
  ASSERT_GE(count, 1u);
  EXPECT_STREQ(forms[count - 1]->name, "library");
  // The forms are listed in order of preference: the first is the one in use, and the library's
  // own closes the list.
  EXPECT_EQ(&frame::ChosenHashForm(), forms[0]);
  std::vector<std::size_t> lengths;
  // Every length up to 2100 takes in both sides of 1024 and 2048, where a stripe block fills up.
  for (std::size_t n = 0; n <= 2100; ++n) lengths.push_back(n);
  for (std::size_t n : {4095u, 4096u, 4097u, 65535u, 65536u, 65537u, 100003u, 1u << 20}) lengths.push_back(n);
  for (std::size_t i = 0; i < count; ++i) {
    const frame::HashForm& form = *forms[i];
    SCOPED_TRACE(form.name);
    for (std::size_t start : {0u, 1u, 3u, 7u, 8u, 31u, 63u}) {
      for (std::size_t n : lengths) {
        const std::uint8_t* p = data.data() + start;
        ASSERT_EQ(form.hash(p, n), XXH3_64bits(p, n)) << "length " << n << " at " << start;
      }
    }
    // One state serves all the streams of a form, so the reset before each stream has to clear
    // everything the previous one left behind.
    void* state = form.create();
    ASSERT_NE(state, nullptr);
    for (std::size_t piece : {1u, 7u, 63u, 64u, 255u, 256u, 1000u, 4096u, 65537u}) {
      // 239 and 241 lie on either side of 240, the longest input XXH3 treats as short. Zero checks
      // a digest taken with no update at all, and the last length runs from byte 9 to the end of
      // the data.
      for (std::size_t n : {std::size_t{0}, std::size_t{239}, std::size_t{241}, std::size_t{5000}, data.size() - 9}) {
        form.reset(state);
        for (std::size_t at = 0; at < n; at += piece) form.update(state, data.data() + 9 + at, std::min(piece, n - at));
        ASSERT_EQ(form.digest(state), XXH3_64bits(data.data() + 9, n)) << "pieces of " << piece << ", length " << n;
      }
    }
    form.destroy(state);
  }
}

// The block words of a frame written with a content length: the offset of
// each word, and the word.
std::vector<std::pair<std::size_t, std::uint32_t>> BlockWords(const Bytes& frame) {
  // Follows the chain of blocks from the 16-byte header to the zero word that ends it. The frame
  // must be intact and must have no block checksums, as the step from word to word leaves no room
  // for them.
  std::vector<std::pair<std::size_t, std::uint32_t>> words;
  for (std::size_t at = 16;;) {
    std::uint32_t word = 0;
    std::memcpy(&word, frame.data() + at, 4);
    if (word == 0) return words;
    words.emplace_back(at, word);
    // The low 27 bits are the payload length. A stored block of 65536 bytes whose word is at 16 is
    // thus followed by a word at 65556.
    at += 4 + (word & ((1u << 27) - 1));
  }
}

// Blocks of kinds that alternate block by block, so that the checksum of
// one block is taken in the calling thread (stored blocks, long runs) and
// of the next on the checksum's thread (blocks the workers expand): the
// content is checked in its order for every thread count and way of
// feeding the reader, and a damaged frame fails with the same error, at the
// same offset, whatever the thread count.
TEST(FrameChecksum, SameResultWhereverEachBlockIsChecksummed) {
  // Each kind fills one block, so block n has kind n % 8. The indices used below depend on this
  // order: blocks 1, 9 and 17 are random and blocks 2 and 10 are short8.
  const char* const kinds[] = {"short8", "random", "short8", "zeros", "pixels32", "escapes", "short8", "short8"};
  Bytes content;
  for (std::uint64_t round = 1; round <= 3; ++round) {
    for (const char* kind : kinds) {
      // The round is passed on as the seed, so that blocks of one kind need not repeat from round
      // to round.
      const Bytes part = test::Synthetic(kind, kSmallBlock, round);
      content.insert(content.end(), part.begin(), part.end());
    }
  }
  // Shortens the last block to 64537 bytes without removing it, so there are still 24 blocks.
  content.resize(content.size() - 999);
  FrameOptions o = Options(std::nullopt);
  const Bytes frame = Pack(content, o);
  o.contentLength = content.size();
  for (unsigned threads : {2u, 0u}) {
    o.threads = threads;
    EXPECT_TRUE(WriteInChunks(content, o, 100003) == frame) << "threads " << threads;
  }
  const auto words = BlockWords(frame);
  ASSERT_EQ(words.size(), 24u);
  // These two checks make sure that the frame really mixes stored and compressed blocks; otherwise
  // the damages below would not reach both paths.
  ASSERT_NE(words[1].second & (1u << 29), 0u) << "random block stored";
  ASSERT_EQ(words[2].second & (1u << 29), 0u) << "short8 block compressed";

  struct Damage {
    const char* what;
    std::size_t at;  // the byte flipped, or past the end for none
  };
  // Adding 4 skips the block word, and 1000 more lands well inside the payload. The last case
  // changes the third byte of a stored block's word: its length goes from 65536 to 2097152, far
  // more than a block may hold.
  const Damage damages[] = {
      {"intact", frame.size()},
      {"content checksum", frame.size() - 3},
      {"stored block's content", words[9].first + 4 + 1000},
      {"compressed block's stream", words[10].first + 4 + 1000},
      {"block word", words[17].first + 2},
  };
  for (const Damage& d : damages) {
    Bytes input = frame;
    if (d.at < input.size()) input[d.at] ^= 0x21;
    // Reading in one call with one thread sets the standard. Every other reading has to match it
    // in result, code, offset and message.
    const ReadResult reference = Unpack(input, 1);
    if (d.at >= input.size()) {
      ASSERT_TRUE(reference.ok) << reference.error.message;
      EXPECT_TRUE(reference.content == content);
    } else {
      ASSERT_FALSE(reference.ok) << d.what;
    }
    for (unsigned threads : {1u, 2u, 3u, 0u}) {
      // The whole input at once, pieces far smaller than a block, and pieces 7 bytes longer than
      // one, which drift slowly across the block edges.
      for (std::size_t chunk : {input.size() + 1, std::size_t{4093}, std::size_t{65536 + 7}}) {
        SCOPED_TRACE(std::string(d.what) + ", threads " + std::to_string(threads) + ", chunk " +
                     std::to_string(chunk));
        const ReadResult r = ReadInChunks(input, threads, chunk);
        EXPECT_EQ(r.ok, reference.ok);
        EXPECT_EQ(r.error.code, reference.error.code);
        EXPECT_EQ(r.error.offset, reference.error.offset);
        EXPECT_EQ(r.error.message, reference.error.message);
        if (r.ok) {
          EXPECT_TRUE(r.content == content);
        }
        // The same bytes lent, expanded in place.
        Bytes out;
        FrameReader reader(
            [&out](const std::uint8_t* p, std::size_t n) {
              out.insert(out.end(), p, p + n);
              return true;
            },
            threads);
        bool ok = true;
        for (std::size_t at = 0; ok && at < input.size(); at += chunk) {
          // The release does nothing because `input` owns the bytes and outlives the reader.
          ok = reader.Read(input.data() + at, std::min(chunk, input.size() - at), [] {});
        }
        ok = ok && reader.Finish();
        EXPECT_EQ(ok, reference.ok);
        EXPECT_EQ(reader.error().message, reference.error.message);
        if (ok) {
          EXPECT_TRUE(out == content);
        }
      }
    }
  }
}

TEST(FrameWriterFails, OnBadOptionsWrongLengthAndSinkFailure) {
  const Bytes content(1000, 1);
  FrameError e;
  // 100000 lies between the smallest and the largest block size but is not a power of two, and the
  // header can only express powers of two. The second call fails for being above the largest size,
  // 2^27.
  EXPECT_TRUE(PackFrame(content.data(), content.size(), Options(std::nullopt, 100000), &e).empty());
  EXPECT_EQ(e.code, FrameErrc::kBadOptions);
  EXPECT_TRUE(PackFrame(content.data(), content.size(), Options(std::nullopt, 1u << 27), &e).empty());
  EXPECT_EQ(e.code, FrameErrc::kBadOptions);

  FrameOptions o = Options(std::nullopt);
  o.contentLength = 999;
  FrameWriter shortWriter([](const std::uint8_t*, std::size_t) { return true; }, o);
  // A write past the stated length is refused at once, whereas content that is too short, as in
  // the next writer, can only be noticed by Finish().
  EXPECT_FALSE(shortWriter.Write(content.data(), content.size()));
  EXPECT_EQ(shortWriter.error().code, FrameErrc::kLength);
  o.contentLength = 1001;
  FrameWriter longWriter([](const std::uint8_t*, std::size_t) { return true; }, o);
  EXPECT_TRUE(longWriter.Write(content.data(), content.size()));
  EXPECT_FALSE(longWriter.Finish());
  EXPECT_EQ(longWriter.error().code, FrameErrc::kLength);

  int calls = 0;
  // The sink takes the first call and refuses the second.
  FrameWriter failing([&calls](const std::uint8_t*, std::size_t) { return ++calls < 2; }, Options(std::nullopt));
  const bool wrote = failing.Write(content.data(), content.size());
  // The refusal may surface in Write() or in Finish(), so either may fail; the error code must be
  // the same in both cases.
  EXPECT_FALSE(wrote && failing.Finish());
  EXPECT_EQ(failing.error().code, FrameErrc::kOutputFailed);
}

TEST(FrameCApi, PackUnpackLengthAndBound) {
  const Bytes content = test::Synthetic("short8", 300000);
  const std::size_t bound = ostrel_pack_bound(content.size(), 65536);
  ASSERT_EQ(bound, PackBound(content.size(), 65536));
  Bytes f(bound);
  std::size_t written = 0;
  // A width of 0 leaves the choice to the writer for each block, like an empty width in the
  // options, so the result must equal the C++ frame below.
  ASSERT_EQ(ostrel_pack(0, 65536, 2, content.data(), content.size(), f.data(), f.size(), &written), OSTREL_OK);
  f.resize(written);
  FrameOptions o = Options(std::nullopt);
  EXPECT_TRUE(f == Pack(content, o));

  const Bytes two = Cat(f, f);
  unsigned long long length = 0;
  ASSERT_EQ(ostrel_unpacked_length(two.data(), two.size(), &length), OSTREL_OK);
  // The length is summed over both frames: 600000 bytes.
  EXPECT_EQ(length, 2 * content.size());
  Bytes out(static_cast<std::size_t>(length));
  std::size_t got = 0, at = 0;
  ASSERT_EQ(ostrel_unpack(0, two.data(), two.size(), out.data(), out.size(), &got, &at), OSTREL_OK);
  EXPECT_EQ(got, out.size());
  EXPECT_TRUE(out == Cat(content, content));

  // One byte less room than the content needs is reported as a lack of room, not as a bad frame.
  EXPECT_EQ(ostrel_unpack(1, two.data(), two.size(), out.data(), out.size() - 1, &got, &at), OSTREL_DST_TOO_SMALL);
  Bytes scratch(bound);
  EXPECT_EQ(ostrel_pack(8, 0, 1, content.data(), content.size(), scratch.data(), 100, &written), OSTREL_DST_TOO_SMALL);
  EXPECT_EQ(ostrel_pack(24, 0, 1, content.data(), content.size(), scratch.data(), bound, &written), OSTREL_BAD_OPTION);
  EXPECT_EQ(ostrel_pack(8, 1000, 1, content.data(), content.size(), scratch.data(), bound, &written),
            OSTREL_BAD_OPTION);
  // A bound of 0 is the answer to a block size that is not allowed, as no real frame is that
  // short.
  EXPECT_EQ(ostrel_pack_bound(10, 3), 0u);

  Bytes bad = f;
  bad[bad.size() - 1] ^= 1;
  EXPECT_EQ(ostrel_unpack(1, bad.data(), bad.size(), out.data(), out.size(), &got, &at), OSTREL_BAD_FRAME);
  // The changed byte is the last of the frame, but the offset given is the start of the 8-byte
  // content checksum it belongs to.
  EXPECT_EQ(at, bad.size() - 8);
  // `o` has no content length, so this frame is valid but does not tell its size, which gets a
  // code of its own.
  const Bytes piped = WriteInChunks(content, o, 4096);
  EXPECT_EQ(ostrel_unpacked_length(piped.data(), piped.size(), &length), OSTREL_UNKNOWN_LENGTH);
  // The header still states the length here, but with the last byte gone the call fails, so the
  // frame is followed to its end before its length is reported.
  EXPECT_EQ(ostrel_unpacked_length(f.data(), f.size() - 1, &length), OSTREL_BAD_FRAME);
}

}  // namespace
}  // namespace ostrel
