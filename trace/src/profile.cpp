#include "trace/profile.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/input_error.h"

namespace trace {

namespace {
// a < b for decimals with power-of-ten denominators of at most 1e9.
bool less(const Decimal& a, const Decimal& b) {
  const auto scale = [](const Decimal& d) { return static_cast<unsigned __int128>(d.numerator) * (1'000'000'000 / d.denominator); };
  return scale(a) < scale(b);
}
}  // namespace

std::vector<ProfilePoint> parse_profile(std::string_view text, std::string_view option) {
  std::vector<ProfilePoint> points;
  const auto fail = [&](std::string_view why) {
    return cli::InputError(fmt::format("{} {}: {}", option, cli::shown(text), why));
  };
  constexpr std::string_view kForm =
      "expected TIME:HERTZ pairs separated by commas (TIME:~HERTZ for a ramp), plain decimals, times ascending";
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view item = text.substr(at, comma - at);
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) throw fail(kForm);
    std::string_view hertz = item.substr(colon + 1);
    const bool ramp = !hertz.empty() && hertz.front() == '~';
    if (ramp) hertz.remove_prefix(1);
    const auto t = parse_decimal(item.substr(0, colon));
    const auto f = parse_decimal(hertz);
    if (!t || !f) throw fail(kForm);
    if (f->value() > static_cast<double>(kMaxReferenceHz)) throw fail("frequencies are at most 84000000 Hz");
    if (!points.empty() && !less(points.back().at, *t)) throw fail(kForm);
    if (ramp && points.empty()) throw fail("a ramp (~) needs a point before it to start from");
    points.push_back({*t, *f, ramp});
    at = comma + 1;
  }
  return points;
}

}  // namespace trace
