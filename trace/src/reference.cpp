#include "trace/reference.h"

#include <fmt/format.h>
#include <fmt/std.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "cli/input_error.h"
#include "cli/stop_signals.h"
#include "trace/tick_rate.h"

namespace trace {

RefBits::RefBits(const std::filesystem::path& file) : file_(file), block_(new char[kBlockBytes]) {
  // A FIFO is opened without waiting for its writer; the reads wait (until a stop).
  struct stat named {};
  const bool fifo = ::stat(file.c_str(), &named) == 0 && S_ISFIFO(named.st_mode);
  fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
  if (fd_ < 0) throw cli::InputError(fmt::format("cannot read reference file {}: {}", file, std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    throw cli::InputError(fmt::format("cannot read reference file {}: it is a directory", file));
  }
  regular_ = S_ISREG(st.st_mode);
}

RefBits::~RefBits() {
  if (fd_ >= 0) ::close(fd_);
}

RefBits::RefBits(RefBits&& o) noexcept
    : file_(std::move(o.file_)),
      fd_(std::exchange(o.fd_, -1)),
      regular_(o.regular_),
      block_(std::move(o.block_)),
      at_(o.at_),
      end_(o.end_),
      block_offset_(o.block_offset_),
      levels_(o.levels_) {}

bool RefBits::refill() {
  if (fd_ < 0) return false;
  block_offset_ += end_;
  at_ = end_ = 0;
  while (true) {
    // A stream may keep the ticks waiting for its writer: not past a stop.
    if (!regular_ && cli::wait_for(fd_, POLLIN, -1) == cli::Ready::stopping)
      throw cli::WaitAbandoned(fmt::format("gave up waiting for levels from {}", file_));
    const ssize_t n = ::read(fd_, block_.get(), kBlockBytes);
    if (n > 0) {
      end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) return false;
    if (errno != EINTR && errno != EAGAIN)
      throw cli::InputError(fmt::format("error reading reference file {}: {}", file_, std::strerror(errno)));
  }
}

void RefBits::bad_byte(char c) const {
  const auto shown = static_cast<unsigned char>(c);
  throw cli::InputError(fmt::format("{}: byte {} is {}, expected '0', '1' or whitespace", file_, block_offset_ + at_ - 1,
                               shown >= 0x20 && shown < 0x7F ? fmt::format("'{}'", c) : fmt::format("0x{:02X}", shown)));
}

std::optional<std::uint64_t> count_ref_bits(const std::filesystem::path& file, std::optional<std::uint64_t> enough) {
  RefBits bits(file);
  if (!bits.regular_file()) return std::nullopt;
  while ((!enough || bits.levels() < *enough) && bits.next()) {
  }
  return bits.levels();
}

// With F = a / b and D = c / d: frac((t - 1) * a * 841 / (84e6 * b)) < c / d
// <=> ((t - 1) * a * 841 mod (84e6 * b)) * d < c * 84e6 * b.
SquareWave::SquareWave(Decimal hertz, Decimal duty)
    : step_(static_cast<unsigned __int128>(hertz.numerator) * kTickClocks),
      modulus_(static_cast<unsigned __int128>(kTimerClockHz) * hertz.denominator),
      threshold_scale_(duty.denominator),
      threshold_(static_cast<unsigned __int128>(duty.numerator) * modulus_) {
  step_ %= modulus_;
}

bool SquareWave::next() {
  const bool high = phase_ * threshold_scale_ < threshold_;
  phase_ += step_;
  if (phase_ >= modulus_) phase_ -= modulus_;
  return high;
}

}  // namespace trace
