// Commands posted from any thread (the page's server threads) for the run
// loop, which takes them at its tick boundaries. Posting never waits for the
// run loop; a run loop that waits (paused, or pacing) wakes at once for a
// command, for a stop signal (cli/stop_signals.h) or at its deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "control/commands.h"

namespace control {

class CommandQueue {
 public:
  using Clock = std::chrono::steady_clock;

  CommandQueue();
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Any thread.
  void post(Command command);

  // The run loop: cheap enough for every tick.
  bool pending() const { return pending_.load(std::memory_order_acquire); }
  // Everything posted so far, in the order it came.
  std::vector<Command> take();
  enum class Woken { command, deadline, stop };
  // Until a command is pending, a stop is asked for, or the deadline (none: no deadline).
  Woken wait(std::optional<Clock::time_point> deadline) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Command> commands_;
  std::atomic<bool> pending_{false};
  int wake_fd_ = -1;  // an eventfd, readable while commands are pending
};

}  // namespace control
