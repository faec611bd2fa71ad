// Constants of the frame format and the machinery its writer and reader
// share: heap blocks that are not zeroed, and a pool of workers that
// processes blocks while the calling thread hands them out and collects
// them in order. Internal to the codec.
#ifndef OSTREL_CODEC_FRAME_INTERNAL_H
#define OSTREL_CODEC_FRAME_INTERNAL_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__) && __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

#include <ostrel/ostrel_codec.h>
#include <ostrel/ostrel_frame.h>

#include "byte_order.h"
#include "content_hash.h"

namespace ostrel::frame {

// Bytes lent by the caller of a frame writer's Write() or reader's Read(),
// with the number of holders: the call that lent them and each block whose
// bytes lie in them. Held and dropped only on the caller's thread, as blocks
// are collected there. `seq` numbers a reader's lending calls.
struct Lease {
  FrameRelease release;
  std::size_t holders;
  std::uint64_t seq = 0;
};

// Drops one holder; the last one gives the bytes back to the caller.
inline void Drop(Lease* lease) {
  if (lease == nullptr || --lease->holders != 0) return;
  FrameRelease release = std::move(lease->release);
  delete lease;
  if (release) release();
}

inline constexpr std::uint8_t kMagic[4] = {0x8F, 0x4F, 0x53, 0x1A};
inline constexpr std::uint8_t kVersion = 1;

inline constexpr std::uint8_t kFlagContentLength = 1u << 0;
inline constexpr std::uint8_t kFlagContentChecksum = 1u << 1;
inline constexpr std::uint8_t kFlagBlockChecksums = 1u << 2;
inline constexpr std::uint8_t kKnownFlags = kFlagContentLength | kFlagContentChecksum | kFlagBlockChecksums;

inline constexpr unsigned kMinBlockLog = 16;
inline constexpr unsigned kMaxBlockLog = 26;

// Magic, version, flags, block size: the part every header has.
inline constexpr std::size_t kHeaderFixed = 7;
inline constexpr std::size_t kHeaderMax = kHeaderFixed + 8 + 1;
// A header's length given its flags: the content length is there only when
// its flag is set; the check byte ends it.
constexpr std::size_t HeaderLength(std::uint8_t flags) noexcept {
  return kHeaderFixed + ((flags & kFlagContentLength) != 0 ? 8 : 0) + 1;
}

// The block word.
inline constexpr std::uint32_t kSizeMask = (1u << 27) - 1;
inline constexpr unsigned kWidthShift = 27;
inline constexpr std::uint32_t kWidthMask = 3u << kWidthShift;
inline constexpr std::uint32_t kStoredBit = 1u << 29;
inline constexpr std::uint32_t kReservedBits = 3u << 30;
inline constexpr std::size_t kWordBytes = 4;
inline constexpr std::size_t kBlockChecksumBytes = 4;
inline constexpr std::size_t kContentChecksumBytes = 8;

// Bits 8 to 15 of XXH3-64 of the header bytes before the check.
inline std::uint8_t HeaderCheck(const std::uint8_t* header, std::size_t size) noexcept {
  return static_cast<std::uint8_t>(ChosenHashForm().hash(header, size) >> 8);
}

inline std::uint32_t BlockChecksum(const std::uint8_t* data, std::size_t size) noexcept {
  return static_cast<std::uint32_t>(ChosenHashForm().hash(data, size));
}

inline unsigned WidthCode(SymbolWidth w) noexcept { return static_cast<unsigned>(w); }
inline SymbolWidth WidthOfCode(unsigned code) noexcept { return static_cast<SymbolWidth>(code & 3); }

// A number in decimal for messages. (snprintf keeps the library's exported
// symbols to its own: std::to_string's helpers would be exported too.)
inline std::string Decimal(std::uint64_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n));
  return text;
}

// log2 of a valid block size, or 0 when the size is not a power of two in
// range.
inline unsigned BlockLog(std::uint32_t blockSize) noexcept {
  for (unsigned log = kMinBlockLog; log <= kMaxBlockLog; ++log) {
    if (blockSize == (1u << log)) return log;
  }
  return 0;
}

// The processors this process may run on: those of its affinity mask
// where the system tells (a process confined to a few cores gets as many
// workers), otherwise all of them.
inline unsigned ProcessorCount() noexcept {
#if defined(__linux__) && defined(CPU_COUNT)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// Worker threads for a requested count: 0 means one per processor.
inline unsigned WorkerCount(unsigned requested) noexcept {
  constexpr unsigned kMost = 256;
  const unsigned n = requested == 0 ? ProcessorCount() : requested;
  return std::min(n, kMost);
}

// A page-aligned heap block of bytes that are not initialised (the codec writes every byte
// it returns); it grows and never shrinks, so a recycled job keeps its room.
class Bytes {
 public:
  std::uint8_t* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  void clear() noexcept { size_ = 0; }
  // Room for at least n bytes; the contents are kept only when `keep`.
  void Reserve(std::size_t n, bool keep) {
    if (n <= capacity_) return;
    // Blocks of 2 MiB or more in huge pages where the system offers them,
    // so that the first pass over a fresh block does not fault in every
    // 4 KiB page.
    const std::size_t align = n >= kHugePage ? kHugePage : kPage;
    const std::size_t rounded = (n + align - 1) / align * align;
    Owned grown(static_cast<std::uint8_t*>(std::aligned_alloc(align, rounded)));
    if (!grown) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    if (align == kHugePage) madvise(grown.get(), rounded, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
    // A smaller block, which is mostly written whole (a block's room), is
    // entered into the page table at once: one call instead of a fault per
    // page.
    if (align == kPage && rounded >= 64 * kPage) madvise(grown.get(), rounded, MADV_POPULATE_WRITE);
#endif
    if (keep && size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = n;
  }
  // Appends n bytes, growing geometrically up to `limit` (so a length that an
  // input only claims is never allocated before its bytes arrive).
  void Append(const std::uint8_t* p, std::size_t n, std::size_t limit) {
    if (size_ + n > capacity_) {
      std::size_t want = std::max<std::size_t>(capacity_ * 2, 64 * 1024);
      want = std::min(std::max(want, size_ + n), std::max(limit, size_ + n));
      Reserve(want, true);
    }
    std::memcpy(data_.get() + size_, p, n);
    size_ += n;
  }
  void SetSize(std::size_t n) noexcept { size_ = n; }
  void Swap(Bytes& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  // Page-aligned: the kernel copies into and out of such buffers several
  // times faster than at an odd offset from the page cache's pages.
  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  struct Free {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
  };
  using Owned = std::unique_ptr<std::uint8_t, Free>;
  Owned data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The worker number Process() is given for a job the calling thread
// processes; the workers are numbered from 0.
inline constexpr unsigned kCallingThread = ~0u;

// Blocks handed out in order, processed by `workers` threads (or, with one
// worker, in the calling thread at once) and collected in the same order.
// Job is the per-block state; Process(job, worker) runs on a worker, given
// its number (so that it may keep state of its own across jobs), or in the
// calling thread, given kCallingThread. At most a few
// jobs per worker are in flight; their buffers are reused.
//
// An optional ordered stage runs on every job in the order the jobs were
// handed out (the content checksum, which must see the content in order).
// A job the calling thread processes (with one worker, or by RunHere()) has
// its ordered stage in the calling thread too, when it is collected, while
// its bytes are still in that thread's cache; so does every job while
// OrderedHere(true). Any other job has it on a thread of its own, started
// with the first such job, so that it overlaps the workers: once the job is
// submitted, or with `orderedAfterProcess` once it is processed. A job is
// collected only when both are done.
template <class Job>
class Pipeline {
 public:
  Pipeline(unsigned workers, std::function<void(Job&, unsigned)> process, std::function<void(Job&)> ordered = {},
           bool orderedAfterProcess = false)
      : workers_(workers),
        depth_(workers <= 1 ? 1 : static_cast<std::size_t>(workers) + 2),
        process_(std::move(process)),
        ordered_(std::move(ordered)),
        orderedAfter_(orderedAfterProcess) {}

  ~Pipeline() { Stop(); }

  // Lets the workers finish the jobs they were given and ends them; the
  // ordered stage's thread ends after the job it is working on.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      Changed();
    }
    work_.notify_all();
    finished_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    if (orderedThread_.joinable()) orderedThread_.join();
  }

  // While `here`, jobs taken get their ordered stage in the calling thread.
  void OrderedHere(bool here) noexcept { orderedHere_ = here; }

  // Calls f on every job taken and not yet released, oldest first.
  template <class F>
  void ForEachInFlight(F f) {
    for (std::unique_ptr<Entry>& e : inFlight_) f(e->job);
  }

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  bool Full() const noexcept { return inFlight_.size() >= depth_; }
  bool Empty() const noexcept { return inFlight_.empty(); }
  std::size_t InFlight() const noexcept { return inFlight_.size(); }

  // A job to fill; the caller must have collected jobs while Full().
  Job& Take() {
    if (spare_.empty()) {
      spare_.push_back(std::make_unique<Entry>());
    }
    std::unique_ptr<Entry> e = std::move(spare_.back());
    spare_.pop_back();
    e->done = false;
    e->orderedDone = !ordered_;
    e->orderedHere = orderedHere_;
    inFlight_.push_back(std::move(e));
    return inFlight_.back()->job;
  }

  // Hands back the job most recently taken, unstarted.
  void Untake() {
    spare_.push_back(std::move(inFlight_.back()));
    inFlight_.pop_back();
  }

  // Starts the job most recently taken.
  void Submit() {
    Entry* e = inFlight_.back().get();
    if (workers_ <= 1) {
      e->orderedHere = true;
      Order(e);
      process_(e->job, kCallingThread);
      MarkDone(e);
      return;
    }
    // One more thread with each job until there are `workers`: a short
    // input starts no more threads than it has blocks.
    if (threads_.size() < workers_) {
      const unsigned number = static_cast<unsigned>(threads_.size());
      threads_.emplace_back([this, number] { Work(number); });
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(e);
      Changed();
    }
    work_.notify_one();
    Order(e);
  }

  // Processes the job most recently taken in the calling thread, at once.
  void RunHere() {
    Entry* e = inFlight_.back().get();
    e->orderedHere = true;
    Order(e);
    process_(e->job, kCallingThread);
    MarkDone(e);
  }

  // The oldest job in flight, once processed; the caller hands it back with
  // Release() before taking the next.
  Job& Oldest() {
    Entry* e = inFlight_.front().get();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!e->orderedHere) {
      Await(lock, finished_, [e] { return e->done && e->orderedDone; });
      return e->job;
    }
    Await(lock, finished_, [e] { return e->done; });
    if (ordered_ && !e->orderedDone) {
      // Every job before this one is collected, so its ordered stage is
      // done: this one's is next.
      lock.unlock();
      ordered_(e->job);
      lock.lock();
      e->orderedDone = true;
      if (!orderedQueue_.empty() && orderedQueue_.front() == e) orderedQueue_.pop_front();
      Changed();
      lock.unlock();
      finished_.notify_all();
    }
    return e->job;
  }

  // True when the oldest job in flight is processed: Oldest() would not
  // wait.
  bool OldestDone() {
    if (inFlight_.empty()) return false;
    Entry* e = inFlight_.front().get();
    std::lock_guard<std::mutex> lock(mutex_);
    return e->done && (e->orderedHere || e->orderedDone);
  }

  void Release() {
    spare_.push_back(std::move(inFlight_.front()));
    inFlight_.pop_front();
  }

 private:
  struct Entry {
    Job job;
    bool done = false;
    bool orderedDone = true;
    bool orderedHere = false;
  };

  // Every change of the state under the mutex counts here, so that a
  // waiter can watch for one without the lock.
  void Changed() noexcept { events_.fetch_add(1, std::memory_order_release); }

  // Waits, holding `lock`, until `ready()`: first watching for a change
  // for a few tens of microseconds, about the time a block takes, since a
  // thread put to sleep takes about as long again to wake; then asleep.
  template <class Ready>
  void Await(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Ready ready) {
    if (ready()) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
    for (;;) {
      const std::uint32_t seen = events_.load(std::memory_order_acquire);
      lock.unlock();
      bool changed = false;
      for (unsigned i = 0; !changed; ++i) {
        Relax();
        changed = events_.load(std::memory_order_acquire) != seen;
        if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
      }
      lock.lock();
      if (ready()) return;
      if (!changed) break;
    }
    cv.wait(lock, ready);
  }

  static void Relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  static constexpr int kSpinMicroseconds = 50;

  void MarkDone(Entry* e) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      e->done = true;
      Changed();
    }
    finished_.notify_all();
  }

  // Queues a job for the ordered stage, in the order the jobs are started.
  // The thread takes the queue in order: a job of the calling thread's it
  // only waits for.
  void Order(Entry* e) {
    if (!ordered_) return;
    if (!e->orderedHere && !orderedThread_.joinable()) orderedThread_ = std::thread([this] { OrderedWork(); });
    {
      std::lock_guard<std::mutex> lock(mutex_);
      orderedQueue_.push_back(e);
      Changed();
    }
    finished_.notify_all();
  }

  void Work(unsigned number) {
    for (;;) {
      Entry* e = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Asleep at once: an idle worker that watched would take a core
        // from the checksum's thread and the busy workers.
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        e = queue_.front();
        queue_.pop_front();
      }
      process_(e->job, number);
      MarkDone(e);
    }
  }

  void OrderedWork() {
    for (;;) {
      Entry* e = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        Await(lock, finished_, [this] {
          if (stopping_) return true;
          if (orderedQueue_.empty()) return false;
          const Entry* f = orderedQueue_.front();
          return f->orderedHere ? f->orderedDone : !orderedAfter_ || f->done;
        });
        if (stopping_) return;
        e = orderedQueue_.front();
        orderedQueue_.pop_front();
        if (e->orderedHere) continue;
      }
      ordered_(e->job);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        e->orderedDone = true;
        Changed();
      }
      finished_.notify_all();
    }
  }

  const unsigned workers_;
  const std::size_t depth_;
  std::function<void(Job&, unsigned)> process_;
  std::function<void(Job&)> ordered_;
  const bool orderedAfter_;
  bool orderedHere_ = false;
  std::deque<std::unique_ptr<Entry>> inFlight_;
  std::vector<std::unique_ptr<Entry>> spare_;

  std::mutex mutex_;
  std::condition_variable work_, finished_;
  std::deque<Entry*> queue_;
  std::deque<Entry*> orderedQueue_;
  bool stopping_ = false;
  std::atomic<std::uint32_t> events_{0};
  std::vector<std::thread> threads_;
  std::thread orderedThread_;
};

// The streaming content checksum.
class ContentHash {
 public:
  ContentHash() : form_(ChosenHashForm()), state_(form_.create()) {
    if (state_ == nullptr) throw std::bad_alloc();
    Reset();
  }
  ~ContentHash() { form_.destroy(state_); }
  ContentHash(const ContentHash&) = delete;
  ContentHash& operator=(const ContentHash&) = delete;
  void Reset() noexcept { form_.reset(state_); }
  void Update(const std::uint8_t* p, std::size_t n) noexcept {
    if (n != 0) form_.update(state_, p, n);
  }
  std::uint64_t Digest() const noexcept { return form_.digest(state_); }

 private:
  const HashForm& form_;
  void* state_;
};

}  // namespace ostrel::frame

#endif  // OSTREL_CODEC_FRAME_INTERNAL_H
