// One point of the loop's datasheet: the firmware's loop from power-up
// against a reference, and what it did, judged over the last ticks of the
// run. Lock and lock time are as trace/lock.h defines them for both tools.
#pragma once

#include <cstdint>
#include <functional>

#include "trace/lock.h"
#include "trace/reference_signal.h"
#include "trace/tick_rate.h"

namespace sim {

using trace::kTickRate;  // 99,881.09 ticks a second on the chip
inline constexpr double kLockPpm = trace::kLockPpm;

struct PointPlan {
  trace::ReferenceSignal reference;
  std::uint64_t ticks = 0;         // run length from power-up
  std::uint64_t window = 0;        // judged: the last `window` ticks
  std::uint64_t change_tick = 0;   // ticks before the change that lock time counts from (0: power-up)
  bool watch_slip = false;         // find where the phase first slips a cycle after the change
};

struct PointResult {
  bool locked = false;
  double ref_hz = 0;         // the reference's mean frequency over the window
  double nco_hz = 0;         // the NCO's mean frequency over the window
  double ratio = 0;          // NCO cycles / reference cycles
  double error_ppm = 0;      // (nco_hz - ref_hz) / ref_hz
  double k_mean = 0;
  std::int32_t k_min = 0, k_max = 0;
  std::int32_t display_min = 0, display_max = 0;  // what the LCD shows for k_min and k_max
  double phase_offset = 0;   // mean ticks from a reference rise to the NCO's (positive: the NCO lags)
  double phase_spread = 0;   // max - min of those offsets
  std::int64_t lock_ticks = -1;   // ticks after the change until K stays in the final band widened by one; -1: no lock
  double slip_hz = -1;       // the reference frequency at the first slip of a cycle; -1: none

  bool operator==(const PointResult&) const = default;
};

// Reads the display the firmware writes for a frequency word.
inline std::int32_t display_reading(std::int32_t k) { return static_cast<std::int32_t>(std::int64_t{k} * 100000 / 65536); }

// Thrown by measure() when its stop check turns true partway through a point.
struct PointStopped {};

// stop, when given, is asked every 65536 ticks; true ends the point with PointStopped.
PointResult measure(const PointPlan& point, const std::function<bool()>& stop = {});

}  // namespace sim
