/* ostrel.h, included first and alone, is a complete C99 header. */
#include <ostrel/ostrel.h>

#include <stddef.h>

/* The declarations have the types a C program links against. */
typedef size_t (*ostrel_sizing_fn)(unsigned, size_t);
typedef size_t (*ostrel_codec_fn)(unsigned, const void*, size_t, void*);

ostrel_sizing_fn ostrel_header_alone_c_bound(void);
ostrel_sizing_fn ostrel_header_alone_c_bound(void) { return ostrel_encode_room; }

ostrel_codec_fn ostrel_header_alone_c_codec(int encode);
ostrel_codec_fn ostrel_header_alone_c_codec(int encode) { return encode ? ostrel_encode : ostrel_decode; }
