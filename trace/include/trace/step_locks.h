// The loop's answer to each change of its reference (each point of a
// --ref-steps profile, the first one being power-up, and each change made
// while the board runs, added as it comes): fed every sample tick
// with its time and the loop's K and dK, it tells for each change whether
// the loop locked before the next one, how long that took and the frequency
// it settled to, by the definitions of trace/lock.h. The judged window is
// the last quarter of the ticks up to the next change (or the end of the
// run), at most kMaxWindowTicks of them, from the sample of its first tick
// to the sample of its last (so a step just after it does not count in it).
// What it keeps is that window and a last-seen tick for each value of K, so
// its memory does not grow with the run.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "trace/lock.h"

namespace trace {

struct StepLock {
  double at = 0;            // the change's time, seconds
  double ref_hz = 0;        // the frequency it changes (or ramps) to
  std::uint64_t ticks = 0;  // ticks from the change to the next one or the end
  bool judged = false;      // enough ticks to judge (kMinimumTicks), and K and dK the loop's
  std::string not_judged;   // why not, when there were enough ticks
  WindowVerdict verdict;
  std::uint64_t lock_ticks = 0;  // from the change; meaningful when locked
  double tick_seconds = 0;       // the mean tick period over the stretch
  double nco_hz = 0;             // the NCO's mean frequency over the window
  double window_cycles = 0;      // the reference's cycles over the window
  KBand band;                    // K over the window
  double lock_seconds() const { return static_cast<double>(lock_ticks) * tick_seconds; }
};

class StepLocks {
 public:
  static constexpr std::uint64_t kMinimumTicks = 16;
  // 1.3 s of ticks: a quarter of any stretch up to 5.2 s, and 50 ppm seen from 6 Hz up.
  static constexpr std::size_t kMaxWindowTicks = std::size_t{1} << 17;
  struct Change {
    double at;      // seconds, ascending
    double hertz;   // the frequency from there on (or at the ramp's end)
    // Not empty: no wave to judge against from here on (a line held), said so in the answer.
    std::string not_judged{};
  };
  // ref_cycles(t): the ideal reference's cycles from time 0 to t (only
  // differences within one change's stretch are used).
  StepLocks(std::vector<Change> changes, std::function<long double(double)> ref_cycles);

  // A change that comes during the run, at or after the last one and before
  // the ticks that follow it.
  void add(Change change);
  // One sample tick: its time (the reference is sampled then) and the loop state after it.
  void tick(double at, std::int32_t k, std::int32_t dk);
  // The answer for the stretch being filled as if it ended now (none before
  // the first change's first tick); its window's length bounds its cost.
  std::optional<StepLock> current() const;
  // The answers, one a change that any tick followed.
  std::vector<StepLock> finish();

 private:
  StepLock answer() const;
  void close_stretch();

  std::vector<Change> changes_;
  std::function<long double(double)> ref_cycles_;
  std::size_t current_ = 0;  // index into changes_ of the stretch being filled (+1: none yet)
  bool open_ = false;
  // The stretch being filled: its ticks, the times of its first and last,
  // the last quarter of them (the window as it would be if it ended now),
  // the last tick each value of K was seen at, and the first tick whose K
  // or dK cannot be the loop's.
  struct Tick {
    double at;
    std::int64_t advance;  // K + 256 dK
    std::uint16_t k;
  };
  std::uint64_t ticks_ = 0;
  double first_at_ = 0, last_at_ = 0;
  std::deque<Tick> window_;
  std::vector<std::uint64_t> last_seen_;
  std::string implausible_;
  std::vector<StepLock> done_;
};

}  // namespace trace
