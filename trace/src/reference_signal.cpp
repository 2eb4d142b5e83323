#include "trace/reference_signal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "trace/tick_wave.h"

namespace trace {

namespace {
constexpr double kClampK = 128;  // the loop's frequency word never goes below it

long double value(const Decimal& d) {
  return static_cast<long double>(d.numerator) / static_cast<long double>(d.denominator);
}

SteppedSquareWave wave_of(const ReferenceSignal& signal) {
  std::vector<SteppedSquareWave::Step> steps;
  for (const ProfilePoint& p : signal.profile) steps.push_back({value(p.at), value(p.hertz), p.ramp});
  return SteppedSquareWave(std::move(steps), value(signal.duty), value(signal.phase));
}
}  // namespace

SteppedSquareWave ideal_wave(const ReferenceSignal& signal) { return wave_of(signal); }

std::unique_ptr<SignalSource> make_signal_source(const ReferenceSignal& signal) {
  std::unique_ptr<SignalSource> source = std::make_unique<SteppedSquareWave>(wave_of(signal));
  if (signal.jitter.numerator != 0) source = std::make_unique<JitteredSource>(std::move(source), value(signal.jitter), signal.seed);
  if (signal.flip > 0) source = std::make_unique<FlippedSource>(std::move(source), signal.flip, signal.seed);
  return source;
}

std::function<bool()> make_tick_source(const ReferenceSignal& signal) {
  std::function<bool()> levels;
  if (signal.jitter.numerator == 0) {
    levels = [wave = TickWave(signal.profile, signal.duty, signal.phase)]() mutable { return wave.next(); };
  } else {
    auto jittered = std::make_shared<SampledSource>(std::make_unique<JitteredSource>(
        std::make_unique<SteppedSquareWave>(wave_of(signal)), value(signal.jitter), signal.seed));
    levels = [jittered] { return jittered->next(); };
  }
  if (signal.flip <= 0) return levels;
  struct Inner {
    std::function<bool()> f;
    bool next() { return f(); }
  };
  return [flipped = FlippedTicks<Inner>(Inner{std::move(levels)}, signal.flip, signal.seed)]() mutable {
    return flipped.next();
  };
}


std::vector<std::string> reference_warnings(const ReferenceSignal& signal, double tick_rate) {
  std::vector<std::string> warnings;
  const double half = tick_rate / 2, clamp = kClampK * tick_rate / 65536;
  double highest = 0, lowest = 0;
  bool any = false;
  for (const ProfilePoint& p : signal.profile) {
    const double hz = p.hertz.value();
    if (hz <= 0) continue;  // the line held low: no frequency to alias or clamp
    highest = any ? std::max(highest, hz) : hz;
    lowest = any ? std::min(lowest, hz) : hz;
    any = true;
  }
  if (!any) return warnings;
  if (highest > half) {
    const double alias = std::fabs(highest - std::round(highest / tick_rate) * tick_rate);
    warnings.push_back(fmt::format("the reference reaches {:.1f} Hz, above half the tick rate ({:.1f} Hz): the ticks "
                                   "sample it as its alias, {:.1f} Hz, and the loop follows that",
                                   highest, half, alias));
  }
  if (lowest < clamp)
    warnings.push_back(fmt::format("the reference goes down to {:.1f} Hz, below the loop's clamp ({:.1f} Hz, K = {:.0f}): "
                                   "K stays at the clamp and the loop does not follow it",
                                   lowest, clamp, kClampK));
  return warnings;
}

}  // namespace trace
