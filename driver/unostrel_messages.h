// Every text unostrel prints, and its exit statuses: the program's interface,
// shared with its command-line tests.
#ifndef OSTREL_DRIVER_UNOSTREL_MESSAGES_H
#define OSTREL_DRIVER_UNOSTREL_MESSAGES_H

#include <cstdint>

namespace ostrel::unmsg {

// The first two banner lines are ostrel's (msg::kBanner1, msg::kBanner2).
inline constexpr char kBanner3[] = "Expands a compressed file that ostrel wrote.\n\n";

inline constexpr char kUsage[] = "Usage: unostrel <8|16|32|64> <CompressedFile> <UncompressedFile>\n";
inline constexpr char kExample[] = "Example: unostrel 64 girl.bmp.ostrel girl.bmp\n";

inline constexpr char kCannotReadCompressed[] = "Cannot read compressed file %s\n";
inline constexpr char kCompressedTooLarge[] =
    "Compressed file %s is too large (%llu bytes, the limit is 4294967295)\n";
inline constexpr char kNoMemoryCompressed[] = "Cannot allocate memory for compressed file\n";
inline constexpr char kTruncatedRecord[] =
    "Compressed file %s is not a valid %s-bit stream: the run record at byte %llu is cut off\n";
inline constexpr char kCountOverflow[] =
    "Compressed file %s is not a valid %s-bit stream: the run record at byte %llu has a count that does not fit\n";
inline constexpr char kExpansionTooLarge[] =
    "Compressed file %s expands to more than 2147483647 bytes\n";
inline constexpr char kNoMemoryUncompressed[] = "Cannot allocate memory for uncompressed file\n";
inline constexpr char kUncompressing[] = "Uncompressing %s (%lld bytes)...";
inline constexpr char kUncompressed[] = "\rUncompressed %s in %ld ms (%ld MiB/s).\n";
inline constexpr char kCannotWriteUncompressed[] = "Cannot write uncompressed file %s\n";

}  // namespace ostrel::unmsg

namespace ostrel {

// Exit statuses of unostrel.
enum UnostrelStatus : int {
  kUnExitOk = 0,
  kUnExitUsage = -1,
  kUnExitCannotReadCompressed = -2,
  kUnExitCompressedTooLarge = -3,
  kUnExitNoMemoryCompressed = -4,
  kUnExitTruncatedRecord = -5,
  kUnExitCountOverflow = -6,
  kUnExitExpansionTooLarge = -7,
  kUnExitNoMemoryUncompressed = -8,
  kUnExitCannotWriteUncompressed = -9,
};

// The longest stream ostrel writes: the output bound of its largest original
// (2147483647 bytes) is 2^32 - 1 bytes at every width. Longer files are not
// read at all.
inline constexpr std::uint64_t kMaxCompressedBytes = 4294967295ull;
// The expansion is held as ostrel holds an original, in a 32-bit length.
inline constexpr std::uint64_t kMaxExpandedBytes = 2147483647ull;

}  // namespace ostrel

#endif  // OSTREL_DRIVER_UNOSTREL_MESSAGES_H
