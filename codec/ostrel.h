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
 * width_bits is 8, 16, 32 or 64. Any other value is refused: every function
 * then returns 0 and reads and writes no memory. Callers that take the width
 * from outside check it before (0 is also the honest result for an empty
 * input, so the return value alone cannot tell the two apart).
 *
 * Room the caller provides: the encoder may store scratch bytes past the end
 * of the stream it returns, and the decoder past the end of the data it
 * returns, so destinations are sized with ostrel_encode_room and
 * ostrel_decode_room, not with the lengths alone. Sizes too large for size_t
 * come back as SIZE_MAX, which no allocation satisfies.
 *
 * The functions allocate nothing, keep no state between calls and may be
 * called from several threads at once. */
#ifndef OSTREL_CODEC_OSTREL_H
#define OSTREL_CODEC_OSTREL_H

#include <stddef.h>

#include "ostrel_export.h"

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
 * stream. Reads exactly `length` source bytes. */
OSTREL_API size_t ostrel_encode(unsigned width_bits, const void* src, size_t length, void* dst);

/* Expands a `length`-byte stream that ostrel_encode wrote with the same
 * width into dst, which holds ostrel_decode_room(original length) bytes, and
 * returns the original's length. The stream is trusted: it must come from
 * the encoder. */
OSTREL_API size_t ostrel_decode(unsigned width_bits, const void* src, size_t length, void* dst);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* OSTREL_CODEC_OSTREL_H */
