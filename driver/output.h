// Outputs that are complete or absent.
//
// An output that is, or will be, a regular file is written to a new
// temporary file (created exclusively, under an unpredictable name) in the
// directory of its final target: a symbolic link is followed to the file it
// names, or will create, as opening the path would. Only once every byte is
// written and the file closed is it renamed over the target, so the target
// holds either what it held before or the whole new content. An existing
// target's permission bits carry over; a new one gets 0666 less the umask.
// On any failure, or when SIGINT, SIGTERM, SIGHUP or SIGXFSZ arrives, the
// temporary file is removed; after such a signal the process then ends by
// that signal (the shell reports 128 + its number). A signal the parent set
// to be ignored stays ignored, so with SIGXFSZ ignored the file-size limit
// shows up as a failed write (EFBIG).
//
// An output that exists and is not a regular file (/dev/null, a terminal, a
// FIFO) is written in place. SIGPIPE is ignored, so a reader that goes away
// shows up as a failed write (EPIPE).
#ifndef OSTREL_DRIVER_OUTPUT_H
#define OSTREL_DRIVER_OUTPUT_H

#include <climits>
#include <cstdint>

namespace ostrel {

// One output being written: open it, write it in as many pieces as the data
// comes in, then commit it, or abort it (also by letting it go out of scope).
struct Output {
  int fd = -1;
  int slot = -1;  // the temporary file's record for the signal handler; -1 when written in place
  char target[PATH_MAX] = {};

  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();
};

// Installs the signal handlers and ignores SIGPIPE; OpenOutput does it too,
// once. A program calls it first, so that the rules hold for its whole run.
void PrepareOutputs() noexcept;

// Opens `path` for writing as above. False, with nothing created, when the
// target cannot be written: its directory cannot take a new file, an existing
// target is not writable, or a non-regular file cannot be opened.
bool OpenOutput(Output& output, const char* path) noexcept;

// Appends `length` bytes. False when a write fails or stores nothing (a full
// disk, the file-size limit, a reader gone); the output should then be aborted.
bool WriteOutput(Output& output, const void* data, std::uint64_t length) noexcept;

// Closes the file and, for a temporary file, renames it over the target. False,
// the target untouched and the temporary file gone, when either step fails.
bool CommitOutput(Output& output) noexcept;

// Closes the file and removes the temporary file; the target keeps what it held.
void AbortOutput(Output& output) noexcept;

// Open, write and commit in one call.
bool WriteWholeOutput(const char* path, const std::uint8_t* data, std::uint64_t length) noexcept;

// True when both paths name one regular file that exists (the same file also
// through another spelling, a hard or a symbolic link), or one file that
// writing either would create. Non-regular files written in place, such as
// /dev/null, may be named twice.
bool OutputsShareAFile(const char* a, const char* b) noexcept;

}  // namespace ostrel

#endif  // OSTREL_DRIVER_OUTPUT_H
