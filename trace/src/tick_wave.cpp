#include "trace/tick_wave.h"


namespace trace {

namespace {
using Wide = TickWave::Wide;
constexpr Wide kNever = ~Wide{0};
constexpr std::uint64_t kNano = 1'000'000'000u;

// A decimal (denominator a power of ten of at most 1e9) in units of 1e-9.
Wide nanos(const Decimal& d) { return Wide{d.numerator} * (kNano / d.denominator); }
}  // namespace

TickWave::TickWave(std::vector<ProfilePoint> profile, Decimal duty, Decimal phase) {
  // Before the first point (or with none) the line is held low at 0 Hz.
  if (profile.empty() || profile.front().at.numerator != 0) profile.insert(profile.begin(), ProfilePoint{{0, 1}, {0, 1}, false});
  for (std::size_t i = 0; i < profile.size(); ++i) {
    const bool ramp_next = i + 1 < profile.size() && profile[i + 1].ramp;
    Segment s;
    s.start = nanos(profile[i].at) * (kTimeScale / kNano);
    s.end = i + 1 < profile.size() ? nanos(profile[i + 1].at) * (kTimeScale / kNano) : kNever;
    s.rate_from = nanos(profile[i].hertz);
    s.rate_to = ramp_next ? nanos(profile[i + 1].hertz) : s.rate_from;
    s.ramp = ramp_next && s.rate_to != s.rate_from;
    segments_.push_back(s);
  }
  // p / kCycle < c / d  <=>  p < ceil(c * kCycle / d).
  const Wide scaled = Wide{duty.numerator} * kCycle;
  threshold_ = (scaled + duty.denominator - 1) / duty.denominator;
  phase_ = nanos(phase) * (kCycle / kNano);
  if (phase_ >= kCycle) phase_ -= kCycle;
  enter(0);
}

Wide TickWave::integral(const Segment& s, Wide from, Wide to) const {
  if (!s.ramp) return s.rate_from * (to - from);
  // The frequency is linear in time: the integral is the mean of its ends
  // times the length, in long double (about 64 bits of the result exact).
  const long double span = static_cast<long double>(s.end - s.start);
  const long double lo = static_cast<long double>(s.rate_from), hi = static_cast<long double>(s.rate_to);
  const auto at = [&](Wide t) { return lo + (hi - lo) * (static_cast<long double>(t - s.start) / span); };
  const long double mean = 0.5L * (at(from) + at(to));
  // Never negative, so adding a half and truncating rounds to nearest.
  return static_cast<Wide>(mean * static_cast<long double>(to - from) + 0.5L);  // NOLINT(bugprone-incorrect-roundings)
}

void TickWave::enter(std::size_t segment) {
  segment_ = segment;
  const Segment& s = segments_[segment];
  held_low_ = !s.ramp && s.rate_from == 0;
  // A ramp has no steady increment: each of its ticks is integrated on its own.
  segment_end_ = s.ramp ? 0 : s.end;
  const Wide per_tick = s.rate_from * kTick;
  steady_whole_ = static_cast<std::uint64_t>(per_tick / kCycle);
  steady_fraction_ = per_tick % kCycle;
}

void TickWave::advance_across(Wide next_time) {
  Wide from = time_, total = 0;
  while (true) {  // the last segment never ends
    const Segment& s = segments_[segment_];
    if (next_time < s.end) {
      total += integral(s, from, next_time);
      break;
    }
    total += integral(s, from, s.end);
    from = s.end;
    enter(segment_ + 1);
  }
  add(static_cast<std::uint64_t>(total / kCycle), static_cast<Wide>(total % kCycle));
}

long double TickWave::hertz_now() const {
  const Segment& s = segments_[segment_];
  if (!s.ramp) return static_cast<long double>(s.rate_from) / kNano;
  const long double f = static_cast<long double>(time_ - s.start) / static_cast<long double>(s.end - s.start);
  return (static_cast<long double>(s.rate_from) + f * (static_cast<long double>(s.rate_to) - static_cast<long double>(s.rate_from))) / kNano;
}

}  // namespace trace
