/* Ostrel run-length codec: the C interface.
 *
 * Usable from C99 and C++. A stream is a sequence of fixed-width
 * little-endian symbols of width_bits / 8 bytes: a run of four or more equal
 * symbols, and every run of the escape symbol (all bytes 0xAA), is stored as
 * three symbols (escape, repeat count minus one, value); other symbols are
 * stored as they are, and the bytes after the last whole symbol are copied
 * unchanged at the end. A stream has no header: it is expanded with the width
 * that wrote it.
 *
 * width_bits is 8, 16, 32 or 64. Any other value is refused, and the call
 * reads and writes no memory: the sizing, encoding and decoding functions
 * return 0 (which is also the result for an empty input, so callers that take
 * the width from outside check it first), the checked functions return
 * OSTREL_BAD_WIDTH.
 *
 * Room the caller provides: the encoder may store scratch bytes past the end
 * of the stream it returns, and the decoder past the end of the data it
 * returns, so destinations are sized with ostrel_encode_room and
 * ostrel_decode_room, not with the lengths alone. Sizes too large for size_t
 * come back as SIZE_MAX, which no allocation satisfies.
 *
 * Lengths are size_t at every width, and the functions return true lengths
 * at every size a buffer can have: on a 64-bit host also past 2^32 bytes,
 * where the C++ entry points EncodeRuns8/16/32 stop (at 2147483647 bytes).
 * ostrel_encode refuses a length whose destination could not be addressed,
 * one for which ostrel_encode_room gives SIZE_MAX (on a 32-bit host, inputs
 * of about 2^31 bytes and more): it returns 0 and reads and writes no
 * memory, as for a refused width.
 *
 * The functions allocate nothing, keep no state between calls and may be
 * called from several threads at once. */
#ifndef OSTREL_OSTREL_H
#define OSTREL_OSTREL_H

#include <stddef.h>

#include <ostrel/ostrel_export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The longest stream that encoding `length` bytes can give. */
OSTREL_API size_t ostrel_encoded_bound(unsigned width_bits, size_t length);

/* Bytes the destination of ostrel_encode must hold for a `length`-byte
 * input: the bound plus the encoder's scratch room. */
OSTREL_API size_t ostrel_encode_room(unsigned width_bits, size_t length);

/* Bytes the destination of ostrel_decode must hold when the original was
 * `decoded_length` bytes long (the same for every width). */
OSTREL_API size_t ostrel_decode_room(size_t decoded_length);

/* Encodes `length` bytes from src into dst, which holds
 * ostrel_encode_room(width_bits, length) bytes, and returns the length of the
 * stream. Reads exactly `length` source bytes. Returns 0, touching no
 * memory, for a refused width and for a length whose room is SIZE_MAX (a
 * non-empty input never encodes to 0 bytes). */
OSTREL_API size_t ostrel_encode(unsigned width_bits, const void* src, size_t length, void* dst);

/* Expands a `length`-byte stream that ostrel_encode wrote with the same
 * width into dst, which holds ostrel_decode_room(original length) bytes, and
 * returns the original's length. The stream is trusted: it must come from
 * the encoder. */
OSTREL_API size_t ostrel_decode(unsigned width_bits, const void* src, size_t length, void* dst);

/* Checked decoding, for streams from a file or any other source the caller
 * does not control. A checked decode reads only [src, src + length), writes
 * only [dst, dst + room) with no scratch room (room is the exact size of
 * dst), though bytes of the room past those it reports written may have
 * changed. It accepts any
 * stream made of literal symbols, run records and a tail, also one the
 * encoder would have written differently, and stops at the first fault. */
enum ostrel_status {
  OSTREL_OK = 0,
  /* A run record starts in the last or second-last whole symbol. */
  OSTREL_TRUNCATED_RECORD = 1,
  /* The next literal, record or tail does not fit the room that is left
   * (for ostrel_expanded_length: the expansion does not fit 64 bits). */
  OSTREL_EXCEEDS_ROOM = 2,
  /* A 64-bit record whose count has every bit set (2^64 copies). The
   * count of all ones at the other widths is 256, 65536 or 2^32 copies. */
  OSTREL_COUNT_OVERFLOW = 3,
  /* width_bits is not 8, 16, 32 or 64; nothing was read or written. */
  OSTREL_BAD_WIDTH = 4,
  /* Frames: a width other than 0, 8, 16, 32, 64, or a block size that is not
   * 0 or a power of two from 65536 to 67108864. */
  OSTREL_BAD_OPTION = 5,
  /* Frames: the destination cannot hold the result. */
  OSTREL_DST_TOO_SMALL = 6,
  /* Frames: the input is not one or more whole, valid frames (damaged,
   * truncated, foreign, a checksum that does not match, trailing bytes). */
  OSTREL_BAD_FRAME = 7,
  /* Frames: memory for a block could not be obtained. */
  OSTREL_NO_MEMORY = 8,
  /* Frames: a frame does not record its content length. */
  OSTREL_UNKNOWN_LENGTH = 9
};

/* Expands the `length`-byte stream at src into the `room` bytes at dst and
 * returns an ostrel_status. *written (when not NULL) receives the bytes
 * stored: the whole expansion on success, the expansion of the items before
 * the faulting one on a fault. *fault_offset (when not NULL) receives the
 * stream offset of the faulting item's first byte, or `length` on success.
 * Both are 0 for OSTREL_BAD_WIDTH. */
OSTREL_API int ostrel_decode_checked(unsigned width_bits, const void* src, size_t length, void* dst, size_t room,
                                     size_t* written, size_t* fault_offset);

/* The exact length of the stream's expansion, found without writing it, so
 * that a caller can size the destination of ostrel_decode_checked. Returns an
 * ostrel_status with the faults ostrel_decode_checked would report given
 * unlimited room; *expanded (when not NULL) receives the length (up to the
 * fault, on a fault), which on a 32-bit host may exceed SIZE_MAX. */
OSTREL_API int ostrel_expanded_length(unsigned width_bits, const void* src, size_t length,
                                      unsigned long long* expanded, size_t* fault_offset);

/* Frames (docs/frame-format.md): the content cut into blocks, each stored
 * or encoded at its own width, with a header, the content length and an
 * XXH3-64 checksum of the content, so that a file can be expanded without
 * naming its width and damage is detected. threads is the number of worker
 * threads (0: one per processor); the result does not depend on it. */

/* The longest frame ostrel_pack can write for `length` bytes with blocks of
 * `block_size` (0: the default, 1 MiB), or 0 for a bad block size; SIZE_MAX
 * when it does not fit size_t. */
OSTREL_API size_t ostrel_pack_bound(size_t length, size_t block_size);

/* Writes one frame of the `length` bytes at src into the `capacity` bytes at
 * dst. width_bits is 8, 16, 32 or 64, or 0 to choose the width per block.
 * Returns OSTREL_OK with *written (when not NULL) the frame's length,
 * OSTREL_BAD_OPTION, OSTREL_DST_TOO_SMALL (never when capacity is at least
 * ostrel_pack_bound) or OSTREL_NO_MEMORY. */
OSTREL_API int ostrel_pack(unsigned width_bits, size_t block_size, unsigned threads, const void* src, size_t length,
                           void* dst, size_t capacity, size_t* written);

/* The total content length of the frames in the `length` bytes at src, read
 * from their headers without expanding them (a block's payload is stepped
 * over). Returns OSTREL_OK, OSTREL_UNKNOWN_LENGTH when a frame does not
 * record it, or OSTREL_BAD_FRAME. */
OSTREL_API int ostrel_unpacked_length(const void* src, size_t length, unsigned long long* content_length);

/* Expands the frames in the `length` bytes at src into the `capacity` bytes
 * at dst, checking every block and checksum. Returns OSTREL_OK with
 * *written (when not NULL) the content's length, OSTREL_BAD_FRAME with
 * *error_offset (when not NULL) the input offset of the fault,
 * OSTREL_DST_TOO_SMALL or OSTREL_NO_MEMORY. The bytes of dst are unspecified
 * after a failure. */
OSTREL_API int ostrel_unpack(unsigned threads, const void* src, size_t length, void* dst, size_t capacity,
                             size_t* written, size_t* error_offset);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* OSTREL_OSTREL_H */
