// Runs a tool as a user would and keeps what it printed.
#pragma once

#include <fmt/format.h>
#include <signal.h>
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
