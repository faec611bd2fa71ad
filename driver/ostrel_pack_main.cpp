// ostrel-pack: compresses files into Ostrel frames and expands them again,
// with the command line of the common compressors. A thin layer over the
// library's FrameWriter and FrameReader: it reads each input in chunks,
// writes through the complete-or-absent output writer, and reports.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <ostrel/ostrel_frame.h>

#include "input.h"
#include "output.h"
#include "pack_messages.h"

namespace ostrel::pack {
namespace {

enum class Mode { kCompress, kDecompress, kTest, kList };

struct Settings {
  Mode mode = Mode::kCompress;
  bool toStdout = false;
  const char* outPath = nullptr;
  bool removeInput = false;
  bool force = false;
  std::optional<SymbolWidth> width;  // empty: auto
  std::uint32_t blockSize = kDefaultFrameBlockSize;
  unsigned threads = 0;
  bool contentChecksum = true;
  bool blockChecksums = false;
  int verbosity = 1;  // 0 quiet, 1 normal, 2 verbose
  std::vector<std::string> files;
};

template <class... Args>
void Err(const char* format, Args... args) {
  if constexpr (sizeof...(Args) == 0) {
    std::fputs(format, stderr);
  } else {
    std::fprintf(stderr, format, args...);
  }
  std::fflush(stderr);
}

// ---------------------------------------------------------------------------
// The command line.

bool ParseWidthOption(const char* text, std::optional<SymbolWidth>* width) {
  const std::string t = text;
  if (t == "8") *width = SymbolWidth::Bits8;
  else if (t == "16") *width = SymbolWidth::Bits16;
  else if (t == "32") *width = SymbolWidth::Bits32;
  else if (t == "64") *width = SymbolWidth::Bits64;
  else if (t == "auto") *width = std::nullopt;
  else return false;
  return true;
}

// Digits, then nothing, K or M (KiB, MiB): a power of two from 64 KiB to
// 64 MiB.
bool ParseBlockSize(const char* text, std::uint32_t* size) {
  const char* p = text;
  std::uint64_t n = 0;
  if (*p < '0' || *p > '9') return false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<std::uint64_t>(*p - '0');
    if (n > (std::uint64_t{1} << 40)) return false;
  }
  const std::string unit = p;
  if (unit == "K" || unit == "k" || unit == "KiB") n <<= 10;
  else if (unit == "M" || unit == "m" || unit == "MiB") n <<= 20;
  else if (!unit.empty()) return false;
  if (n < kMinFrameBlockSize || n > kMaxFrameBlockSize || (n & (n - 1)) != 0) return false;
  *size = static_cast<std::uint32_t>(n);
  return true;
}

bool ParseThreads(const char* text, unsigned* threads) {
  if (*text == '\0' || std::strlen(text) > 3) return false;
  unsigned n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + static_cast<unsigned>(*p - '0');
  }
  if (n > 256) return false;
  *threads = n;
  return true;
}

enum class Parsed { kRun, kExitOk, kExitError };

// Applies an option that takes a value; `shown` is how the user wrote it.
bool ApplyValue(char option, const char* shown, const char* value, Settings* s) {
  switch (option) {
    case 'o': s->outPath = value; return true;
    case 'w':
      if (ParseWidthOption(value, &s->width)) return true;
      Err(kBadWidth, value);
      return false;
    case 'B':
      if (ParseBlockSize(value, &s->blockSize)) return true;
      Err(kBadBlockSize, value);
      return false;
    case 'T':
      if (ParseThreads(value, &s->threads)) return true;
      Err(kBadThreads, value);
      return false;
    default: Err(kUnknownOption, shown); return false;
  }
}

// Applies an option without a value; false for an unknown one.
bool ApplyFlag(char option, Settings* s, Parsed* exit) {
  switch (option) {
    case 'd': s->mode = Mode::kDecompress; return true;
    case 'z': s->mode = Mode::kCompress; return true;
    case 't': s->mode = Mode::kTest; return true;
    case 'l': s->mode = Mode::kList; return true;
    case 'c': s->toStdout = true; return true;
    case 'k': s->removeInput = false; return true;
    case 'f': s->force = true; return true;
    case 'q': s->verbosity = 0; return true;
    case 'v': s->verbosity = 2; return true;
    case 'h': std::fputs(kHelp, stdout); *exit = Parsed::kExitOk; return true;
    case 'V': std::fputs(kVersion, stdout); *exit = Parsed::kExitOk; return true;
    default: return false;
  }
}

bool TakesValue(char option) { return option == 'o' || option == 'w' || option == 'B' || option == 'T'; }

struct LongOption {
  const char* name;
  char code;  // the short option it stands for, or one of the codes below
};
constexpr char kRm = 1, kNoCheck = 2, kBlockCheck = 3;
constexpr LongOption kLongOptions[] = {
    {"decompress", 'd'}, {"uncompress", 'd'}, {"compress", 'z'}, {"stdout", 'c'},  {"to-stdout", 'c'},
    {"keep", 'k'},       {"rm", kRm},         {"force", 'f'},    {"test", 't'},    {"list", 'l'},
    {"width", 'w'},      {"block-size", 'B'}, {"threads", 'T'},  {"no-check", kNoCheck},
    {"block-check", kBlockCheck}, {"quiet", 'q'}, {"verbose", 'v'}, {"help", 'h'}, {"version", 'V'},
    {"output", 'o'},
};

Parsed ParseCommandLine(int argc, char** argv, Settings* s) {
  Parsed exit = Parsed::kRun;
  bool optionsEnd = false;
  for (int i = 1; i < argc && exit == Parsed::kRun; ++i) {
    const char* arg = argv[i];
    if (optionsEnd || arg[0] != '-' || arg[1] == '\0') {
      s->files.emplace_back(arg);
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      optionsEnd = true;
      continue;
    }
    if (arg[1] == '-') {
      const std::string body = arg + 2;
      const std::size_t eq = body.find('=');
      const std::string name = body.substr(0, eq);
      const LongOption* found = nullptr;
      for (const LongOption& o : kLongOptions) {
        if (name == o.name) found = &o;
      }
      if (found == nullptr) {
        Err(kUnknownOption, arg);
        return Parsed::kExitError;
      }
      if (TakesValue(found->code)) {
        const char* value = nullptr;
        if (eq != std::string::npos) {
          value = arg + 2 + eq + 1;
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          Err(kMissingArgument, arg);
          return Parsed::kExitError;
        }
        if (!ApplyValue(found->code, arg, value, s)) return Parsed::kExitError;
        continue;
      }
      if (eq != std::string::npos) {
        Err(kUnknownOption, arg);
        return Parsed::kExitError;
      }
      if (found->code == kRm) {
        s->removeInput = true;
      } else if (found->code == kNoCheck) {
        s->contentChecksum = false;
      } else if (found->code == kBlockCheck) {
        s->blockChecksums = true;
      } else {
        ApplyFlag(found->code, s, &exit);
      }
      continue;
    }
    // A cluster of short options; one that takes a value takes the rest of
    // the cluster, or the next argument.
    for (const char* p = arg + 1; *p != '\0' && exit == Parsed::kRun; ++p) {
      const std::string shown = std::string("-") + *p;
      if (TakesValue(*p)) {
        const char* value = nullptr;
        if (p[1] != '\0') {
          value = p + 1;
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          Err(kMissingArgument, shown.c_str());
          return Parsed::kExitError;
        }
        if (!ApplyValue(*p, shown.c_str(), value, s)) return Parsed::kExitError;
        break;
      }
      if (!ApplyFlag(*p, s, &exit)) {
        Err(kUnknownOption, shown.c_str());
        return Parsed::kExitError;
      }
    }
  }
  if (exit != Parsed::kRun) return exit;
  if (s->outPath != nullptr && s->files.size() > 1) {
    Err(kOutputNeedsOneFile, static_cast<int>(s->files.size()));
    return Parsed::kExitError;
  }
  if (s->files.empty()) s->files.emplace_back("-");
  return Parsed::kRun;
}

// ---------------------------------------------------------------------------
// Outputs: standard output, or a file through the complete-or-absent writer;
// both buffered, so that block words and payloads leave in large writes.

class Destination {
 public:
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
  static constexpr std::size_t kDirectBytes = std::size_t{64} << 10;

  explicit Destination(std::string name) : name_(std::move(name)) {}
  ~Destination() { Abort(); }

  bool OpenStdout() {
    toStdout_ = true;
    buffer_.reset(static_cast<std::uint8_t*>(::operator new[](kBufferBytes, kPage)));
    return true;
  }

  bool OpenFile(const char* path) {
    buffer_.reset(static_cast<std::uint8_t*>(::operator new[](kBufferBytes, kPage)));
    if (!OpenOutput(file_, path)) {
      error_ = errno;
      return false;
    }
    open_ = true;
    return true;
  }

  bool Put(const std::uint8_t* p, std::size_t n) {
    if (failed_) return false;
    // Large pieces (a block's payload) go out as they are, after what is
    // buffered; small ones (block words, checksums) are gathered.
    if (n >= kDirectBytes || used_ + n > kBufferBytes) {
      if (!Flush()) return false;
      if (n >= kDirectBytes) return Raw(p, n);
    }
    std::memcpy(buffer_.get() + used_, p, n);
    used_ += n;
    return true;
  }

  bool Commit() {
    if (failed_ || !Flush()) return false;
    if (open_) {
      open_ = false;
      if (!CommitOutput(file_)) {
        error_ = errno;
        failed_ = true;
        return false;
      }
    }
    return true;
  }

  void Abort() {
    if (open_) {
      open_ = false;
      AbortOutput(file_);
    }
  }

  int error() const noexcept { return error_; }
  const std::string& name() const noexcept { return name_; }
  std::uint64_t written() const noexcept { return written_ + used_; }

 private:
  bool Flush() {
    if (used_ == 0) return true;
    const bool ok = Raw(buffer_.get(), used_);
    used_ = 0;
    return ok;
  }

  bool Raw(const std::uint8_t* p, std::size_t n) {
    bool ok = true;
    if (toStdout_) {
      while (n != 0) {
        const ssize_t w = ::write(STDOUT_FILENO, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          error_ = w < 0 ? errno : EIO;
          ok = false;
          break;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        written_ += static_cast<std::uint64_t>(w);
      }
    } else {
      ok = WriteOutput(file_, p, n);
      if (!ok) error_ = errno;
      if (ok) written_ += n;
    }
    if (!ok) failed_ = true;
    return ok;
  }

  std::string name_;
  bool toStdout_ = false;
  bool open_ = false;
  bool failed_ = false;
  int error_ = 0;
  Output file_;
  // Page-aligned, as the kernel copies fastest out of such buffers.
  static constexpr std::align_val_t kPage{4096};
  struct Free {
    void operator()(std::uint8_t* p) const noexcept { ::operator delete[](p, kPage); }
  };
  std::unique_ptr<std::uint8_t, Free> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
};

// ---------------------------------------------------------------------------
// The progress line: on standard error when it is a terminal, for a file
// that runs longer than a moment, redrawn a few times a second.

class Progress {
 public:
  Progress(bool enabled, std::string name) : enabled_(enabled), name_(std::move(name)) {
    start_ = last_ = std::chrono::steady_clock::now();
  }
  ~Progress() { Clear(); }

  void Update(std::uint64_t in, std::uint64_t out) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    std::fprintf(stderr, "\r%s: %s: %llu MiB read, %llu MiB written", kProgram, name_.c_str(),
                 static_cast<unsigned long long>(in >> 20), static_cast<unsigned long long>(out >> 20));
    std::fflush(stderr);
    shown_ = true;
  }

  void Clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  std::string name_;
  std::chrono::steady_clock::time_point start_, last_;
  bool shown_ = false;
};

// ---------------------------------------------------------------------------
// One input.

struct Source {
  int fd = -1;
  bool isStdin = false;
  bool regular = false;
  std::uint64_t start = 0;  // a regular file's offset when opened (standard input may have been read)
  std::uint64_t size = 0;   // a regular file's bytes from there
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // as shown in messages
  ~Source() {
    if (fd >= 0 && !isStdin) ::close(fd);
  }
};

bool OpenSource(const std::string& path, Source* src) {
  src->isStdin = path == "-";
  src->name = src->isStdin ? kStdinName : path;
  src->fd = src->isStdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (src->fd < 0) {
    Err(kCannotOpen, src->name.c_str(), std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(src->fd, &st) != 0) {
    Err(kCannotReadInput, src->name.c_str(), std::strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    Err(kIsDirectory, src->name.c_str());
    return false;
  }
  src->regular = S_ISREG(st.st_mode);
  if (src->regular) {
    const off_t at = ::lseek(src->fd, 0, SEEK_CUR);
    src->start = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    const std::uint64_t total = static_cast<std::uint64_t>(st.st_size);
    src->size = total > src->start ? total - src->start : 0;
  }
  src->device = st.st_dev;
  src->inode = st.st_ino;
  return true;
}

// The processors this process may run on (its affinity mask), as the
// library counts them for -T0.
unsigned Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Reads until `want` bytes or the end of the input: a pipe delivers in
// pieces, and whole blocks let one worker encode in place. Returns the
// bytes read, or -1 with errno.
long long ReadFull(int fd, std::uint8_t* buffer, std::size_t want) {
  std::size_t got = 0;
  while (got < want) {
    const ssize_t r = ::read(fd, buffer + got, want - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long long>(got);
}

// Like ReadFull, from a regular file at `offset`, which several threads may
// do at once.
long long PreadFull(int fd, std::uint8_t* buffer, std::size_t want, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < want) {
    const ssize_t r = ::pread(fd, buffer + got, want - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long long>(got);
}

// Reads an input ahead, into a ring of buffers, so that reading overlaps the
// work on the chunks before: a regular file by several threads at once (the
// kernel's copy is then no longer one thread's work), anything else by one
// thread in order. Chunk k goes into slot k mod the ring's size once chunk
// k minus that size is released. A chunk handed out stays valid until it is
// released (which may happen from within the writer, later). The state is
// shared with the threads and with the release calls: when the work ends
// early while a thread waits in a read (a pipe that delivers nothing more),
// the threads are let go and end on their own.
class ReadAhead {
 public:
  struct Chunk {
    const std::uint8_t* data;
    long long size;  // 0 at the end of the input, -1 when a read failed
    int error;
    int slot;
  };

  // `slots` 1: every chunk is read in the call that asks for it, into one
  // buffer (for an input read in one piece).
  // A regular file is read from `start`, its offset when the work begins.
  ReadAhead(int fd, bool regular, std::uint64_t start, std::size_t chunk, int slots, unsigned readers)
      : state_(std::make_shared<State>()), ahead_(slots > 1) {
    State& st = *state_;
    st.fd = fd;
    st.positioned = regular;
    st.start = start;
    st.chunk = chunk;
    st.slots.resize(static_cast<std::size_t>(slots));
    for (std::size_t i = 0; i < st.slots.size(); ++i) {
      st.slots[i].data.reset(static_cast<std::uint8_t*>(::operator new[](chunk, kPage)));
      st.slots[i].seq = i;
    }
    if (!ahead_) return;
    st.readers = regular ? std::max(1u, std::min<unsigned>(readers, static_cast<unsigned>(slots) - 1)) : 1;
    st.running = st.readers;
    for (unsigned t = 0; t < st.readers; ++t) threads_.emplace_back([state = state_, t] { Run(*state, t); });
  }
  ~ReadAhead() {
    if (!ahead_) return;
    bool done = false;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->stop = true;
      done = state_->running == 0;
    }
    state_->changed.notify_all();
    for (std::thread& t : threads_) {
      if (done) {
        t.join();
      } else {
        t.detach();
      }
    }
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  Chunk Next() {
    State& st = *state_;
    if (!ahead_) {
      const long long got = ReadFull(st.fd, st.slots[0].data.get(), st.chunk);
      return {st.slots[0].data.get(), got, got < 0 ? errno : 0, 0};
    }
    std::unique_lock<std::mutex> lock(st.mutex);
    const std::uint64_t k = st.next++;
    Slot& slot = st.slots[static_cast<std::size_t>(k % st.slots.size())];
    st.changed.wait(lock, [&slot, k] { return slot.full && slot.seq == k; });
    return {slot.data.get(), slot.size, slot.error, static_cast<int>(k % st.slots.size())};
  }

  // A release for the chunk from slot `slot`, callable after this object
  // is gone.
  std::function<void()> Releaser(int slot) const {
    if (!ahead_) return [state = state_] {};  // keeps the buffer while it is lent
    return [state = state_, slot] {
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        Slot& s = state->slots[static_cast<std::size_t>(slot)];
        s.full = false;
        s.seq += state->slots.size();
      }
      state->changed.notify_all();
    };
  }

 private:
  // Page-aligned, as the kernel copies fastest into such buffers.
  static constexpr std::align_val_t kPage{4096};
  struct Free {
    void operator()(std::uint8_t* p) const noexcept { ::operator delete[](p, kPage); }
  };
  struct Slot {
    std::unique_ptr<std::uint8_t, Free> data;
    std::uint64_t seq = 0;  // the chunk this slot holds, or takes next
    bool full = false;
    long long size = 0;
    int error = 0;
  };
  struct State {
    int fd = -1;
    bool positioned = false;
    std::uint64_t start = 0;
    std::size_t chunk = 0;
    std::vector<Slot> slots;
    std::uint64_t next = 0;  // the chunk handed out next
    unsigned readers = 0, running = 0;
    bool stop = false;
    std::mutex mutex;
    std::condition_variable changed;
  };

  // Reader t reads chunks t, t + readers, ... until the end of the input.
  static void Run(State& st, unsigned t) {
    for (std::uint64_t k = t;; k += st.readers) {
      Slot& slot = st.slots[static_cast<std::size_t>(k % st.slots.size())];
      {
        std::unique_lock<std::mutex> lock(st.mutex);
        st.changed.wait(lock, [&st, &slot, k] { return st.stop || (!slot.full && slot.seq == k); });
        if (st.stop) break;
      }
      const long long got = st.positioned ? PreadFull(st.fd, slot.data.get(), st.chunk, st.start + k * st.chunk)
                                          : ReadFull(st.fd, slot.data.get(), st.chunk);
      const int error = got < 0 ? errno : 0;
      {
        std::lock_guard<std::mutex> lock(st.mutex);
        slot.size = got;
        slot.error = error;
        slot.full = true;
      }
      st.changed.notify_all();
      if (got <= 0 || static_cast<std::size_t>(got) < st.chunk) break;
    }
    std::lock_guard<std::mutex> lock(st.mutex);
    --st.running;
  }

  std::shared_ptr<State> state_;
  bool ahead_;
  std::vector<std::thread> threads_;
};

// A regular file mapped into memory, so that the writer encodes and the
// reader expands straight from the page cache, with no copy into buffers.
// It is handed on in chunks, in order. One helper thread enters the pages
// of the next few chunks into the page table before they are used, another
// drops those of the chunks released, so that neither the faults nor the
// unmapping at the end are on the way of the work. Should the file shrink
// meanwhile, the pages past its new end would raise SIGBUS: the handler
// maps zeros there instead and notes it, and the file is reported as not
// read.
class MappedInput {
 public:
  // Files up to this size are mapped; in a 32-bit address space the
  // mapping leaves room for the blocks.
  static constexpr std::uint64_t kMost = sizeof(void*) >= 8 ? std::uint64_t{1} << 44 : std::uint64_t{1} << 29;

  // Maps `size` bytes of `fd` from `start`; false (nothing mapped) when the
  // system will not.
  bool Map(int fd, std::uint64_t start, std::uint64_t size) {
    if (size == 0 || size > kMost) return false;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    skip_ = static_cast<std::size_t>(start % page);
    length_ = static_cast<std::size_t>(size) + skip_;
    void* m = ::mmap(nullptr, length_, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start - skip_));
    if (m == MAP_FAILED) return false;
    base_ = static_cast<std::uint8_t*>(m);
    Install();
    gStart.store(reinterpret_cast<std::uintptr_t>(base_));
    gEnd.store(reinterpret_cast<std::uintptr_t>(base_) + length_);
    gShrank = 0;
    return true;
  }
  ~MappedInput() {
    if (base_ == nullptr) return;
    if (helper_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
      }
      changed_.notify_all();
      helper_.join();
      dropper_.join();
    }
    gEnd.store(0);
    gStart.store(0);
    ::munmap(base_, length_);
  }

  // Hands the file on in chunks of `chunk` bytes: `use(data, size, release)`
  // for each, in order, until it returns false. Returns false then. A chunk
  // is handed on only once all but the last `held` are dropped, so that
  // memory stays bounded; `held` must be at least the chunks the user may
  // keep once `use` returns.
  template <class Use>
  bool Chunks(std::size_t chunk, std::size_t held, Use use) {
    chunk_ = chunk;
    chunks_ = (length_ - skip_ + chunk - 1) / chunk;
    // One chunk needs no helper, and is sooner done than a thread is started.
    if (chunks_ > 1) {
      helper_ = std::thread([this] { Help(false); });
      dropper_ = std::thread([this] { Help(true); });
    }
    for (std::size_t k = 0; k < chunks_; ++k) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return chunks_ == 1 || k <= dropped_ + held; });
        used_ = k + 1;
      }
      changed_.notify_all();
      const std::size_t at = k * chunk;
      const std::size_t n = std::min(chunk, length_ - skip_ - at);
      if (!use(base_ + skip_ + at, n, [this, k] { Released(k); })) return false;
    }
    return true;
  }
  // True when the file shrank while mapped (part of it read as zeros).
  static bool Shrank() noexcept { return gShrank != 0; }

 private:
  static void Install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
  }
  // Only async-signal-safe calls.
  static void OnBusError(int sig, siginfo_t* info, void*) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t start = gStart.load(), end = gEnd.load();
    if (at >= start && at < end) {
      const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
      void* p = reinterpret_cast<void*>(at & ~(page - 1));
      if (::mmap(p, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
        gShrank = 1;
        return;
      }
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(sig, &byDefault, nullptr);
    raise(sig);
  }

  // Chunks released in any order; their pages are dropped in order.
  void Released(std::size_t k) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (released_.size() < chunks_) released_.resize(chunks_, false);
      released_[k] = true;
    }
    changed_.notify_all();
  }

  // Keeps the pages of up to kAhead chunks past the one in use in the page
  // table, or (`drops`) drops the pages of released chunks in order (the
  // file's pages stay in the page cache).
  void Help(bool drops) {
    constexpr std::size_t kAhead = 2;
    std::size_t populated = 0, dropping = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] {
        return stop_ || (!drops && std::max(populated, used_) < std::min(chunks_, used_ + kAhead)) ||
               (drops && dropping < released_.size() && released_[dropping]);
      });
      if (stop_) return;
      const bool drop = drops;
      // Only chunks not yet handed on are entered: one handed on is
      // already faulted in, or released and dropped.
      if (!drop) populated = std::max(populated, used_);
      const std::size_t k = drop ? dropping++ : populated++;
      lock.unlock();
      // The first page of a chunk may hold the end of the one before.
      const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
      std::uintptr_t from = reinterpret_cast<std::uintptr_t>(base_) + skip_ + k * chunk_;
      std::uintptr_t to = std::min(from + chunk_, reinterpret_cast<std::uintptr_t>(base_) + length_);
      if (drop) {
        from = (from + page - 1) & ~(page - 1);
        to = to == reinterpret_cast<std::uintptr_t>(base_) + length_ ? to : to & ~(page - 1);
        // Mapped over with inaccessible memory, which takes every page of
        // the range out of the page table. (MADV_DONTNEED did not, on a
        // file read for the first time: the resident size grew with it.)
        if (to > from) {
          ::mmap(reinterpret_cast<void*>(from), to - from, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        }
      } else {
        from &= ~(page - 1);
#if defined(MADV_POPULATE_READ)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ);
#endif
      }
      lock.lock();
      if (drop) {
        dropped_ = dropping;
        changed_.notify_all();
      }
    }
  }

  static inline std::atomic<std::uintptr_t> gStart{0}, gEnd{0};
  static inline volatile sig_atomic_t gShrank = 0;
  std::uint8_t* base_ = nullptr;
  std::size_t length_ = 0;
  std::size_t skip_ = 0;
  std::size_t chunk_ = 0, chunks_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t used_ = 0;     // chunks handed on
  std::size_t dropped_ = 0;  // chunks dropped, in order
  std::vector<bool> released_;
  bool stop_ = false;
  std::thread helper_, dropper_;
};

std::string OutputName(const Settings& s, const Source& src, bool* toStdout) {
  *toStdout = false;
  if (s.outPath != nullptr) {
    if (std::strcmp(s.outPath, "-") == 0) *toStdout = true;
    return *toStdout ? kStdoutName : s.outPath;
  }
  if (s.toStdout || src.isStdin) {
    *toStdout = true;
    return kStdoutName;
  }
  if (s.mode == Mode::kCompress) return src.name + kSuffix;
  const std::size_t n = src.name.size(), k = std::strlen(kSuffix);
  if (n > k && src.name.compare(n - k, k, kSuffix) == 0 && src.name[n - k - 1] != '/') {
    return src.name.substr(0, n - k);
  }
  return {};
}

std::string Ratio(std::uint64_t part, std::uint64_t whole) {
  char text[32];
  if (whole == 0) return "-";
  std::snprintf(text, sizeof text, "%.2f %%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

std::string Widths(const FrameStats& st) {
  static const char* const names[4] = {"8", "16", "32", "64"};
  std::string out;
  for (int w = 0; w < 4; ++w) {
    if (st.widthBlocks[w] == 0) continue;
    if (!out.empty()) out += ',';
    out += std::string(names[w]) + ":" + std::to_string(st.widthBlocks[w]);
  }
  if (st.storedBlocks != 0) {
    if (!out.empty()) out += ',';
    out += "stored:" + std::to_string(st.storedBlocks);
  }
  return out.empty() ? "-" : out;
}

std::string Checks(const FrameStats& st) {
  std::string out;
  if (st.checkedFrames == st.frames) out = "XXH3 ok";
  else if (st.checkedFrames == 0) out = "none";
  else out = "XXH3 ok in " + std::to_string(st.checkedFrames) + " of " + std::to_string(st.frames);
  if (st.blockChecksumFrames != 0) out += ", blocks ok";
  return out;
}

void ListHeader() {
  std::printf("%6s %8s %-22s %14s %14s %9s  %-16s %s\n", "Frames", "Blocks", "Widths", "Compressed", "Original",
              "Ratio", "Check", "File");
}

void ListLine(const FrameStats& st, const std::string& name) {
  std::printf("%6llu %8llu %-22s %14llu %14llu %9s  %-16s %s\n", static_cast<unsigned long long>(st.frames),
              static_cast<unsigned long long>(st.blocks), Widths(st).c_str(),
              static_cast<unsigned long long>(st.frameBytes), static_cast<unsigned long long>(st.contentBytes),
              Ratio(st.frameBytes, st.contentBytes).c_str(), Checks(st).c_str(), name.c_str());
  std::fflush(stdout);
}

// Reports a library error for this input: the sink's own failure names the
// output and the system's reason.
void ReportFrameError(const FrameError& e, const Source& src, const Destination* dst) {
  if (e.code == FrameErrc::kOutputFailed && dst != nullptr) {
    Err(kCannotWrite, dst->name().c_str(), std::strerror(dst->error()));
  } else if (e.code == FrameErrc::kNoMemory) {
    Err(kNoMemory, src.name.c_str());
  } else {
    Err(kBadFrame, src.name.c_str(), e.message.c_str());
  }
}

// Runs the input through a writer (compressing) or a reader; false after
// reporting a failure.
bool Stream(const Settings& s, const Source& src, Destination* dst, FrameStats* stats) {
  const FrameSink sink = [dst](const std::uint8_t* p, std::size_t n) {
    return dst == nullptr || dst->Put(p, n);
  };
  // Before the writer and reader, which may still read it until they go.
  MappedInput mapped;
  std::unique_ptr<FrameWriter> writer;
  std::unique_ptr<FrameReader> reader;
  // Reads of 4 MiB, or of a block when that is larger: whole blocks, in
  // buffers small enough to stay in the cache while they are worked on.
  std::size_t chunk = std::size_t{4} << 20;
  if (s.mode == Mode::kCompress) {
    FrameOptions o;
    o.width = s.width;
    o.blockSize = s.blockSize;
    o.threads = s.threads;
    if (src.regular) o.contentLength = src.size;
    // A file of two blocks or fewer is sooner done than a worker thread is
    // started.
    if (src.regular && src.size <= 2 * std::uint64_t{s.blockSize}) o.threads = 1;
    o.contentChecksum = s.contentChecksum;
    o.blockChecksums = s.blockChecksums;
    writer = std::make_unique<FrameWriter>(sink, o);
  } else {
    reader = std::make_unique<FrameReader>(sink, s.threads);
  }
  if (s.mode == Mode::kCompress) chunk = std::max<std::size_t>(chunk, s.blockSize);
  // A short file is read in one piece of its own size (and one byte more,
  // so that the first read already finds the end).
  if (src.regular && src.size < chunk) chunk = std::max<std::size_t>(static_cast<std::size_t>(src.size) + 1, 4096);
  // Chunks in flight: those the writer's blocks still read (a few blocks
  // per worker, three with one, whose checksum runs behind it; they may
  // start in one chunk and end in the next), the one being read and the
  // one being handed on.
  const unsigned workers = s.threads == 0 ? Processors() : s.threads;
  // The reader holds the chunks of its last few calls.
  const bool lend = !writer;
  const std::size_t held =
      writer ? (std::size_t{std::max(workers, 1u)} + 2) * s.blockSize / chunk + 2 : kFrameReaderMaxLent;
  // A regular file is read by up to four threads (two for frames, which
  // are mostly shorter than their content), whatever the number of
  // workers: the kernel's copy from the page cache is slower than one
  // worker's pass over the bytes.
  const unsigned readers = writer ? 4u : 2u;
  const int slots =
      src.regular && src.size < chunk ? 1 : static_cast<int>(std::min<std::size_t>(held + 1 + readers, 64));
  Progress progress(s.verbosity > 0 && s.mode != Mode::kList && ::isatty(STDERR_FILENO) == 1, src.name);
  // A regular file is mapped and handed on in chunks that stay valid until
  // the end: none is copied or read by a thread (and a short one takes a
  // sixteenth of the page faults of a fresh buffer).
  if (src.regular && mapped.Map(src.fd, src.start, src.size)) {
    std::uint64_t in = 0;
    bool ok = mapped.Chunks(chunk, held + 2, [&](const std::uint8_t* p, std::size_t n, FrameRelease release) {
      const bool taken = writer ? writer->Write(p, n, std::move(release)) : reader->Read(p, n, std::move(release));
      in += n;
      progress.Update(in, dst != nullptr ? dst->written() : 0);
      return taken;
    });
    progress.Clear();
    ok = ok && (writer ? writer->Finish() : reader->Finish());
    if (MappedInput::Shrank()) {
      Err(kCannotReadInput, src.name.c_str(), std::strerror(EIO));
      return false;
    }
    if (!ok) {
      ReportFrameError(writer ? writer->error() : reader->error(), src, dst);
      return false;
    }
    *stats = writer ? writer->stats() : reader->stats();
    return true;
  }
  ReadAhead input(src.fd, src.regular, src.start, chunk, slots, readers);
  std::uint64_t in = 0;
  for (;;) {
    const ReadAhead::Chunk c = input.Next();
    if (c.size < 0) {
      progress.Clear();
      Err(kCannotReadInput, src.name.c_str(), std::strerror(c.error));
      return false;
    }
    if (c.size == 0) break;
    in += static_cast<std::uint64_t>(c.size);
    const std::size_t n = static_cast<std::size_t>(c.size);
    bool ok = false;
    // A chunk that ends the input is read again by no later call: lent
    // also when it is the only buffer.
    const bool lendable = slots > 1 || n < chunk;
    if (writer && lendable) {
      // The writer encodes whole blocks from the chunk in place and
      // releases it once they are written.
      ok = writer->Write(c.data, n, input.Releaser(c.slot));
    } else if (writer) {
      // One buffer, read again by the next call: the writer copies what it
      // keeps.
      ok = writer->Write(c.data, n);
    } else if (lend && lendable) {
      // The reader expands blocks from the chunk in place and releases it
      // once they are handed on.
      ok = reader->Read(c.data, n, input.Releaser(c.slot));
    } else {
      ok = reader->Read(c.data, n);
      input.Releaser(c.slot)();
    }
    if (!ok) break;
    progress.Update(in, dst != nullptr ? dst->written() : 0);
    if (n < chunk) break;
  }
  progress.Clear();
  const bool ok = writer ? writer->Finish() : reader->Finish();
  if (!ok) {
    ReportFrameError(writer ? writer->error() : reader->error(), src, dst);
    return false;
  }
  *stats = writer ? writer->stats() : reader->stats();
  return true;
}

bool SameAsSource(const char* path, const Source& src) {
  if (src.isStdin) return false;
  Input opened;
  opened.device = src.device;
  opened.inode = src.inode;
  return PathNamesInput(path, opened);
}

// Processes one FILE; false after reporting its failure.
bool ProcessFile(const Settings& s, const std::string& path, bool* listed) {
  const bool readsFrames = s.mode != Mode::kCompress;
  Source src;
  if (path == "-" && readsFrames && ::isatty(STDIN_FILENO) == 1) {
    Err(kTerminalInput);
    return false;
  }
  if (!OpenSource(path, &src)) return false;

  if (s.mode == Mode::kTest || s.mode == Mode::kList) {
    FrameStats st;
    if (!Stream(s, src, nullptr, &st)) return false;
    if (s.mode == Mode::kList) {
      if (!*listed) ListHeader();
      *listed = true;
      ListLine(st, src.name);
    } else if (s.verbosity > 1) {
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, src.name.c_str(), "OK");
    }
    return true;
  }

  bool toStdout = false;
  const std::string outName = OutputName(s, src, &toStdout);
  if (outName.empty()) {
    Err(kUnknownSuffix, src.name.c_str());
    return false;
  }
  Destination dst(outName);
  if (toStdout) {
    if (s.mode == Mode::kCompress && ::isatty(STDOUT_FILENO) == 1) {
      Err(kTerminalOutput);
      return false;
    }
    dst.OpenStdout();
  } else {
    struct stat st {};
    if (SameAsSource(outName.c_str(), src)) {
      Err(kOutputIsInput, outName.c_str());
      return false;
    }
    if (!s.force && ::lstat(outName.c_str(), &st) == 0) {
      Err(kOutputExists, outName.c_str());
      return false;
    }
    if (!dst.OpenFile(outName.c_str())) {
      Err(kCannotCreate, outName.c_str(), std::strerror(dst.error()));
      return false;
    }
  }

  FrameStats st;
  if (!Stream(s, src, &dst, &st)) {
    dst.Abort();
    return false;
  }
  if (!dst.Commit()) {
    Err(kCannotWrite, outName.c_str(), std::strerror(dst.error()));
    return false;
  }
  if (s.verbosity > 1) {
    const std::uint64_t frame = s.mode == Mode::kCompress ? st.frameBytes : 0;
    const std::uint64_t content = st.contentBytes;
    if (s.mode == Mode::kCompress) {
      std::fprintf(stderr, "%s: %s: %llu -> %llu bytes (%s), %llu blocks (%s) -> %s\n", kProgram, src.name.c_str(),
                   static_cast<unsigned long long>(content), static_cast<unsigned long long>(frame),
                   Ratio(frame, content).c_str(), static_cast<unsigned long long>(st.blocks), Widths(st).c_str(),
                   outName.c_str());
    } else {
      std::fprintf(stderr, "%s: %s: %llu bytes -> %s\n", kProgram, src.name.c_str(),
                   static_cast<unsigned long long>(content), outName.c_str());
    }
  }
  if (s.removeInput) {
    if (src.isStdin || toStdout) {
      if (s.verbosity > 0) Err(kRmIgnored);
    } else if (::unlink(path.c_str()) != 0) {
      Err(kCannotRemove, src.name.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace ostrel::pack

int main(int argc, char** argv) {
  using namespace ostrel::pack;
  ostrel::PrepareOutputs();
  Settings s;
  switch (ParseCommandLine(argc, argv, &s)) {
    case Parsed::kExitOk: return 0;
    case Parsed::kExitError: Err(kTryHelp); return 1;
    case Parsed::kRun: break;
  }
  bool listed = false;
  int status = 0;
  for (const std::string& file : s.files) {
    try {
      if (!ProcessFile(s, file, &listed)) status = 1;
    } catch (const std::bad_alloc&) {
      Err(kNoMemory, file.c_str());
      status = 1;
    }
  }
  return status;
}
