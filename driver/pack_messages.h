// What ostrel-pack prints: the help and version texts on standard output,
// and the failure messages on standard error, each after "ostrel-pack: ".
// Scripts and the command-line tests depend on them.
#ifndef OSTREL_DRIVER_PACK_MESSAGES_H
#define OSTREL_DRIVER_PACK_MESSAGES_H

namespace ostrel::pack {

// Holds the wording of a command-line tool as constant character arrays. Some are plain text, and
// others are printf-style formats whose %s and %d fix the number, order and type of the arguments
// a caller passes. The literals don't build on one another: the program name, the suffix and the
// limits are spelled out again wherever they appear, so a change to one has to be carried through
// the others by hand. Being inline constexpr, each array is a single object however many sources
// include the header.
inline constexpr char kProgram[] = "ostrel-pack";
// The help text and kUnknownSuffix spell this suffix out themselves, so changing it here alone
// would leave them naming the old one.
inline constexpr char kSuffix[] = ".ostf";

inline constexpr char kVersion[] =
    "ostrel-pack 1.0.0 (Ostrel frame format version 1)\n"
    "(C) 2026 the Ostrel developers, MIT License. https://ostrel.example.org/\n";

// Adjacent literals join into one string, so each line needs its own \n. The widths, the 64K to
// 64M block range and the suffix recur in the error messages below and must stay in step with
// them.
inline constexpr char kHelp[] =
    "Usage: ostrel-pack [OPTION]... [FILE]...\n"
    "Compress each FILE into FILE.ostf (the Ostrel frame format), or expand it.\n"
    "With no FILE, or when FILE is -, read standard input and write standard output.\n"
    "\n"
    "  -d, --decompress     expand FILE.ostf into FILE\n"
    "  -z, --compress       compress (the default)\n"
    "  -c, --stdout         write to standard output\n"
    "  -o FILE              write to FILE (one input only; - is standard output)\n"
    "  -k, --keep           keep the input files (the default)\n"
    "      --rm             remove each input file once its output is complete\n"
    "  -f, --force          replace existing output files\n"
    "  -t, --test           check the frames of each FILE, write nothing\n"
    "  -l, --list           show blocks, widths, sizes, ratio and checksums of each FILE\n"
    "  -w, --width=W        8, 16, 32, 64 or auto: the symbol width of the blocks\n"
    "                       (auto, the default, picks per block the smallest stream)\n"
    "  -B, --block-size=N   block size: a power of two from 64K to 64M (default 1M)\n"
    "  -T, --threads=N      worker threads; 0, the default, is one per processor\n"
    "      --no-check       write no content checksum\n"
    "      --block-check    write a checksum for every block as well\n"
    "  -q, --quiet          no progress line and no notes\n"
    "  -v, --verbose        a line with the sizes of each file\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "      --               end of options: the arguments after it are files\n"
    "\n"
    "Compressed data is never written to a terminal. An existing output is replaced\n"
    "only with -f, and an output is either complete or absent. Exit status: 0 when\n"
    "every FILE succeeded, 1 otherwise (also for a bad command line).\n";

inline constexpr char kTryHelp[] = "Try 'ostrel-pack --help' for more information.\n";

// Command-line errors (status 1, before any file is touched).
inline constexpr char kUnknownOption[] = "ostrel-pack: unknown option '%s'\n";
inline constexpr char kMissingArgument[] = "ostrel-pack: option '%s' needs an argument\n";
inline constexpr char kBadWidth[] = "ostrel-pack: invalid width '%s' (8, 16, 32, 64 or auto)\n";
// Both spellings of a size appear in the examples: 65536 is 64K, the lower limit (2^16), and 256K
// is 2^18. A value such as 100K lies in the range but is no power of two.
inline constexpr char kBadBlockSize[] =
    "ostrel-pack: invalid block size '%s' (a power of two from 64K to 64M, e.g. 65536, 256K, 4M)\n";
// Zero is inside the range because the help text gives it the meaning of one thread per processor.
inline constexpr char kBadThreads[] = "ostrel-pack: invalid thread count '%s' (0 to 256)\n";
// %d takes an int, so a count held in a wider type has to be converted before it is passed.
inline constexpr char kOutputNeedsOneFile[] = "ostrel-pack: -o takes one input FILE, not %d\n";

// Per file (status 1 at the end; the other files are still processed).
inline constexpr char kCannotOpen[] = "ostrel-pack: %s: cannot open: %s\n";
inline constexpr char kCannotReadInput[] = "ostrel-pack: %s: cannot read: %s\n";
inline constexpr char kIsDirectory[] = "ostrel-pack: %s: is a directory\n";
inline constexpr char kUnknownSuffix[] = "ostrel-pack: %s: unknown suffix, expected .ostf (use -o or -c)\n";
inline constexpr char kOutputExists[] = "ostrel-pack: %s: already exists (use -f to replace it)\n";
// Suggests no option, unlike kOutputExists, which points to -f.
inline constexpr char kOutputIsInput[] = "ostrel-pack: %s: is the input file itself\n";
inline constexpr char kCannotCreate[] = "ostrel-pack: %s: cannot create: %s\n";
inline constexpr char kCannotWrite[] = "ostrel-pack: %s: cannot write: %s\n";
// The help text has --rm act only once the output is complete, so this tells of an input left
// behind, not of a lost output.
inline constexpr char kCannotRemove[] = "ostrel-pack: %s: cannot remove the input: %s\n";
inline constexpr char kTerminalOutput[] =
    "ostrel-pack: compressed data is not written to a terminal (use -o FILE or a redirection)\n";
inline constexpr char kTerminalInput[] =
    "ostrel-pack: compressed data is not read from a terminal (name a FILE or redirect the input)\n";
// A frame the reader refuses, or content the writer cannot frame: the file
// and the library's description, which names the block or byte offset.
inline constexpr char kBadFrame[] = "ostrel-pack: %s: %s\n";
// Takes the file name alone, where kBadFrame takes a description as well.
inline constexpr char kNoMemory[] = "ostrel-pack: %s: cannot allocate memory for the blocks\n";

// Notes (not with -q).
inline constexpr char kRmIgnored[] = "ostrel-pack: note: --rm has no effect on standard output\n";

// Without a prefix or newline, this fits the first %s of a per-file message, as in "ostrel-pack:
// standard input: cannot read: ...".
inline constexpr char kStdinName[] = "standard input";
inline constexpr char kStdoutName[] = "standard output";

}  // namespace ostrel::pack

#endif  // OSTREL_DRIVER_PACK_MESSAGES_H
