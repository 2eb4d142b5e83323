// Reference sources on continuous time, for the virtual board (which drives
// PE15 at each edge) and for the sim's jitter (sampled at its tick times): a
// square wave whose frequency steps and ramps, edge jitter, level flips.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "trace/flip_schedule.h"
#include "trace/tick_rate.h"

namespace trace {

using Seconds = long double;


struct Edge {
  Seconds at = 0;
  bool level = false;
};

class SignalSource {
 public:
  virtual ~SignalSource() = default;
  virtual bool initial_level() const = 0;
  // The first change of level strictly after `after`; none when the level holds for ever.
  virtual std::optional<Edge> next_edge(Seconds after) = 0;
};

// A square wave of duty D: high while the fractional part of its phase is
// below D. Its frequency is F_i from time T_i on, or moves linearly to F_i
// over the time before T_i for a ramp. Before T_1 (if above 0) and wherever
// the frequency is held at 0 the line is low. The phase (in cycles, `phase`
// at time 0) runs on across steps, so a step changes the period without a glitch.
// Times are long double: edges are always strictly ordered, and they
// alternate while frequency times time stays below kResolvable (a half
// period is then thousands of the time's last bits; at 84 MHz that is a
// run of 138 days); beyond, a half period may fall between two
// representable times and a level repeat.
class SteppedSquareWave final : public SignalSource {
 public:
  struct Step {
    Seconds at = 0;
    long double hertz = 0;
    bool ramp = false;  // reach `hertz` at `at` linearly from the previous step
  };
  // steps in ascending time; duty and phase in [0, 1].
  static constexpr long double kResolvable = 1e15L;  // hertz times seconds

  SteppedSquareWave(std::vector<Step> steps, long double duty, long double phase = 0);

  bool initial_level() const override { return level_at(0); }
  std::optional<Edge> next_edge(Seconds after) override;
  bool level_at(Seconds t) const;
  long double phase_at(Seconds t) const;  // cycles since time 0, plus the starting phase
  long double hertz_at(Seconds t) const;  // 0 where the line is held low

 private:
  struct Segment {
    Seconds start;
    long double hertz;  // at start
    long double rate;   // hertz per second (0 for a step)
    long double phase;  // cycles at start
    bool held_low;      // the frequency stays 0
  };
  const Segment& segment_at(Seconds t) const;
  static long double phase_in(const Segment& s, Seconds t);
  // The time in s at which s's phase reaches `target`, from s.start on.
  static Seconds time_of(const Segment& s, long double target);
  std::vector<Segment> segments_;
  long double duty_;
};

// The board's form of a profile: "T1:F1,T2:~F2,..." (see parse_profile).
// Throws cli::InputError.
std::vector<SteppedSquareWave::Step> parse_steps(std::string_view text);

// Moves every edge of another source by a normally distributed amount
// (standard deviation sigma, cut at three). Edges keep their order: an edge
// that would cross the one before it is moved to that edge's time instead, so
// the pulse between them shrinks to nothing and the level does not change.
class JitteredSource final : public SignalSource {
 public:
  JitteredSource(std::unique_ptr<SignalSource> inner, Seconds sigma, std::uint64_t seed);
  bool initial_level() const override { return inner_->initial_level(); }
  std::optional<Edge> next_edge(Seconds after) override;

 private:
  std::unique_ptr<SignalSource> inner_;
  std::normal_distribution<long double> noise_;
  std::mt19937_64 random_;
  Seconds sigma_, ideal_ = 0, last_ = 0;
};

// Inverts another source over whole slots of one tick period each, every
// slot independently with probability p (FlipSchedule): any sampling at the
// tick rate sees each of its samples inverted with probability p. With p = 1
// it is the other source inverted, edge for edge. (Close to 1 on a line that
// has no edges, finding the next edge takes time in proportion to the slots
// until the next one left as it is.)
class FlippedSource final : public SignalSource {
 public:
  FlippedSource(std::unique_ptr<SignalSource> inner, double probability, std::uint64_t seed,
                Seconds slot = kTickSeconds);
  bool initial_level() const override { return initial_; }
  std::optional<Edge> next_edge(Seconds after) override;

 private:
  std::unique_ptr<SignalSource> inner_;
  FlipSchedule flips_;
  Seconds slot_;
  std::optional<Edge> inner_next_;
  bool inner_level_, in_flip_, out_, initial_;
  bool every_slot_;              // p = 1
  std::uint64_t flip_slot_ = 0;  // the slot being inverted while in_flip_
};

// Another source on a clock of its own that starts at `start`: the inner
// source's time 0 is `start` here. A reference that takes over during a run
// is made from time 0 and shifted to the moment it takes over, so that its
// steps count from then and it begins as it would at time 0.
class ShiftedSource final : public SignalSource {
 public:
  ShiftedSource(std::unique_ptr<SignalSource> inner, Seconds start) : inner_(std::move(inner)), start_(start) {}
  bool initial_level() const override { return inner_->initial_level(); }
  std::optional<Edge> next_edge(Seconds after) override;

 private:
  std::unique_ptr<SignalSource> inner_;
  Seconds start_;
};

// Samples a source at the sim's tick times: tick n at (n - 1) tick periods,
// the level after every edge at or before that time (as the board drives it).
class SampledSource {
 public:
  explicit SampledSource(std::unique_ptr<SignalSource> source);
  bool next();

 private:
  std::unique_ptr<SignalSource> source_;
  std::optional<Edge> next_edge_;
  bool level_;
  std::uint64_t tick_ = 0;
};

}  // namespace trace
