#include "trace/reference_signal.h"

#include <fmt/format.h>

#include <cstdlib>

#include "trace/reference.h"
#include "trace/tick_wave.h"

namespace trace {

namespace {
long double value(const Decimal& d) {
  return static_cast<long double>(d.numerator) / static_cast<long double>(d.denominator);
}

Decimal fraction(const std::string& text, const char* option, const char* what) {
  const auto d = parse_decimal(text);
  if (!d || d->numerator > d->denominator)
    throw InputError(fmt::format("{} {}: expected {} from 0 to 1 (a plain decimal)", option, text, what));
  return *d;
}

SteppedSquareWave wave_of(const ReferenceSignal& signal) {
  std::vector<SteppedSquareWave::Step> steps;
  for (const ProfilePoint& p : signal.profile) steps.push_back({value(p.at), value(p.hertz), p.ramp});
  return SteppedSquareWave(std::move(steps), value(signal.duty), value(signal.phase));
}
}  // namespace

ReferenceSignal parse_reference(const ReferenceText& text) {
  ReferenceSignal signal;
  if (text.hz.empty() == text.steps.empty()) throw InputError("give the reference as one of --ref-hz and --ref-steps");
  if (!text.hz.empty()) {
    const auto f = parse_decimal(text.hz);
    if (!f || f->value() > static_cast<double>(kMaxReferenceHz))
      throw InputError(fmt::format("--ref-hz {}: expected a plain decimal from 0 to 84000000", text.hz));
    signal.profile.push_back({Decimal{0, 1}, *f, false});
  } else {
    signal.profile = parse_profile(text.steps);
  }
  signal.duty = fraction(text.duty, "--duty", "a fraction of the period");
  signal.phase = fraction(text.phase, "--ref-phase", "a fraction of a cycle");
  if (!text.jitter.empty()) {
    const auto j = parse_decimal(text.jitter);
    if (!j || j->value() > 1)
      throw InputError(fmt::format("--jitter {}: expected a standard deviation in seconds from 0 to 1 (a plain decimal)",
                                   text.jitter));
    signal.jitter = *j;
  }
  if (!text.flip.empty()) signal.flip = fraction(text.flip, "--flip", "a probability per tick").value();
  signal.seed = text.seed;
  return signal;
}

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

}  // namespace trace
