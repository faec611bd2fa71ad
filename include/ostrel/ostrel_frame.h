// Ostrel frames: the raw stream in a checked, self-describing container.
//
// A frame (docs/frame-format.md) holds a header (magic, version, flags, block
// size, the content length when it is known, a header check), the content cut
// into blocks of a fixed power-of-two size, each stored as it is or as the raw
// stream of that block alone at the width the block records, an end mark and
// an XXH3-64 checksum of the content. Frames written one after another read
// back as the concatenation of their contents.
//
// The writer and the reader take their input in chunks of any size and hand
// their output, in order, to a sink. Blocks are encoded or decoded by a
// number of worker threads; the output does not depend on that number, nor on
// how the input was cut into chunks, nor on the build: a frame written in
// chunks is byte for byte the one PackFrame() writes. Memory stays bounded by
// a few blocks per worker whatever the content's length.
//
// A reader trusts nothing in its input: each block is expanded by the checked
// decoder into exactly the room its header allows, each expanded length and
// each checksum is checked, and the first fault stops the reader with an
// error that names the block and the byte offset.
#ifndef OSTREL_OSTREL_FRAME_H
#define OSTREL_OSTREL_FRAME_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ostrel/ostrel_codec.h>
#include <ostrel/ostrel_export.h>

namespace ostrel {

// Block sizes: a power of two from 64 KiB to 64 MiB.
inline constexpr std::uint32_t kMinFrameBlockSize = 1u << 16;
inline constexpr std::uint32_t kMaxFrameBlockSize = 1u << 26;
inline constexpr std::uint32_t kDefaultFrameBlockSize = 1u << 20;

// A FrameReader holds only bytes lent by its last this many lending calls.
inline constexpr unsigned kFrameReaderMaxLent = 2;

struct FrameOptions {
  // The width of every compressed block; empty: per block the width whose
  // stream is estimated smallest (from an even sample of the block).
  std::optional<SymbolWidth> width;
  std::uint32_t blockSize = kDefaultFrameBlockSize;
  // Worker threads; 0 is one per processor the process may run on (its
  // affinity mask), 1 does all work in the calling thread.
  unsigned threads = 0;
  // The content's length, recorded in the header when known. The writer
  // fails if the content it is given has another length.
  std::optional<std::uint64_t> contentLength;
  bool contentChecksum = true;
  bool blockChecksums = false;
};

// Receives output bytes in order; returns false when it cannot take them,
// which fails the writer or reader.
using FrameSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

// Called by a writer once it no longer reads bytes it was lent.
using FrameRelease = std::function<void()>;

enum class FrameErrc {
  kNone,
  kBadOptions,    // a block size that is not a power of two in range, say
  kOutputFailed,  // the sink returned false
  kNoMemory,
  kNotAFrame,     // no frame magic where a frame must start
  kBadHeader,     // unknown version, reserved bits, bad block size or header check
  kBadBlock,      // a block word, payload or expansion that is not valid
  kChecksum,      // a block or content checksum that does not match
  kLength,        // content of another length than the header or the options say
  kTruncated,     // the input ends inside a frame
};

struct FrameError {
  FrameErrc code = FrameErrc::kNone;
  // Offset in the frame input of the item at fault (for the writer: 0).
  std::uint64_t offset = 0;
  // A one-line description without the file name, e.g. "block 3 at byte
  // 1029: the run record at stream byte 17 is cut off".
  std::string message;
};

// What a reader has seen, or a writer has written.
struct FrameStats {
  std::uint64_t frames = 0;
  std::uint64_t blocks = 0;
  std::uint64_t storedBlocks = 0;
  // Compressed blocks per width: 8, 16, 32, 64 bits.
  std::uint64_t widthBlocks[4] = {0, 0, 0, 0};
  std::uint64_t frameBytes = 0;    // frame bytes read or written
  std::uint64_t contentBytes = 0;  // content bytes
  std::uint64_t checkedFrames = 0;  // frames whose content checksum was present (and matched)
  std::uint64_t blockChecksumFrames = 0;  // frames with block checksums
};

class FrameWriter {
 public:
  OSTREL_API FrameWriter(FrameSink sink, const FrameOptions& options);
  OSTREL_API ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Adds content; the bytes may change once the call returns. False once
  // the writer has failed (see error()).
  OSTREL_API bool Write(const std::uint8_t* data, std::size_t size);
  // Adds content that stays valid, unchanged, until the writer calls
  // `release` (always from within a call of this writer, or its
  // destructor): whole blocks are then encoded from these bytes in place,
  // without a copy, while this call returns at once. The frame is the same.
  OSTREL_API bool Write(const std::uint8_t* data, std::size_t size, FrameRelease release);
  // Writes the last block, the end mark and the checksum. The frame is
  // complete only when this returns true; call it once.
  OSTREL_API bool Finish();

  OSTREL_API const FrameError& error() const noexcept;
  OSTREL_API FrameStats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class FrameReader {
 public:
  OSTREL_API FrameReader(FrameSink sink, unsigned threads);
  OSTREL_API ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Takes the next bytes of the input. False once the input is found faulty
  // or the sink fails (see error()).
  OSTREL_API bool Read(const std::uint8_t* data, std::size_t size);
  // Takes bytes that stay valid, unchanged, until the reader calls
  // `release` (always from within a call of this reader, or its
  // destructor): payloads that lie wholly in them are expanded from there,
  // without a copy, while this call returns at once. Once a call returns,
  // the reader holds only bytes lent by the last kFrameReaderMaxLent
  // calls, so a caller with a ring of one buffer more never waits for one.
  OSTREL_API bool Read(const std::uint8_t* data, std::size_t size, FrameRelease release);
  // The input has ended: true when it held one or more whole frames and
  // nothing else, every check passed and all content reached the sink.
  OSTREL_API bool Finish();

  OSTREL_API const FrameError& error() const noexcept;
  OSTREL_API FrameStats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The longest frame that packing `length` bytes with blocks of `blockSize`
// can give (with every optional field present), or 0 for a bad block size.
OSTREL_API std::uint64_t PackBound(std::uint64_t length, std::uint32_t blockSize) noexcept;

// One-shot forms: the whole frame, or the whole content of every frame.
// options.contentLength is set to `size`. On failure the result is empty and
// *error (when not null) tells why.
OSTREL_API std::vector<std::uint8_t> PackFrame(const std::uint8_t* data, std::size_t size,
                                               const FrameOptions& options, FrameError* error);
OSTREL_API bool UnpackFrames(const std::uint8_t* data, std::size_t size, unsigned threads,
                             std::vector<std::uint8_t>* content, FrameError* error);

}  // namespace ostrel

#endif  // OSTREL_OSTREL_FRAME_H
