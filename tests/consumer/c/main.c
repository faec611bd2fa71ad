/* Embeds the installed codec from C99 through <ostrel/ostrel.h>, built with
 *   cc -std=c99 main.c $(pkg-config --cflags --libs ostrel)
 * Encodes a hand-made input whose stream is known for each width, then every
 * file named on the command line with every width, and expands each stream
 * again, with the trusting decoder and with the checked one after the sizing
 * pass; each file is also packed into a frame and unpacked again. Exits 0
 * only when every stream and every expansion is exact. */
#include <ostrel/ostrel.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char* what, unsigned bits) {
  if (!ok) {
    fprintf(stderr, "FAIL: %s (%u-bit)\n", what, bits);
    ++failures;
  }
}

/* Encodes and expands `length` bytes with one width; when `stream` is not
 * NULL the encoder's output must be exactly those `stream_length` bytes. */
static void round_trip(unsigned bits, const unsigned char* data, size_t length, const unsigned char* stream,
                       size_t stream_length, const char* what) {
  unsigned char* packed = malloc(ostrel_encode_room(bits, length));
  unsigned char* restored = malloc(ostrel_decode_room(length));
  size_t packed_length;
  size_t restored_length;
  if (packed == NULL || restored == NULL) {
    check(0, "memory", bits);
    free(packed);
    free(restored);
    return;
  }
  packed_length = ostrel_encode(bits, data, length, packed);
  check(packed_length <= ostrel_encoded_bound(bits, length), "stream within the bound", bits);
  if (stream != NULL) {
    check(packed_length == stream_length && memcmp(packed, stream, stream_length) == 0, "known stream", bits);
  }
  restored_length = ostrel_decode(bits, packed, packed_length, restored);
  check(restored_length == length && (length == 0 || memcmp(restored, data, length) == 0), what, bits);

  /* The checked path, as for a stream read from a file: size it, then expand
   * it into exactly that many bytes. */
  {
    unsigned long long expanded = 0;
    size_t written = 0;
    size_t fault_offset = 0;
    check(ostrel_expanded_length(bits, packed, packed_length, &expanded, &fault_offset) == OSTREL_OK &&
              expanded == length && fault_offset == packed_length,
          "sizing pass", bits);
    memset(restored, 0, length);
    check(ostrel_decode_checked(bits, packed, packed_length, restored, length, &written, &fault_offset) == OSTREL_OK &&
              written == length && (length == 0 || memcmp(restored, data, length) == 0),
          "checked expansion", bits);
    /* One byte less room than the expansion is a fault, never an overrun. */
    if (length != 0) {
      check(ostrel_decode_checked(bits, packed, packed_length, restored, length - 1, &written, NULL) ==
                    OSTREL_EXCEEDS_ROOM &&
                written < length,
            "checked expansion one byte short", bits);
    }
  }
  free(packed);
  free(restored);
}

/* One frame of the data, with the width chosen per block, read back whole;
 * a changed last byte (the content checksum) is refused. */
static void frame_round_trip(const unsigned char* data, size_t length) {
  size_t bound = ostrel_pack_bound(length, 0);
  unsigned char* frame = malloc(bound);
  unsigned char* restored = malloc(length + 1);
  size_t frame_length = 0;
  size_t restored_length = 0;
  unsigned long long content_length = 0;
  if (frame == NULL || restored == NULL) {
    check(0, "memory", 0);
  } else {
    check(ostrel_pack(0, 0, 0, data, length, frame, bound, &frame_length) == OSTREL_OK, "pack", 0);
    check(ostrel_unpacked_length(frame, frame_length, &content_length) == OSTREL_OK && content_length == length,
          "frame content length", 0);
    check(ostrel_unpack(0, frame, frame_length, restored, length + 1, &restored_length, NULL) == OSTREL_OK &&
              restored_length == length && (length == 0 || memcmp(restored, data, length) == 0),
          "unpack", 0);
    frame[frame_length - 1] ^= 1;
    check(ostrel_unpack(1, frame, frame_length, restored, length + 1, NULL, NULL) == OSTREL_BAD_FRAME,
          "damaged frame refused", 0);
  }
  free(frame);
  free(restored);
}

static unsigned char* read_file(const char* path, size_t* length) {
  FILE* f = fopen(path, "rb");
  unsigned char* data = NULL;
  size_t used = 0;
  size_t room = 0;
  size_t got;
  if (f == NULL) return NULL;
  do {
    if (used == room) {
      unsigned char* grown;
      room = room ? 2 * room : 65536;
      grown = realloc(data, room);
      if (grown == NULL) break;
      data = grown;
    }
    got = fread(data + used, 1, room - used, f);
    used += got;
  } while (got != 0);
  if (ferror(f)) {
    free(data);
    data = NULL;
  }
  fclose(f);
  *length = used;
  return data;
}

int main(int argc, char** argv) {
  static const unsigned widths[] = {8, 16, 32, 64};
  /* Written by hand from the format: four or more equal symbols become
   * escape, count - 1, value; a lone escape symbol becomes a record too. */
  static const unsigned char in8[] = {0x41, 0x41, 0x41, 0x41, 0x42, 0xAA};
  static const unsigned char out8[] = {0xAA, 0x03, 0x41, 0x42, 0xAA, 0x00, 0xAA};
  static const unsigned char in16[] = {1, 2, 1, 2, 1, 2, 1, 2, 9};
  static const unsigned char out16[] = {0xAA, 0xAA, 3, 0, 1, 2, 9};
  static const unsigned char in64[] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 5};
  static const unsigned char out64[] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 5};
  unsigned char untouched[16];
  int i;
  size_t w;

  round_trip(8, in8, sizeof in8, out8, sizeof out8, "known expansion");
  round_trip(16, in16, sizeof in16, out16, sizeof out16, "known expansion");
  round_trip(64, in64, sizeof in64, out64, sizeof out64, "known expansion");

  /* A width the codec does not have is refused and writes nothing. */
  memset(untouched, 0x5C, sizeof untouched);
  check(ostrel_encode(24, in8, sizeof in8, untouched) == 0 && untouched[0] == 0x5C, "width 24 refused", 24);
  check(ostrel_encode_room(24, sizeof in8) == 0, "no room for width 24", 24);

  for (i = 1; i < argc; ++i) {
    size_t length = 0;
    unsigned char* data = read_file(argv[i], &length);
    if (data == NULL) {
      fprintf(stderr, "FAIL: cannot read %s\n", argv[i]);
      return 1;
    }
    for (w = 0; w < sizeof widths / sizeof widths[0]; ++w) round_trip(widths[w], data, length, NULL, 0, argv[i]);
    frame_round_trip(data, length);
    free(data);
  }
  if (failures != 0) return 1;
  printf("ostrel_c_consumer: all round trips exact\n");
  return 0;
}
