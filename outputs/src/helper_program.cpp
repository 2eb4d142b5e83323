#include "outputs/helper_program.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace outputs {

namespace fs = std::filesystem;

std::vector<fs::path> helper_program_places(const fs::path& exe_dir) {
  std::vector<fs::path> places;
  if (const char* share = std::getenv("TONELOCK_SHARE"); share != nullptr && *share != '\0') places.emplace_back(share);
  places.push_back(exe_dir.parent_path() / "share" / "tonelock");
  places.push_back(exe_dir);
  places.emplace_back(TONELOCK_BUILD_SHARE_DIR);
  places.emplace_back(TONELOCK_INSTALL_SHARE_DIR);
  return places;
}

fs::path find_helper_program(std::string_view name, const fs::path& exe_dir) {
  const auto places = helper_program_places(exe_dir);
  std::string looked;
  for (const fs::path& place : places) {
    std::error_code error;
    if (fs::is_regular_file(place / name, error)) return place / name;
    looked += (looked.empty() ? "" : ", ") + place.string();
  }
  throw std::runtime_error(fmt::format("cannot find {} (looked in {}; TONELOCK_SHARE names another folder)", name, looked));
}

fs::path find_helper_program(std::string_view name) {
  return find_helper_program(name, fs::read_symlink("/proc/self/exe").parent_path());
}

namespace {
// A pipe whose ends close with it.
struct Pipe {
  std::array<int, 2> fd{-1, -1};
  // A socket pair stands in for the input pipe: a send to a program that
  // stopped reading then fails with EPIPE instead of raising SIGPIPE.
  explicit Pipe(bool socket = false) {
    const int made = socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd.data()) : ::pipe2(fd.data(), O_CLOEXEC);
    if (made != 0) throw std::runtime_error("cannot make a pipe for the picture program");
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void close(int end) {
    if (fd[end] >= 0) ::close(fd[end]);
    fd[end] = -1;
  }
};

// The last non-empty line of what the program said on standard error.
std::string last_line(const std::string& text) {
  std::size_t end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return "";
  const std::size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}
}  // namespace

void run_picture_program(const fs::path& program, const std::vector<std::string>& args, std::string_view input,
                         OutputFile& out) {
  const std::string python = "/usr/bin/python3";
  std::vector<std::string> words{python, program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  Pipe in(true), picture, complaint;
  ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, picture.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, complaint.fd[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(fmt::format("cannot run {} for {}", python, program.filename().string()));
  in.close(0);
  picture.close(1);
  complaint.close(1);

  // Feed the input while taking both outputs, so no pipe fills up and stalls.
  std::string said;
  std::size_t fed = 0;
  if (input.empty()) in.close(1);
  char chunk[1 << 16];
  std::exception_ptr write_error;
  while (picture.fd[0] >= 0 || complaint.fd[0] >= 0) {
    std::array<pollfd, 3> fds{{{picture.fd[0], POLLIN, 0}, {complaint.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) {
      const ssize_t n = ::send(in.fd[1], input.data() + fed, input.size() - fed, MSG_NOSIGNAL);
      if (n > 0) fed += static_cast<std::size_t>(n);
      if (n < 0 && errno != EINTR && errno != EAGAIN) fed = input.size();  // the program stopped reading
      if (fed == input.size()) in.close(1);
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      Pipe& p = i == 0 ? picture : complaint;
      const ssize_t n = ::read(p.fd[0], chunk, sizeof chunk);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        p.close(0);
      } else if (i == 1) {
        said.append(chunk, static_cast<std::size_t>(n));
      } else if (!write_error) {
        try {
          out.write(std::string_view(chunk, static_cast<std::size_t>(n)));
        } catch (const OutputError&) {
          write_error = std::current_exception();
        }
      }
    }
  }
  in.close(1);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (write_error) std::rethrow_exception(write_error);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string why = last_line(said);
    throw std::runtime_error(fmt::format("{} failed{}", program.filename().string(),
                                         why.empty() ? " (is python3-matplotlib installed?)" : ": " + why));
  }
}

}  // namespace outputs
