// Runs a tool as a user would and keeps what it printed.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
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

// A tool started as a user would start it, its output going to files in
// dir, with TONELOCK_READY_FD naming a pipe on which it says "ready" once it
// handles SIGINT and SIGTERM (cli/stop_signals.h).
class Started {
 public:
  Started(const ScratchDir& dir, const std::string& command) : dir_(dir) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    ready_ = ready[0];
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::dup(ready[1]);  // without close-on-exec: the tool's to write
      ::setenv("TONELOCK_READY_FD", std::to_string(fd).c_str(), 1);
      ::execl("/bin/sh", "sh", "-c",
              fmt::format("exec {} >{} 2>{}", command, (dir / "out").string(), (dir / "err").string()).c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
  }
  ~Started() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (ready_ >= 0) ::close(ready_);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  // Until the tool handles signals (false if it never said so within 60 s).
  bool wait_until_ready() {
    pollfd p{ready_, POLLIN, 0};
    char text[8] = {};
    return ::poll(&p, 1, 60'000) == 1 && ::read(ready_, text, sizeof text) > 0;
  }
  // Whether it has written anything to standard output yet.
  bool written() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(dir_ / "out", error);
    return !error && size > 0;
  }
  void signal(int number) const { ::kill(pid_, number); }
  // Its exit status (-1 for a death by a signal, -2 when it had not ended
  // within `limit` and was killed) and what it printed.
  Result finish(int limit_seconds = 600) {
    int raw = 0, status = -2;
    for (int waited = 0; waited < limit_seconds * 100; ++waited) {
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        pid_ = -1;
        break;
      }
      ::usleep(10'000);
    }
    return Result{status, slurp(dir_ / "out"), slurp(dir_ / "err")};
  }

 private:
  const ScratchDir& dir_;
  pid_t pid_ = -1;
  int ready_ = -1;
};

// Starts a long run as a user would, lets it get going (once it handles
// signals, until it has written something to standard output or a second
// has passed), sends it `signal` as Ctrl-C or kill would, and keeps what it
// printed.
inline Result run_until_signal(const ScratchDir& dir, const std::string& command, int signal) {
  Started tool(dir, command);
  if (!tool.wait_until_ready()) return Result{-1, "", "the tool never said it was ready"};
  for (int i = 0; i < 100 && !tool.written(); ++i) ::usleep(10'000);
  tool.signal(signal);
  return tool.finish();
}

}  // namespace tonelock_test
