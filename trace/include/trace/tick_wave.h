// The reference on the sim's tick grid, in exact integers: tick n samples the
// wave at (n - 1) tick periods of 841 / 84 MHz. Steps at any decimal time keep
// the phase continuous exactly; a ramp's phase is exact to about 1e-16 cycles
// a tick. A plain square wave gives the same levels as SquareWave.
#pragma once

#include <cstdint>
#include <vector>

#include "trace/decimal.h"
#include "trace/flip_schedule.h"
#include "trace/profile.h"
#include "trace/tick_rate.h"

namespace trace {

class TickWave {
 public:
  // The phase unit: 1 / kCycle of a cycle. Times count in 1 / kTimeScale
  // seconds and frequencies in 1e-9 Hz, so a frequency times a time is a
  // whole number of phase units.
  using Wide = unsigned __int128;
  static constexpr Wide kTimeScale = Wide{kTimerClockHz} * 1'000'000'000u;  // time units a second
  static constexpr Wide kCycle = kTimeScale * 1'000'000'000u;             // phase units a cycle
  static constexpr Wide kTick = Wide{kTickClocks} * 1'000'000'000u;         // time units a tick

  // An empty profile holds the line low. Duty and phase are fractions 0 to 1.
  TickWave(std::vector<ProfilePoint> profile, Decimal duty, Decimal phase = Decimal{0, 1});

  // The level for the next tick, from tick 1.
  bool next() {
    const bool level = !held_low_ && phase_ < threshold_;
    advance();
    return level;
  }

  // After next() has returned tick n's level: the phase and whole cycles at tick n + 1.
  std::uint64_t cycles() const { return cycles_; }
  Wide phase_units() const { return phase_; }
  long double cycles_exact() const {
    return static_cast<long double>(cycles_) + static_cast<long double>(phase_) / static_cast<long double>(kCycle);
  }
  // The frequency at the start of the tick to come, in hertz.
  long double hertz_now() const;

 private:
  struct Segment {
    Wide start, end;              // time units; end of the last is "never"
    Wide rate_from, rate_to;      // frequency in 1e-9 Hz at start and end (equal for a step)
    bool ramp;
  };
  void advance() {
    const Wide next_time = time_ + kTick;
    if (next_time < segment_end_) [[likely]] {
      add(steady_whole_, steady_fraction_);
    } else {
      advance_across(next_time);
    }
    time_ = next_time;
  }
  void add(std::uint64_t whole, Wide fraction) {
    cycles_ += whole;
    phase_ += fraction;
    if (phase_ >= kCycle) {
      phase_ -= kCycle;
      ++cycles_;
    }
  }
  void advance_across(Wide next_time);
  void enter(std::size_t segment);
  Wide integral(const Segment& s, Wide from, Wide to) const;  // phase units over [from, to] in s

  std::vector<Segment> segments_;
  std::size_t segment_ = 0;
  Wide segment_end_ = 0;         // the steady increment holds for ticks ending before this
  std::uint64_t steady_whole_ = 0;
  Wide steady_fraction_ = 0;     // one tick's phase in the current steady segment
  Wide threshold_;               // high while phase_ < threshold_
  Wide time_ = 0, phase_ = 0;
  std::uint64_t cycles_ = 0;
  bool held_low_ = false;
};

// Inverts ticks of another per-tick source by a FlipSchedule (tick n is slot n - 1).
template <class Source>
class FlippedTicks {
 public:
  FlippedTicks(Source source, double probability, std::uint64_t seed) : source_(std::move(source)), flips_(probability, seed) {}
  bool next() {
    const bool level = source_.next();
    if (tick_++ != flips_.next()) [[likely]] return level;
    flips_.advance();
    return !level;
  }
  Source& source() { return source_; }

 private:
  Source source_;
  FlipSchedule flips_;
  std::uint64_t tick_ = 0;
};

}  // namespace trace
