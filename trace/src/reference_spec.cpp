#include "trace/reference_spec.h"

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

SteppedSquareWave wave_of(const ReferenceSpec& spec) {
  std::vector<SteppedSquareWave::Step> steps;
  for (const ProfilePoint& p : spec.profile) steps.push_back({value(p.at), value(p.hertz), p.ramp});
  return SteppedSquareWave(std::move(steps), value(spec.duty), value(spec.phase));
}
}  // namespace

ReferenceSpec parse_reference(const ReferenceText& text) {
  ReferenceSpec spec;
  if (text.hz.empty() == text.steps.empty()) throw InputError("give the reference as one of --ref-hz and --ref-steps");
  if (!text.hz.empty()) {
    const auto f = parse_decimal(text.hz);
    if (!f || f->value() > static_cast<double>(kMaxReferenceHz))
      throw InputError(fmt::format("--ref-hz {}: expected a plain decimal from 0 to 84000000", text.hz));
    spec.profile.push_back({Decimal{0, 1}, *f, false});
  } else {
    spec.profile = parse_profile(text.steps);
  }
  spec.duty = fraction(text.duty, "--duty", "a fraction of the period");
  spec.phase = fraction(text.phase, "--ref-phase", "a fraction of a cycle");
  if (!text.jitter.empty()) {
    const auto j = parse_decimal(text.jitter);
    if (!j || j->value() > 1)
      throw InputError(fmt::format("--jitter {}: expected a standard deviation in seconds from 0 to 1 (a plain decimal)",
                                   text.jitter));
    spec.jitter = *j;
  }
  if (!text.flip.empty()) spec.flip = fraction(text.flip, "--flip", "a probability per tick").value();
  spec.seed = text.seed;
  return spec;
}

std::unique_ptr<SignalSource> make_signal_source(const ReferenceSpec& spec) {
  std::unique_ptr<SignalSource> source = std::make_unique<SteppedSquareWave>(wave_of(spec));
  if (spec.jitter.numerator != 0) source = std::make_unique<JitteredSource>(std::move(source), value(spec.jitter), spec.seed);
  if (spec.flip > 0) source = std::make_unique<FlippedSource>(std::move(source), spec.flip, spec.seed);
  return source;
}

std::function<bool()> make_tick_source(const ReferenceSpec& spec) {
  std::function<bool()> levels;
  if (spec.jitter.numerator == 0) {
    levels = [wave = TickWave(spec.profile, spec.duty, spec.phase)]() mutable { return wave.next(); };
  } else {
    auto jittered = std::make_shared<SampledSource>(std::make_unique<JitteredSource>(
        std::make_unique<SteppedSquareWave>(wave_of(spec)), value(spec.jitter), spec.seed));
    levels = [jittered] { return jittered->next(); };
  }
  if (spec.flip <= 0) return levels;
  struct Inner {
    std::function<bool()> f;
    bool next() { return f(); }
  };
  return [flipped = FlippedTicks<Inner>(Inner{std::move(levels)}, spec.flip, spec.seed)]() mutable {
    return flipped.next();
  };
}

}  // namespace trace
