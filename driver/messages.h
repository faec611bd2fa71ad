// Every text the programs print, and their exit statuses. These are the
// programs' interface: scripts and the command-line tests depend on them.
#ifndef OSTREL_DRIVER_MESSAGES_H
#define OSTREL_DRIVER_MESSAGES_H

namespace ostrel::msg {

inline constexpr char kBanner1[] = "\nOstrel 1.0.0, a fixed-width run-length codec. (C) 2026 the Ostrel developers, MIT License.\n";
inline constexpr char kBanner2[] = "                        https://ostrel.example.org/\n";
inline constexpr char kBanner3[] = "A fast Run Length Encoding (RLE) compressor / decompressor.\n\n";

inline constexpr char kUsage[] =
    "Usage: ostrel.exe <8|16|32|64> <OriginalFile> <CompressedFile> <UncompressedFile>\n";
inline constexpr char kExample[] = "Example: ostrel.exe 64 girl.bmp girl.bmp.ostrel girl.unostrel.bmp\n";

inline constexpr char kCannotReadOriginal[] = "Cannot read original file %s\n";
inline constexpr char kOriginalTooLarge[] =
    "Original file %s is too large (%llu bytes, the limit is 2147483647)\n";
inline constexpr char kNoMemoryOriginal[] = "Cannot allocate memory for original file\n";
inline constexpr char kNoMemoryCompressed[] = "Cannot allocate memory for compressed file\n";
inline constexpr char kNoMemoryUncompressed[] = "Cannot allocate memory for uncompressed file\n";
inline constexpr char kCompressing[] = "Compressing %s (%ld bytes)...";
inline constexpr char kCompressed[] = "\rCompressed %s in %ld ms (%ld MiB/s).\n";
inline constexpr char kCannotWriteCompressed[] = "Cannot write compressed file %s\n";
inline constexpr char kUncompressing[] = "Uncompressing %s (%ld bytes)...";
inline constexpr char kUncompressed[] = "\rUncompressed %s in %ld ms (%ld MiB/s).\n";
inline constexpr char kCannotWriteUncompressed[] = "Cannot write uncompressed file %s\n";

}  // namespace ostrel::msg

namespace ostrel {

// Exit statuses of ostrel.
enum ExitStatus : int {
  kExitOk = 0,
  kExitUsage = -1,
  kExitCannotReadOriginal = -2,
  kExitNoMemoryOriginal = -3,
  kExitNoMemoryCompressed = -4,
  kExitCannotWriteCompressed = -5,
  kExitNoMemoryUncompressed = -6,
  kExitCannotWriteUncompressed = -7,
  kExitOriginalTooLarge = -8,
};

// Originals are held and sized in 32-bit lengths; larger ones are refused.
inline constexpr unsigned long long kMaxOriginalBytes = 2147483647ull;

}  // namespace ostrel

#endif  // OSTREL_DRIVER_MESSAGES_H
