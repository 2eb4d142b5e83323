// What readers on other threads (the page's server) see of a run: an
// immutable picture the run loop publishes at a bounded rate, swapped in
// whole, so a reader never holds the run loop up and never sees half of one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace control {

// One sample tick as the page's traces draw it.
struct TickSample {
  double at = 0;  // simulated seconds
  std::uint64_t tick = 0;
  bool ref = false, pe10 = false;
  std::uint32_t dac1 = 0, dac2 = 0;
  std::int32_t k = 0;
};

struct Snapshot {
  double time_s = 0;  // simulated
  std::uint64_t ticks = 0;
  double speed = 0;                   // simulated seconds per wall second lately (0 while board time stands still)
  std::optional<double> asked_speed;  // the pacing's factor; nothing: flat out
  std::array<std::string, 2> lcd;
  std::optional<long> shown_hz;
  std::optional<std::int32_t> k;
  std::optional<double> ref_hz;  // the reference's frequency now; nothing while PE15 is held
  std::optional<bool> locked;    // over the change in hand so far (trace/lock.h), once it can be judged
  bool paused = false;
  bool halted = false;           // a debugger holds the core
  std::size_t changes = 0;       // of the reference so far, the command line's included
  std::vector<TickSample> recent;  // the ticks since the last snapshot, at most kRecent of the latest
  static constexpr std::size_t kRecent = 8192;
};

// The latest snapshot, for any thread.
class SnapshotBox {
 public:
  void publish(std::shared_ptr<const Snapshot> s) {
    const std::lock_guard lock(mutex_);
    latest_ = std::move(s);
  }
  std::shared_ptr<const Snapshot> latest() const {
    const std::lock_guard lock(mutex_);
    return latest_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Snapshot> latest_;
};

}  // namespace control
