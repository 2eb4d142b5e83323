// Runs a tool as a user would and keeps what it printed.
#pragma once

#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tonelock_test {

struct Result {
  int status;
  std::string out, err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch directory of its own for each test.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag)
      : path_(std::filesystem::temp_directory_path() / fmt::format("tonelock-test-{}-{}", tag, ::getpid())) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline Result run(const ScratchDir& dir, const std::string& command) {
  const std::string cmd = fmt::format("{} >{} 2>{}", command, (dir / "out").string(), (dir / "err").string());
  const int raw = std::system(cmd.c_str());
  return Result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "out"), slurp(dir / "err")};
}

// As run(), also giving the largest resident set (KiB) of any process the
// command started: from a child of our own, whose descendants are then the
// command's alone.
inline Result run_measuring_memory(const ScratchDir& dir, const std::string& command, long& peak_kib) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return Result{-1, "", "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const Result r = run(dir, command);
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const long kib = usage.ru_maxrss;
    (void)!::write(pipe_fds[1], &kib, sizeof kib);
    ::_exit(r.status < 0 ? 255 : r.status);
  }
  ::close(pipe_fds[1]);
  peak_kib = -1;
  if (pid < 0 || ::read(pipe_fds[0], &peak_kib, sizeof peak_kib) != sizeof peak_kib) peak_kib = -1;
  ::close(pipe_fds[0]);
  int raw = 0;
  if (pid > 0) ::waitpid(pid, &raw, 0);
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return Result{status == 255 ? -1 : status, slurp(dir / "out"), slurp(dir / "err")};
}

// Starts a long run as a user would, lets it get going (a quarter of a
// second, then until it has written something to standard output or a
// second has passed), sends it `signal` as Ctrl-C or kill would, and keeps
// what it printed.
inline Result run_until_signal(const ScratchDir& dir, const std::string& command, int signal) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c",
            fmt::format("exec {} >{} 2>{}", command, (dir / "out").string(), (dir / "err").string()).c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::usleep(250'000);
  const auto written = [&] {
    std::error_code error;
    const auto size = std::filesystem::file_size(dir / "out", error);
    return !error && size > 0;
  };
  for (int i = 0; i < 75 && !written(); ++i) ::usleep(10'000);
  ::kill(pid, signal);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return Result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "out"), slurp(dir / "err")};
}

}  // namespace tonelock_test
