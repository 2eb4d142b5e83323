// Pacing: simulated time follows wall time times a factor. At each slice the
// run asks when it may go on: at wall = wall0 + (sim - sim0) / factor, the
// anchor (sim0, wall0) being set when pacing starts, after a pause or a
// debugger's halt, and at a change of speed. A run that cannot keep up goes
// on at once (flat out); one that falls further behind than kSlack is
// anchored again where it is, so it never races to make up lost time.
// Pacing changes when the run goes on, never what it computes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace control {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSlack{100};

  // factor: simulated seconds per wall second; nothing: as fast as it goes.
  explicit Pacer(std::optional<double> factor = std::nullopt) : factor_(factor) {}

  void set_speed(std::optional<double> factor, double sim, Clock::time_point wall);
  std::optional<double> speed() const { return factor_; }
  // Starts again from here (after wall time in which board time stood still).
  void anchor(double sim, Clock::time_point wall);

  // When the run, at simulated time `sim` and wall time `wall`, may go on:
  // nothing to wait for when flat out or behind.
  std::optional<Clock::time_point> due(double sim, Clock::time_point wall);

  // The slices it was paced at, and those at which it had nothing to wait
  // for (it ran flat out up to them).
  std::uint64_t slices() const { return slices_; }
  std::uint64_t behind() const { return behind_; }

 private:
  std::optional<double> factor_;
  bool anchored_ = false;
  double sim0_ = 0;
  Clock::time_point wall0_{};
  std::uint64_t slices_ = 0, behind_ = 0;
};

}  // namespace control
