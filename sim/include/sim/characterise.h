// The loop's datasheet: which points tonelock-sim characterise runs, round
// by round, and the figures it draws from them.
//
// Every edge is found by search (sim/edge_search.h): the first round scans
// each grid and runs the fixed points (lock times, no signal, the duty map);
// later rounds bisect every change of verdict, and follow a locked loop out
// of the lock range to find the hold range. A grid point counts as locked
// only when every run that judges it locks: every reference phase at
// power-up, or every noise seed. --quick runs the same measurements (the
// same run lengths, windows and lock test) on coarser grids, fewer phases
// and fewer seeds: it differs from the full run only in resolution.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/edge_search.h"
#include "sim/measure.h"

namespace sim {

inline constexpr double kHalfTickHz = kTickRate / 2;  // 49,940.5 Hz: K at its clamp, 32768

struct PlannedPoint {
  std::string group;     // static, hold, no_signal, step, power_up, duty, map, jitter, flip
  PointPlan plan;
  std::string reference; // the tonelock-sim trace options that give its reference
  double hz = 0;         // the reference frequency (after the change, for a step; the target, for a hold)
  double from_hz = 0;    // for steps and holds: the frequency before the change
  double duty = 0.5;
  double phase = 0;      // the reference's phase at power-up or at the change, in cycles
  double jitter_us = 0;
  double flip = 0;
  std::uint64_t seed = 0;
  unsigned round = 0;    // the round that ran it, from 1
};

// What differs between the full run and --quick: resolution only.
struct Scale {
  bool quick = false;
  unsigned phases = 8;          // power-up phases 0, 1/phases, ...; the quick run's are some of the full run's
  unsigned seeds = 16;          // noise seeds 1..seeds
  long frequency_stride = 5;    // scan strides, in units of the grids below
  long duty_stride = 5;
  long noise_stride = 28;
  long noise_resolution = 1;
  unsigned map_hz = 37, map_duties = 40;
  static Scale of(bool quick);
};

// What every run shares, whatever its scale.
struct Method {
  static constexpr std::uint64_t kRunTicks = 1u << 19;     // a static, duty, map or noise point from power-up
  static constexpr std::uint64_t kWindowTicks = 1u << 17;  // judged: its last ticks
  static constexpr std::uint64_t kStepSettleTicks = 1u << 17, kStepRunTicks = 1u << 18;
  static constexpr double kHoldRate = 0.01;                // hold ramps: this share of the start frequency a second
  static constexpr long kFrequencyResolution = 2;          // grid units: 0.1 %
  static constexpr long kDutyResolution = 1;               // 0.005
  // Two units make at most 0.1 %.
  static Grid frequencies() { return Grid::logarithmic(150, kHalfTickHz, std::sqrt(1.001) - 1); }
  static Grid duties() { return Grid::linear(0.05, 0.95, 0.005); }
  static Grid jitter_us() { return Grid::logarithmic(0.2, 200, 0.025); }
  static Grid flips() { return Grid::logarithmic(1e-5, 0.3, 0.025); }
};

struct Range {
  double low = 0, high = 0;
};
// An end of a stretch found by search: the last value judged on its side,
// and the first judged beyond it (the true edge lies between); beyond < 0
// where the stretch runs to the end of its grid.
struct Edge {
  double at = 0, beyond = -1;
};
struct Span {
  double from = 0, to = 0;  // first and last judged value
  bool locks = false;
  std::int32_t k_low = 0, k_high = 0;  // for the sweep: K's range over the windows of its runs
};
struct LockTime {
  std::int64_t median = -1, min = -1, max = -1;  // ticks; -1 where a phase did not lock
  unsigned locked = 0, runs = 0;
};
struct Fraction {
  double duty, ratio;
};
struct NoiseLimit {
  double limit = 0;       // the largest level at which every seed (and every lower level judged) locked
  double first_fail = -1; // the lowest level judged at which a seed lost lock; -1: none on the grid
};
// How a locked loop moved out of the lock range lost lock at the first
// frequency that failed: how many of its runs slipped a cycle, and at which
// reference frequencies (on the ramp, or where it was then held).
struct HoldLoss {
  double hz = -1;  // the failing frequency; -1: none (held to the end)
  unsigned failed = 0, runs = 0;
  Range slipped;   // the reference frequencies at the first slip, over the runs that slipped
};
struct DutyWindow {
  Range window;
  Edge low, high;
  std::vector<Span> locked_outside;                // locking stretches apart from the window
  std::vector<std::vector<Fraction>> unlocked;     // each failing stretch's judged duties, in order
};
// How the run searched, for the text.
struct SearchFacts {
  Scale scale;
  long frequency_points = 0;  // judged in the sweep: scan and bisection
  unsigned rounds = 0;
};

struct Datasheet {
  SearchFacts search;
  Range lock_range, hold_range;
  Edge lock_low, lock_high, hold_low, hold_high;
  HoldLoss hold_low_loss, hold_high_loss;
  std::vector<Span> sweep;            // every stretch of the scanned span, in order
  std::vector<Span> islands;          // failing stretches between the lowest and the highest locking frequency
  std::vector<Span> locked_outside;   // locking stretches apart from the lock range
  double display_error_ppm = 0, display_error_min_ppm = 0, display_error_max_ppm = 0;
  // Over the sweep's locked points in the lock range:
  double static_error_ppm = 0, static_error_at_hz = 0;  // the largest |NCO error|, and where
  std::int32_t ripple_k_max = 0;                        // the widest K band, and where
  double ripple_at_hz = 0;
  std::map<std::string, LockTime> step_lock_times, power_up_lock_times;
  std::map<std::string, DutyWindow> duty_windows;
  std::map<std::string, NoiseLimit> jitter_limits_us, flip_limits;
  std::int32_t no_signal_k_low = 0, no_signal_k_high = 0;
  std::int32_t no_signal_display_low = 0, no_signal_display_high = 0;
  double no_signal_nco_hz_low = 0, no_signal_nco_hz_high = 0;
  std::vector<double> locked_outside_hz;  // judged frequencies outside the lock range that locked
};

// The run, round by round: next_round() gives the points to measure (the
// first round every scan and fixed point), record() takes their results in
// the same order; next_round() is empty once every search is done.
class Characterisation {
 public:
  explicit Characterisation(const Scale& scale);
  ~Characterisation();
  Characterisation(const Characterisation&) = delete;
  Characterisation& operator=(const Characterisation&) = delete;

  std::vector<PlannedPoint> next_round();
  void record(const std::vector<PointResult>& results);

  unsigned rounds() const;  // begun so far
  // Every point of the rounds recorded, and their results.
  const std::vector<PlannedPoint>& points() const;
  const std::vector<PointResult>& results() const;
  // The figures, once next_round() has come back empty.
  Datasheet datasheet() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
