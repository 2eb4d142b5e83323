#include "control/command_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "cli/stop_signals.h"

namespace control {

CommandQueue::CommandQueue() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

CommandQueue::~CommandQueue() { ::close(wake_fd_); }

void CommandQueue::post(Command command) {
  const std::lock_guard lock(mutex_);  // with take(): the descriptor is readable exactly while pending
  commands_.push_back(std::move(command));
  pending_.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);  // a full counter is readable already
}

std::vector<Command> CommandQueue::take() {
  std::vector<Command> taken;
  const std::lock_guard lock(mutex_);
  taken.swap(commands_);
  pending_.store(false, std::memory_order_release);
  std::uint64_t count = 0;
  (void)!::read(wake_fd_, &count, sizeof count);  // not readable again until the next post
  return taken;
}

CommandQueue::Woken CommandQueue::wait(std::optional<Clock::time_point> deadline) const {
  while (true) {
    if (pending()) return Woken::command;
    if (cli::stop_requested()) return Woken::stop;
    timespec timeout{};
    if (deadline) {
      const auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) return Woken::deadline;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {cli::stop_descriptor(), POLLIN, 0}};
    const int n = ::ppoll(fds, 2, deadline ? &timeout : nullptr, nullptr);
    if (n < 0 && errno != EINTR) return Woken::stop;  // nothing to wait on: act as if stopping
  }
}

}  // namespace control
