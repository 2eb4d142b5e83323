// The loop's datasheet: which points tonelock-sim characterise runs, and the
// figures it draws from their results.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/measure.h"

namespace sim {

struct PlannedPoint {
  std::string group;     // static, edge, no_signal, hold, step, power_up, duty, map, jitter, flip
  PointPlan plan;
  std::string reference; // the tonelock-sim trace options that give its reference
  double hz = 0;         // the reference frequency (after the change, for a step)
  double from_hz = 0;    // for steps and ramps: the frequency before the change
  double duty = 0.5;
  double phase = 0;      // the reference's phase at the change, in cycles
  double jitter_us = 0;
  double flip = 0;
  std::uint64_t seed = 0;
};

struct Scale {
  bool quick = false;
  unsigned static_points, edge_points, phases, duty_steps, map_hz, map_duties, noise_levels, seeds;
  std::uint64_t run_ticks, window, step_settle, step_run, ramp_up_ticks, ramp_down_ticks;
  static Scale of(bool quick);
};

// The first round; the second refines the lock range's edges from the first's results.
std::vector<PlannedPoint> plan_first(const Scale& scale);
std::vector<PlannedPoint> plan_edges(const Scale& scale, const std::vector<PlannedPoint>& first,
                                     const std::vector<PointResult>& results);

struct Range {
  double low = 0, high = 0;
};
struct LockTime {
  std::int64_t median = -1, min = -1, max = -1;  // ticks; -1 where a phase did not lock
  unsigned locked = 0, runs = 0;
};
struct Fraction {
  double duty, ratio;
};
struct NoiseLimit {
  double limit = 0;       // the largest level at which every seed (and every lower level) locked
  double first_fail = -1; // the lowest level at which a seed lost lock; -1: none in the grid
};

struct Datasheet {
  Range lock_range, hold_range;
  bool hold_low_to_end = false, hold_high_to_end = false;  // held to the ramp's end
  double display_error_ppm = 0, display_error_min_ppm = 0, display_error_max_ppm = 0;
  double static_error_ppm = 0;   // the largest |NCO error| over the locked static points
  std::int32_t ripple_k_max = 0; // the widest K band over the locked static points
  std::map<std::string, LockTime> step_lock_times, power_up_lock_times;
  std::map<std::string, Range> duty_windows;
  std::map<std::string, std::vector<Fraction>> fractional_locks;
  std::map<std::string, NoiseLimit> jitter_limits_us, flip_limits;
  std::int32_t no_signal_k_low = 0, no_signal_k_high = 0;
  std::int32_t no_signal_display_low = 0, no_signal_display_high = 0;
  double no_signal_nco_hz_low = 0, no_signal_nco_hz_high = 0;
  std::vector<double> unlocked_inside;  // swept frequencies inside the lock range that did not lock
  std::vector<double> locked_outside;   // swept frequencies outside it that did
};

Datasheet summarise(const Scale& scale, const std::vector<PlannedPoint>& points, const std::vector<PointResult>& results);

}  // namespace sim
