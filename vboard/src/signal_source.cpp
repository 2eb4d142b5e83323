#include "vboard/signal_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "trace/decimal.h"
#include "trace/reference.h"

namespace vboard {

SteppedSquareWave::SteppedSquareWave(std::vector<Step> steps, long double duty) : duty_(duty) {
  if (steps.empty() || steps.front().at > 0) steps.insert(steps.begin(), Step{0, 0});
  long double phase = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) phase += segments_.back().hertz * (steps[i].at - segments_.back().start);
    // Start each segment on a whole cycle's fraction as the wave stands there.
    segments_.push_back(Segment{steps[i].at, steps[i].hertz, phase});
  }
}

const SteppedSquareWave::Segment& SteppedSquareWave::segment_at(Seconds t) const {
  auto it = std::upper_bound(segments_.begin(), segments_.end(), t,
                             [](Seconds v, const Segment& s) { return v < s.start; });
  return it == segments_.begin() ? segments_.front() : *(it - 1);
}

namespace {
// Edge times computed from phases are rounded; a level "at" an edge means
// the level just after it, so phases are nudged forward by this much.
constexpr long double kPhaseSlack = 1e-9L;
}  // namespace

bool SteppedSquareWave::level_at(Seconds t) const {
  const Segment& s = segment_at(t);
  if (s.hertz <= 0) return false;
  const long double p = s.phase + s.hertz * (t - s.start) + kPhaseSlack;
  return p - std::floor(p) < duty_;
}

std::optional<Edge> SteppedSquareWave::next_edge(Seconds after) {
  const bool now = level_at(after);
  Seconds from = after;
  while (true) {
    const Segment& s = segment_at(from);
    const Segment* next = &s + 1 == segments_.data() + segments_.size() ? nullptr : &s + 1;
    if (s.hertz > 0 && duty_ > 0 && duty_ < 1) {
      const long double p = s.phase + s.hertz * (from - s.start) + kPhaseSlack;
      const long double whole = std::floor(p);
      // The next crossing of a fall (whole + duty) or a rise (whole + 1).
      const bool rise = p - whole >= duty_;
      const long double target = rise ? whole + 1 : whole + duty_;
      const Seconds t = s.start + (target - s.phase) / s.hertz;
      if (next == nullptr || t < next->start) return Edge{std::max(t, after), rise};
    }
    if (next == nullptr) return std::nullopt;
    if (level_at(next->start) != now) return Edge{next->start, !now};
    from = next->start;
  }
}

std::vector<SteppedSquareWave::Step> parse_steps(std::string_view text) {
  std::vector<SteppedSquareWave::Step> steps;
  const auto fail = [&] {
    return trace::InputError(fmt::format("--ref-steps {}: expected TIME:HERTZ pairs separated by commas, "
                                         "plain decimals, times ascending",
                                         text));
  };
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view item = text.substr(at, comma - at);
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) throw fail();
    const auto t = trace::parse_decimal(item.substr(0, colon));
    const auto f = trace::parse_decimal(item.substr(colon + 1));
    if (!t || !f || f->value() > 84e6) throw fail();
    const Seconds when = static_cast<Seconds>(t->numerator) / static_cast<Seconds>(t->denominator);
    if (!steps.empty() && when <= steps.back().at) throw fail();
    steps.push_back({when, static_cast<long double>(f->numerator) / static_cast<long double>(f->denominator)});
    at = comma + 1;
  }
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

}  // namespace vboard
