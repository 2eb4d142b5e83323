#include "trace/signal_source.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "trace/profile.h"

namespace trace {

namespace {
// Edge times computed from phases are rounded; a level "at" an edge means
// the level just after it, so phases are nudged forward by this much.
constexpr long double kPhaseSlack = 1e-9L;
constexpr Seconds kForever = std::numeric_limits<Seconds>::infinity();

long double value(const Decimal& d) {
  return static_cast<long double>(d.numerator) / static_cast<long double>(d.denominator);
}
}  // namespace

SteppedSquareWave::SteppedSquareWave(std::vector<Step> steps, long double duty, long double phase) : duty_(duty) {
  if (steps.empty() || steps.front().at > 0) steps.insert(steps.begin(), Step{0, 0, false});
  steps.front().ramp = false;
  long double cycles = phase;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) cycles = phase_in(segments_.back(), steps[i].at);
    const bool ramp_next = i + 1 < steps.size() && steps[i + 1].ramp;
    const long double rate =
        ramp_next ? (steps[i + 1].hertz - steps[i].hertz) / (steps[i + 1].at - steps[i].at) : 0.0L;
    segments_.push_back(Segment{steps[i].at, steps[i].hertz, rate, cycles, steps[i].hertz <= 0 && !ramp_next});
  }
}

const SteppedSquareWave::Segment& SteppedSquareWave::segment_at(Seconds t) const {
  auto it = std::upper_bound(segments_.begin(), segments_.end(), t,
                             [](Seconds v, const Segment& s) { return v < s.start; });
  return it == segments_.begin() ? segments_.front() : *(it - 1);
}

long double SteppedSquareWave::phase_in(const Segment& s, Seconds t) {
  const Seconds d = t - s.start;
  return s.phase + s.hertz * d + 0.5L * s.rate * d * d;
}

Seconds SteppedSquareWave::time_of(const Segment& s, long double target) {
  const long double c = target - s.phase;  // cycles still to go, > 0
  Seconds t = kForever;
  if (s.rate == 0) {
    if (s.hertz > 0) t = s.start + c / s.hertz;
  } else {
    // rate/2 d^2 + hertz d - c = 0, in the form that keeps its precision.
    const long double disc = s.hertz * s.hertz + 2 * s.rate * c;
    if (disc < 0) return kForever;  // a ramp down that stops short of the target
    const long double root = s.hertz + std::sqrt(disc);
    if (root > 0) t = s.start + 2 * c / root;
  }
  // Far from time 0 the rounding of t outgrows the phase's slack: the time
  // found must show the target reached, or the same edge comes again.
  for (int i = 0; i < 64 && t != kForever && phase_in(s, t) + kPhaseSlack < target; ++i) t = std::nextafter(t, kForever);
  return t;
}

long double SteppedSquareWave::phase_at(Seconds t) const { return phase_in(segment_at(t), t); }

long double SteppedSquareWave::hertz_at(Seconds t) const {
  const Segment& s = segment_at(t);
  return s.held_low ? 0.0L : s.hertz + s.rate * (t - s.start);
}

bool SteppedSquareWave::level_at(Seconds t) const {
  const Segment& s = segment_at(t);
  if (s.held_low) return false;
  const long double p = phase_in(s, t) + kPhaseSlack;
  return p - std::floor(p) < duty_;
}

std::optional<Edge> SteppedSquareWave::next_edge(Seconds after) {
  const bool now = level_at(after);
  Seconds from = after;
  while (true) {
    const Segment& s = segment_at(from);
    const Segment* next = &s + 1 == segments_.data() + segments_.size() ? nullptr : &s + 1;
    if (!s.held_low && duty_ > 0 && duty_ < 1) {
      const long double p = phase_in(s, from) + kPhaseSlack;
      const long double whole = std::floor(p);
      // The next crossing of a fall (whole + duty) or a rise (whole + 1).
      const bool rise = p - whole >= duty_;
      const Seconds t = time_of(s, rise ? whole + 1 : whole + duty_);
      if (next == nullptr || t < next->start) {
        if (t == kForever) return std::nullopt;
        return Edge{std::max(t, after), rise};
      }
    }
    if (next == nullptr) return std::nullopt;
    if (level_at(next->start) != now) return Edge{next->start, !now};
    from = next->start;
  }
}

std::vector<SteppedSquareWave::Step> parse_steps(std::string_view text) {
  std::vector<SteppedSquareWave::Step> steps;
  for (const ProfilePoint& p : parse_profile(text)) steps.push_back({value(p.at), value(p.hertz), p.ramp});
  return steps;
}

JitteredSource::JitteredSource(std::unique_ptr<SignalSource> inner, Seconds sigma, std::uint64_t seed)
    : inner_(std::move(inner)), noise_(0.0L, 1.0L), random_(seed), sigma_(sigma) {}

std::optional<Edge> JitteredSource::next_edge(Seconds) {
  auto edge = inner_->next_edge(ideal_);
  if (!edge) return std::nullopt;
  ideal_ = edge->at;
  const long double n = std::clamp(noise_(random_), -3.0L, 3.0L);
  edge->at = std::max(edge->at + n * sigma_, last_);
  last_ = edge->at;
  return edge;
}

FlippedSource::FlippedSource(std::unique_ptr<SignalSource> inner, double probability, std::uint64_t seed, Seconds slot)
    : inner_(std::move(inner)), flips_(probability, seed), slot_(slot) {
  inner_level_ = inner_->initial_level();
  inner_next_ = inner_->next_edge(0);
  in_flip_ = flips_.next() == 0;
  out_ = initial_ = inner_level_ != in_flip_;
  every_slot_ = probability >= 1;
}

std::optional<Edge> FlippedSource::next_edge(Seconds) {
  if (every_slot_) {
    // Nothing between the other source's edges would ever change the level.
    if (!inner_next_) return std::nullopt;
    const Edge e{inner_next_->at, !inner_next_->level};
    inner_next_ = inner_->next_edge(inner_next_->at);
    return e;
  }
  while (true) {
    const Seconds inner_at = inner_next_ ? inner_next_->at : kForever;
    const std::uint64_t boundary_slot = in_flip_ ? flip_slot_ + 1 : flips_.next();
    const Seconds flip_at =
        boundary_slot == FlipSchedule::kNever ? kForever : static_cast<Seconds>(boundary_slot) * slot_;
    if (inner_at == kForever && flip_at == kForever) return std::nullopt;
    const Seconds at = std::min(inner_at, flip_at);
    if (inner_at <= flip_at) {
      inner_level_ = inner_next_->level;
      inner_next_ = inner_->next_edge(inner_at);
    }
    if (flip_at <= inner_at) {
      if (in_flip_) {
        flips_.advance();  // past flip_slot_
        in_flip_ = flips_.next() == boundary_slot;
      } else {
        in_flip_ = true;
      }
      if (in_flip_) flip_slot_ = boundary_slot;
    }
    if ((inner_level_ != in_flip_) != out_) {
      out_ = !out_;
      return Edge{at, out_};
    }
  }
}

std::optional<Edge> ShiftedSource::next_edge(Seconds after) {
  auto edge = inner_->next_edge(std::max(after - start_, Seconds{0}));
  if (edge) edge->at += start_;
  return edge;
}

SampledSource::SampledSource(std::unique_ptr<SignalSource> source) : source_(std::move(source)) {
  level_ = source_->initial_level();
  next_edge_ = source_->next_edge(0);
}

bool SampledSource::next() {
  const Seconds t = static_cast<Seconds>(tick_++) * kTickSeconds;
  while (next_edge_ && next_edge_->at <= t) {
    level_ = next_edge_->level;
    next_edge_ = source_->next_edge(next_edge_->at);
  }
  return level_;
}

}  // namespace trace
