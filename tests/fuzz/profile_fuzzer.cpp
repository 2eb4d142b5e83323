// The --ref-steps profile parser, and the two waves built from what it takes.
//
// The input is the text after --ref-steps. It parses to points or throws
// cli::InputError with a one-line message. Points it takes have strictly
// ascending times, frequencies of at most 84 MHz and no ramp first, and
// printed back they parse to the same points. Both evaluators then run on
// them for a while: the tick grid's exact wave (its whole cycles never go
// back) and the continuous wave (each edge after the last, levels
// alternating where long double can tell its half periods apart), without
// overflow or any other report of the sanitizers.
#include <cli/input_error.h>
#include <trace/profile.h>
#include <trace/reference.h>
#include <trace/signal_source.h>
#include <trace/tick_wave.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decimal_text.h"
#include "fuzz_support.h"

namespace {

using fuzz::printed;

bool same(const trace::Decimal& a, const trace::Decimal& b) {
  return a.numerator == b.numerator && a.denominator == b.denominator;
}

long double value(const trace::Decimal& d) {
  return static_cast<long double>(d.numerator) / static_cast<long double>(d.denominator);
}

constexpr int kTicks = 2000, kEdges = 200;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<trace::ProfilePoint> points;
  if (!fuzz::returns_or_throws<cli::InputError>([&] { points = trace::parse_profile(text); })) return 0;
  fuzz::check(!points.empty(), "a profile without points");
  fuzz::check(!points.front().ramp, "a profile that starts with a ramp");
  std::string again;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const trace::ProfilePoint& p = points[i];
    fuzz::check(value(p.hertz) <= trace::kMaxReferenceHz, "a frequency above 84 MHz");
    if (i > 0) fuzz::check(value(points[i - 1].at) < value(p.at), "times not ascending");
    again += (i > 0 ? "," : "") + printed(p.at) + ":" + (p.ramp ? "~" : "") + printed(p.hertz);
  }
  const auto reparsed = trace::parse_profile(again);
  fuzz::check(reparsed.size() == points.size(), "printed back, the profile has other points");
  for (std::size_t i = 0; i < points.size(); ++i)
    fuzz::check(same(reparsed[i].at, points[i].at) && same(reparsed[i].hertz, points[i].hertz) &&
                    reparsed[i].ramp == points[i].ramp,
                "printed back, a point reads differently");

  trace::TickWave wave(points, trace::Decimal{1, 2});
  std::uint64_t cycles = 0;
  for (int t = 0; t < kTicks; ++t) {
    wave.next();
    fuzz::check(wave.cycles() >= cycles, "the tick wave's cycles went back");
    cycles = wave.cycles();
  }

  std::vector<trace::SteppedSquareWave::Step> steps;
  for (const trace::ProfilePoint& p : points) steps.push_back({value(p.at), value(p.hertz), p.ramp});
  long double fastest = 0;
  for (const trace::ProfilePoint& p : points) fastest = std::max(fastest, value(p.hertz));
  trace::SteppedSquareWave continuous(std::move(steps), 0.5L);
  trace::Seconds at = 0;
  bool level = continuous.initial_level();
  for (int e = 0; e < kEdges; ++e) {
    const auto edge = continuous.next_edge(at);
    if (!edge) break;
    fuzz::check(edge->at > at, "an edge not after the one before");
    if (fastest * edge->at < trace::SteppedSquareWave::kResolvable)
      fuzz::check(edge->level != level, "an edge that does not change the level");
    at = edge->at;
    level = edge->level;
  }
  return 0;
}
