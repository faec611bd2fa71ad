// Runs a program as a real process and captures what it prints and its exit
// status, for the command-line tests of both programs.
#ifndef OSTREL_TESTS_PROCESS_RUNNER_H
#define OSTREL_TESTS_PROCESS_RUNNER_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ostrel::test {

struct ProcessResult {
  int status = -1000;  // the exit status (0..255), or -1000 if it did not exit
  int signal = 0;      // the signal that ended it, if one did (the shell shows 128 + it)
  std::string out;     // standard output
  std::string err;     // standard error
  long maxRssKiB = 0;  // the most memory it held at once
};

namespace detail {

// Reads both pipes to their end (the programs print little on standard
// error: nothing), then waits for the process.
inline void Collect(pid_t pid, int outFd, int errFd, ProcessResult& result) {
  char chunk[4096];
  for (int fd : {outFd, errFd}) {
    std::string& sink = fd == outFd ? result.out : result.err;
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) sink.append(chunk, static_cast<std::size_t>(n));
    close(fd);
  }
  int wstatus = 0;
  struct rusage usage {};
  if (wait4(pid, &wstatus, 0, &usage) != pid) return;
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  result.maxRssKiB = usage.ru_maxrss;
}

inline std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace detail

// Runs `program` with `args` (argv[1]...). Standard input is /dev/null, or,
// given `input`, a pipe that delivers those bytes and then ends.
inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                const std::string* input = nullptr) {
  int outPipe[2];
  int errPipe[2];
  int inPipe[2] = {-1, -1};
  ProcessResult result;
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
  if (input != nullptr && pipe(inPipe) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_addclose(&actions, inPipe[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);

  std::vector<char*> argv = detail::Argv(program, args);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (input != nullptr) close(inPipe[0]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    if (input != nullptr) close(inPipe[1]);
    return result;
  }
  // The input is fed from a thread of its own, so that neither side waits
  // for the other. A reader that quits early ends the feeding (EPIPE: this
  // process ignores SIGPIPE for it).
  std::thread feeder;
  if (input != nullptr) {
    signal(SIGPIPE, SIG_IGN);
    feeder = std::thread([fd = inPipe[1], input] {
      for (std::size_t done = 0; done < input->size();) {
        const ssize_t n = write(fd, input->data() + done, input->size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      close(fd);
    });
  }
  detail::Collect(pid, outPipe[0], errPipe[0], result);
  if (feeder.joinable()) feeder.join();
  return result;
}

// Runs a /bin/sh script; "$0" is `program` and "$1"... are `args`.
inline ProcessResult RunShell(const std::string& script, const std::string& program,
                              const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", script, program};
  all.insert(all.end(), args.begin(), args.end());
  return RunProcess("/bin/sh", all);
}

// A run stopped, deterministically, at a known point of its work: `program`
// runs traced until it enters, for the (skip + 1)-th time, system call
// `syscallNumber` with a first argument above 2 (a descriptor of a file it
// opened itself, not a standard stream); there `atStop(pid)` is called, and
// the program is let go untraced. A signal sent from `atStop` is thus
// pending before that call runs, and is delivered as soon as the call
// returns.
struct StoppedRun {
  bool traced = false;   // false when this system does not permit tracing a child
  bool reached = false;  // false when the program ended without making the call
  ProcessResult result;
};

template <class AtStop>
StoppedRun RunStoppedAtCall(const std::string& program, const std::vector<std::string>& args, long syscallNumber,
                            int skip, AtStop atStop) {
  StoppedRun run;
  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return run;
  std::vector<char*> argv = detail::Argv(program, args);
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);

  int wstatus = 0;
  bool ended = false;
  // After exec a traced child stops with SIGTRAP.
  if (waitpid(pid, &wstatus, 0) == pid && WIFSTOPPED(wstatus)) {
    run.traced = true;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(long{PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL}));
    int seen = 0;
    long deliver = 0;
    while (!run.reached) {
      if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(deliver)) != 0) break;
      deliver = 0;
      if (waitpid(pid, &wstatus, 0) != pid) break;
      if (!WIFSTOPPED(wstatus)) {
        ended = true;
        break;
      }
      if (WSTOPSIG(wstatus) != (SIGTRAP | 0x80)) {
        deliver = WSTOPSIG(wstatus);  // a signal of the program's own: passed on
        continue;
      }
      struct __ptrace_syscall_info info {};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) break;
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == static_cast<std::uint64_t>(syscallNumber) &&
          info.entry.args[0] > 2 && seen++ == skip) {
        atStop(pid);
        ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        run.reached = true;
      }
    }
  } else {
    ended = true;
  }
  if (ended) {
    // Already reaped: collect the output only.
    if (WIFEXITED(wstatus)) run.result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) run.result.signal = WTERMSIG(wstatus);
    if (run.result.status == 126) run.traced = false;
    for (int fd : {outPipe[0], errPipe[0]}) {
      char chunk[4096];
      std::string& sink = fd == outPipe[0] ? run.result.out : run.result.err;
      for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) sink.append(chunk, static_cast<std::size_t>(n));
      close(fd);
    }
    return run;
  }
  if (!run.reached) kill(pid, SIGKILL);
  detail::Collect(pid, outPipe[0], errPipe[0], run.result);
  return run;
}

// The names in a directory, to show that no temporary file is left.
inline std::vector<std::string> DirectoryNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// printf-style text for comparing with what the programs print; std::string
// arguments stand for their characters.
inline const char* FormatArg(const std::string& s) { return s.c_str(); }
template <class T>
T FormatArg(T v) {
  return v;
}
template <class... Args>
std::string Format(const char* format, const Args&... args) {
  char buf[4096];
  std::snprintf(buf, sizeof buf, format, FormatArg(args)...);
  return buf;
}

// `first` followed by each of `rest`: a banner and the lines after it.
inline std::string Concat(const std::string& first, std::initializer_list<std::string> rest) {
  std::string out = first;
  for (const std::string& s : rest) out += s;
  return out;
}

// Bytes shaped like compressible data: runs of 1 to maxRun copies of a small
// alphabet with the escape byte 0xAA in a quarter of them, each run followed
// by one random byte.
inline std::string StructuredInput(std::uint32_t seed, std::size_t length, std::uint32_t maxRun) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < length) {
    const char v = rng() % 4 == 0 ? '\xAA' : static_cast<char>(rng() % 3);
    s.append(1 + rng() % maxRun, v);
    s.push_back(static_cast<char>(rng()));
  }
  s.resize(length);
  return s;
}

// A negative status returned from main, as the shell sees it.
constexpr int ShellStatus(int status) { return status & 0xFF; }

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh directory for one test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace ostrel::test

#endif  // OSTREL_TESTS_PROCESS_RUNNER_H
