#include "output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ostrel {
namespace {

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
// Temporary files that may exist at once; each program writes one at a time.
constexpr int kSlots = 4;
// Symbolic links followed in a row before the path counts as a loop, as the
// kernel counts them.
constexpr int kMaxLinks = 40;
// One write(2) passes at most this much; Linux takes no more in one call.
constexpr std::uint64_t kLargestWrite = std::uint64_t{1} << 30;
// Of the target's name, the part that goes into the temporary file's name,
// which must stay within the longest name a directory takes.
constexpr int kNameInTemporary = 200;

// The temporary files that exist, for the signal handler. A record is filled
// in and cleared only while the handled signals are blocked, so the handler
// never sees half of one.
struct TemporaryFile {
  volatile sig_atomic_t active;
  char path[PATH_MAX];
};
TemporaryFile gTemporary[kSlots];

bool gPrepared = false;

// Removes every temporary file, then ends the process by the same signal with
// its default action, so the parent sees how the run ended. Only
// async-signal-safe calls.
void RemoveTemporaryFilesAndEnd(int sig) {
  for (TemporaryFile& t : gTemporary) {
    if (t.active) unlink(t.path);
  }
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(sig, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached: the signal's default action ends the process
}

// Blocks the handled signals for one scope.
class SignalsHeld {
 public:
  SignalsHeld() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kHandledSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

bool CopyPath(char (&into)[PATH_MAX], const char* from, std::size_t length) noexcept {
  if (length >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(into, from, length);
  into[length] = '\0';
  return true;
}

// Follows symbolic links at the end of `path`, as opening it would, to the
// name of the file it reaches, or will create when the last link dangles.
bool ResolveTarget(const char* path, char (&target)[PATH_MAX]) noexcept {
  char current[PATH_MAX];
  if (!CopyPath(current, path, std::strlen(path))) return false;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (lstat(current, &st) != 0) {
      if (errno != ENOENT) return false;
      return CopyPath(target, current, std::strlen(current));
    }
    if (!S_ISLNK(st.st_mode)) return CopyPath(target, current, std::strlen(current));
    char link[PATH_MAX];
    const ssize_t n = readlink(current, link, sizeof link - 1);
    if (n < 0) return false;
    link[n] = '\0';
    // A relative link is read from the directory that holds it.
    const char* slash = std::strrchr(current, '/');
    const std::size_t keep = link[0] == '/' || slash == nullptr ? 0 : static_cast<std::size_t>(slash - current) + 1;
    if (keep + static_cast<std::size_t>(n) >= PATH_MAX) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(current + keep, link, static_cast<std::size_t>(n) + 1);
  }
  errno = ELOOP;
  return false;
}

// Splits a target into its directory ("." when it names none) and its name.
bool SplitTarget(const char* target, char (&directory)[PATH_MAX], const char** name) noexcept {
  const char* slash = std::strrchr(target, '/');
  *name = slash == nullptr ? target : slash + 1;
  if (slash == nullptr) return CopyPath(directory, ".", 1);
  if (slash == target) return CopyPath(directory, "/", 1);
  return CopyPath(directory, target, static_cast<std::size_t>(slash - target));
}

bool IsFileName(const char* name) noexcept {
  return *name != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// open(2) of an existing file to write it in place, resumed when interrupted
// (a FIFO waits for its reader here).
int OpenInPlace(const char* path) noexcept {
  for (;;) {
    const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// The regular-file case: a temporary file beside the target. `existing` is
// the target's status when it exists.
bool OpenTemporary(Output& output, const char* path, const struct stat* existing) noexcept {
  if (!ResolveTarget(path, output.target)) return false;
  // A new file gets what open(2) with mode 0666 would give it.
  const mode_t mask = umask(0);
  umask(mask);
  mode_t mode = 0666 & ~mask;
  if (existing != nullptr) {
    // The name must still lead to the file the path opens: a descriptor link
    // to a deleted file has no name to replace.
    struct stat named;
    if (stat(output.target, &named) != 0 || named.st_dev != existing->st_dev || named.st_ino != existing->st_ino) {
      errno = ENOENT;
      return false;
    }
    // A file that could not be opened for writing is not replaced either.
    if (faccessat(AT_FDCWD, output.target, W_OK, AT_EACCESS) != 0) return false;
    mode = existing->st_mode & 0777;
  }
  const char* slash = std::strrchr(output.target, '/');
  const char* name = slash == nullptr ? output.target : slash + 1;
  if (!IsFileName(name)) {
    errno = EISDIR;
    return false;
  }
  char pattern[PATH_MAX];
  const int prefix = slash == nullptr ? 0 : static_cast<int>(slash - output.target) + 1;
  const int written = std::snprintf(pattern, sizeof pattern, "%.*s.%.*s.XXXXXX", prefix, output.target,
                                    kNameInTemporary, name);
  if (written < 0 || written >= static_cast<int>(sizeof pattern)) {
    errno = ENAMETOOLONG;
    return false;
  }

  {
    const SignalsHeld held;
    int slot = 0;
    while (slot < kSlots && gTemporary[slot].active != 0) ++slot;
    if (slot == kSlots) {
      errno = EMFILE;
      return false;
    }
    const int fd = mkostemp(pattern, O_CLOEXEC);
    if (fd < 0) return false;
    std::memcpy(gTemporary[slot].path, pattern, static_cast<std::size_t>(written) + 1);
    gTemporary[slot].active = 1;
    output.fd = fd;
    output.slot = slot;
  }
  // The replacement keeps the owner where this process may set it, and the
  // permission bits (mkostemp creates the file 0600).
  if (existing != nullptr && (existing->st_uid != geteuid() || existing->st_gid != getegid())) {
    if (fchown(output.fd, existing->st_uid, existing->st_gid) != 0) {
      // Not permitted: the file is this process's own, as a new one would be.
    }
  }
  if (fchmod(output.fd, mode) != 0) {
    AbortOutput(output);
    return false;
  }
  return true;
}

}  // namespace

Output::~Output() { AbortOutput(*this); }

void PrepareOutputs() noexcept {
  if (gPrepared) return;
  gPrepared = true;

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  struct sigaction handler {};
  handler.sa_handler = RemoveTemporaryFilesAndEnd;
  sigemptyset(&handler.sa_mask);
  for (int sig : kHandledSignals) sigaddset(&handler.sa_mask, sig);
  for (int sig : kHandledSignals) {
    struct sigaction inherited {};
    if (sigaction(sig, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaction(sig, &handler, nullptr);
  }
}

bool OpenOutput(Output& output, const char* path) noexcept {
  PrepareOutputs();
  AbortOutput(output);
  // Twice at most: a non-regular file that turns out, once opened, to be a
  // regular one (it was replaced meanwhile) is written the regular way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists && S_ISREG(st.st_mode)) return OpenTemporary(output, path, &st);
    if (!exists) return OpenTemporary(output, path, nullptr);
    const int fd = OpenInPlace(path);
    if (fd < 0) return false;
    struct stat opened;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
      close(fd);
      continue;
    }
    output.fd = fd;
    output.slot = -1;
    return true;
  }
  return false;
}

bool WriteOutput(Output& output, const void* data, std::uint64_t length) noexcept {
  if (output.fd < 0) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = write(output.fd, bytes, static_cast<std::size_t>(std::min(length, kLargestWrite)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += n;
    length -= static_cast<std::uint64_t>(n);
  }
  return true;
}

bool CommitOutput(Output& output) noexcept {
  if (output.fd < 0) return false;
  const int fd = output.fd;
  output.fd = -1;
  // A file system may report a failed write only when the file is closed.
  if (close(fd) != 0) {
    AbortOutput(output);
    return false;
  }
  if (output.slot < 0) return true;
  // The temporary file's record is cleared in the same breath as the rename,
  // so a signal finds either the temporary file or the finished target.
  const SignalsHeld held;
  TemporaryFile& temporary = gTemporary[output.slot];
  const bool renamed = rename(temporary.path, output.target) == 0;
  if (!renamed) unlink(temporary.path);
  temporary.active = 0;
  output.slot = -1;
  return renamed;
}

void AbortOutput(Output& output) noexcept {
  if (output.fd >= 0) {
    close(output.fd);
    output.fd = -1;
  }
  if (output.slot >= 0) {
    const SignalsHeld held;
    TemporaryFile& temporary = gTemporary[output.slot];
    unlink(temporary.path);
    temporary.active = 0;
    output.slot = -1;
  }
}

bool WriteWholeOutput(const char* path, const std::uint8_t* data, std::uint64_t length) noexcept {
  Output output;
  return OpenOutput(output, path) && WriteOutput(output, data, length) && CommitOutput(output);
}

bool OutputsShareAFile(const char* a, const char* b) noexcept {
  struct stat sa;
  struct stat sb;
  const bool aExists = stat(a, &sa) == 0;
  const bool bExists = stat(b, &sb) == 0;
  if (aExists && bExists) return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (aExists || bExists) return false;
  // Neither exists yet: the same file if both would be created under one name
  // in one directory.
  char ta[PATH_MAX];
  char tb[PATH_MAX];
  char da[PATH_MAX];
  char db[PATH_MAX];
  const char* na = nullptr;
  const char* nb = nullptr;
  if (!ResolveTarget(a, ta) || !ResolveTarget(b, tb) || !SplitTarget(ta, da, &na) || !SplitTarget(tb, db, &nb)) {
    return false;
  }
  if (!IsFileName(na) || std::strcmp(na, nb) != 0) return false;
  return stat(da, &sa) == 0 && stat(db, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace ostrel
