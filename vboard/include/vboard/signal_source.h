// Sources for the reference input on PE15 that run on simulated time: a
// square wave whose frequency steps at given times, optionally with edge
// jitter. (Per-tick level files are applied by the board at each tick.)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

namespace vboard {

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

// A square wave of duty D whose frequency is F_i from time T_i on (T_1 may be
// above 0: the line is low before it; F = 0 holds it low). The phase runs on
// across steps, so a step changes the period without a glitch.
class SteppedSquareWave final : public SignalSource {
 public:
  struct Step {
    Seconds at = 0;
    long double hertz = 0;
  };
  // steps in ascending time; duty in [0, 1].
  SteppedSquareWave(std::vector<Step> steps, long double duty);

  bool initial_level() const override { return level_at(0); }
  std::optional<Edge> next_edge(Seconds after) override;
  bool level_at(Seconds t) const;

 private:
  struct Segment {
    Seconds start;
    long double hertz;
    long double phase;  // cycles completed at start
  };
  const Segment& segment_at(Seconds t) const;
  std::vector<Segment> segments_;
  long double duty_;
};

// Parses "T1:F1,T2:F2,...", times in seconds and frequencies in hertz, times
// strictly ascending. Throws trace::InputError.
std::vector<SteppedSquareWave::Step> parse_steps(std::string_view text);

// Moves every edge of another source by a normally distributed amount
// (standard deviation sigma, cut at three), never before the previous edge.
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

}  // namespace vboard
