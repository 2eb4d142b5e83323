#include "outputs/output_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "cli/stop_signals.h"

namespace outputs {

namespace {
std::string reason(int error) { return std::strerror(error); }

// What a descriptor writes to, however it was named ("-", /dev/stdout, a
// link, a FIFO); nothing for the null device, which any number of outputs
// may share.
std::optional<std::pair<dev_t, ino_t>> identity(int fd) {
  struct stat st {}, null {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  if (S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// An existing FIFO, opened for writing once a reader has it open: the open
// that would wait for one without end is tried again every 50 ms, until a
// stop is asked for.
int open_fifo(const std::string& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO) return -1;
    if (cli::wait_for(-1, 0, 50) == cli::Ready::stopping)
      throw cli::WaitAbandoned(fmt::format("gave up waiting for a reader of the FIFO {}", path));
  }
}

bool is_fifo(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}
}  // namespace

OutputFile::OutputFile(Opened, int fd, bool owned, std::string path, std::string what)
    : fd_(fd), owned_(owned), path_(std::move(path)), what_(std::move(what)) {
  struct stat st {};
  const bool known = ::fstat(fd_, &st) == 0;
  regular_ = known && S_ISREG(st.st_mode);
  may_block_ = known && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode));
  if (regular_) committed_ = static_cast<std::uint64_t>(::lseek(fd_, 0, SEEK_CUR));
  buffer_.reserve(kBufferBytes + 4096);
}

OutputFile OutputFile::open(std::string path, std::string what) {
  const OutputRequests one{{OutputRequest{"", std::move(path), std::move(what)}}};
  auto files = open_outputs(one);
  return std::move(files.front());
}

OutputFile OutputFile::borrow(int fd, std::string name, std::string what) {
  return OutputFile(Opened{}, fd, false, std::move(name), std::move(what));
}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      owned_(std::exchange(o.owned_, false)),
      created_(std::exchange(o.created_, false)),
      regular_(o.regular_),
      failed_(o.failed_),
      shares_standard_output_(o.shares_standard_output_),
      replace_(std::exchange(o.replace_, false)),
      may_block_(o.may_block_),
      path_(std::move(o.path_)),
      what_(std::move(o.what_)),
      buffer_(std::move(o.buffer_)),
      committed_(o.committed_) {}

OutputFile::~OutputFile() {
  if (fd_ < 0) return;
  try {
    if (!failed_) flush();
  } catch (const OutputError&) {  // unreported by design: close() is the checked way out
  } catch (const cli::WaitAbandoned&) {  // (stopping, and the reader takes nothing)
  }
  if (owned_) ::close(fd_);
}

std::string OutputFile::describe() const {
  if (is_standard_output()) return fmt::format("the {} (standard output)", what_);
  return path_.empty() ? fmt::format("the {}", what_) : fmt::format("the {} {}", what_, path_);
}

void OutputFile::fail(int error) {
  failed_ = true;
  buffer_.clear();
  // Whole records only: drop what the failed write left half done.
  if (regular_) (void)::ftruncate(fd_, static_cast<off_t>(committed_));
  throw OutputError(fmt::format("cannot write {}: {}", describe(), reason(error)));
}

void OutputFile::flush() {
  if (failed_) throw OutputError(fmt::format("cannot write {}: an earlier write failed", describe()));
  if (buffer_.empty()) return;
  if (path_ == "-") std::fflush(stdout);  // what stdio holds goes first
  if (replace_) {
    if (::ftruncate(fd_, 0) != 0) fail(errno);
    replace_ = false;
  }
  if (may_block_) {
    write_out(buffer_.data(), buffer_.size());
    return;
  }
  const char* p = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) fail(ENOSPC);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  committed_ += buffer_.size();
  buffer_.clear();
}

// Pieces of at most a pipe's atomic write that end at a line's end where
// they can, each once the descriptor has room (a pipe with room takes such a
// piece whole, without waiting). A stop while it has none leaves whole lines
// out and the rest in the buffer.
void OutputFile::write_out(const char* data, std::size_t size) {
  constexpr std::size_t kPiece = PIPE_BUF;
  std::size_t done = 0;
  while (done < size) {
    if (cli::wait_for(fd_, POLLOUT, -1) == cli::Ready::stopping) {
      buffer_.erase(0, done);
      committed_ += done;
      throw cli::WaitAbandoned(fmt::format("gave up writing {}: its reader takes nothing", describe()));
    }
    std::size_t piece = std::min(kPiece, size - done);
    if (piece < size - done) {
      const std::string_view window(data + done, piece);
      if (const auto end = window.rfind('\n'); end != std::string_view::npos) piece = end + 1;
    }
    const ssize_t n = ::write(fd_, data + done, piece);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      fail(errno);
    }
    if (n == 0) fail(ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  committed_ += size;
  buffer_.clear();
}

void OutputFile::close() {
  if (fd_ < 0) return;
  flush();
  const int fd = std::exchange(fd_, -1);
  if (owned_ && ::close(fd) != 0) {
    failed_ = true;
    throw OutputError(fmt::format("cannot write {}: {}", describe(), reason(errno)));
  }
}

void OutputFile::discard() {
  buffer_.clear();
  failed_ = true;  // nothing more goes out
  if (fd_ >= 0 && owned_) ::close(fd_);
  fd_ = -1;
  const bool untouched = replace_ || !regular_;  // an existing file not yet written, or not a file at all
  if (owned_ && !is_standard_output() && (created_ || !untouched)) ::unlink(path_.c_str());
}

std::vector<OutputFile> open_outputs(const OutputRequests& requests) {
  std::vector<OutputFile> files;
  const auto undo = [&] {
    for (OutputFile& f : files) {
      if (f.created_) ::unlink(f.path_.c_str());
      if (f.owned_) ::close(f.fd_);
      f.fd_ = -1;
    }
  };
  const auto named = [](const OutputRequest& r) { return r.option.empty() ? r.what : r.option; };
  // Two names of one file (or pipe, or terminal) would interleave two formats in it.
  std::set<std::pair<dev_t, ino_t>> seen;
  const auto standard_output_is = identity(STDOUT_FILENO);
  const OutputRequest* standard_output = nullptr;
  for (const OutputRequest& r : requests.list) {
    std::string problem;
    if (r.path.empty()) {
      problem = fmt::format("{}: an empty path names no file", named(r));
    } else if (r.path == "-") {
      if (standard_output != nullptr)
        problem = fmt::format("{} and {} both name standard output", named(*standard_output), named(r));
      standard_output = &r;
      if (problem.empty()) {
        files.push_back(OutputFile(OutputFile::Opened{}, STDOUT_FILENO, false, "-", r.what));
        files.back().shares_standard_output_ = true;
        if (standard_output_is && !seen.insert(*standard_output_is).second)
          problem = fmt::format("{}: standard output is already an output of this run", named(r));
      }
    } else {
      // Created here, or opened without truncating until every output is known to open.
      bool created = true;
      int fd = ::open(r.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) {
        created = false;
        try {
          fd = is_fifo(r.path) ? open_fifo(r.path) : ::open(r.path.c_str(), O_WRONLY | O_CLOEXEC);
        } catch (const cli::WaitAbandoned&) {
          undo();
          throw;
        }
      }
      if (fd < 0) {
        problem = fmt::format("cannot write the {} {}: {}", r.what, r.path, reason(errno));
      } else {
        files.push_back(OutputFile(OutputFile::Opened{}, fd, true, r.path, r.what));
        files.back().created_ = created;
        files.back().replace_ = !created && files.back().regular_;
        const auto is = identity(fd);
        files.back().shares_standard_output_ = is && is == standard_output_is;
        if (is && !seen.insert(*is).second)
          problem = fmt::format("{}: {} is already an output of this run", named(r), r.path);
      }
    }
    // A write of nothing is refused by a device that takes no writes (/dev/full).
    if (problem.empty() && ::write(files.back().fd_, "", 0) < 0)
      problem = fmt::format("cannot write {}: {}", files.back().describe(), reason(errno));
    if (!problem.empty()) {
      undo();
      throw OutputError(problem);
    }
  }
  return files;
}

void check_standard_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    throw OutputError(fmt::format("cannot write standard output: {}", reason(errno != 0 ? errno : EIO)));
}

}  // namespace outputs
