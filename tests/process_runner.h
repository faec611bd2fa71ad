// Runs a program as a real process and captures what it prints and its exit
// status, for the command-line tests of both programs.
#ifndef OSTREL_TESTS_PROCESS_RUNNER_H
#define OSTREL_TESTS_PROCESS_RUNNER_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace ostrel::test {

struct ProcessResult {
  int status = -1000;  // the exit status as the shell sees it (0..255), or -1000 if it did not exit
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs `program` with `args` (argv[1]...), with standard input from /dev/null.
inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args) {
  int outPipe[2];
  int errPipe[2];
  ProcessResult result;
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }

  // Drain both pipes; the programs print little on standard error (nothing).
  char chunk[4096];
  for (int fd : {outPipe[0], errPipe[0]}) {
    std::string& sink = fd == outPipe[0] ? result.out : result.err;
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) sink.append(chunk, static_cast<std::size_t>(n));
    close(fd);
  }
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  return result;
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
