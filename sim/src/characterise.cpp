#include "characterise.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "trace/reference_signal.h"

namespace sim {

namespace {

constexpr double kHalfTickHz = kTickRate / 2;          // 49,940.5 Hz, K = 32768
const double kStepPairs[][2] = {{1000, 2000}, {1000, 5000}, {5000, 1000}, {1000, 20000}, {20000, 1000}};
const double kPowerUpHz[] = {300, 500, 1000, 2000, 5000, 10000, 20000, 40000};
const double kNoiseHz[] = {1000, 10000, 40000};
const double kDutyHz[] = {1000, 10000};

std::string step_key(double from, double to) { return fmt::format("{:.0f}->{:.0f}", from, to); }
std::string hz_key(double hz) { return fmt::format("{:.0f}", hz); }

std::vector<double> log_spaced(double from, double to, unsigned n) {
  std::vector<double> v(n);
  for (unsigned i = 0; i < n; ++i) v[i] = n == 1 ? from : from * std::pow(to / from, i / (n - 1.0));
  return v;
}

// Reference options as a user would type them, parsed the way trace does.
struct Ref {
  trace::ReferenceText text;
  std::string options() const {
    std::string s = !text.hz.empty() ? fmt::format("--ref-hz {}", text.hz) : fmt::format("--ref-steps {}", text.steps);
    if (text.duty != "0.5") s += " --duty " + text.duty;
    if (text.phase != "0") s += " --ref-phase " + text.phase;
    if (!text.jitter.empty()) s += " --jitter " + text.jitter;
    if (!text.flip.empty()) s += " --flip " + text.flip;
    if (!text.jitter.empty() || !text.flip.empty()) s += fmt::format(" --seed {}", text.seed);
    return s;
  }
};

Ref hz_ref(double hz, double duty = 0.5) {
  Ref r;
  r.text.hz = fmt::format("{:.6f}", hz);
  r.text.duty = duty == 0.5 ? "0.5" : fmt::format("{:.3f}", duty);
  return r;
}

PlannedPoint make(std::string group, const Ref& ref, std::uint64_t ticks, std::uint64_t window) {
  PlannedPoint p;
  p.group = std::move(group);
  p.plan.reference = trace::parse_reference(ref.text);
  p.plan.ticks = ticks;
  p.plan.window = window;
  p.reference = ref.options();
  return p;
}

// Ticks before the first tick at or after t seconds (t a multiple of 1e-9 s):
// ceil(t / (841 / 84e6)) = ceil(nanoseconds * 84 / 841000).
std::uint64_t ticks_before(std::uint64_t nanoseconds) {
  const unsigned __int128 n = static_cast<unsigned __int128>(nanoseconds) * 84;
  return static_cast<std::uint64_t>((n + 841'000 - 1) / 841'000);
}

std::string seconds_text(std::uint64_t nanoseconds) { return fmt::format("{}.{:09d}", nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000); }

std::uint64_t tick_nanoseconds(std::uint64_t ticks) {
  return static_cast<std::uint64_t>(std::ceil(static_cast<double>(ticks) * 841e9 / 84e6));
}

}  // namespace

Scale Scale::of(bool quick) {
  if (quick) return Scale{true, 48, 12, 4, 19, 12, 10, 10, 3, 1u << 18, 1u << 16, 1u << 16, 1u << 17, 2'000'000, 400'000};
  return Scale{false, 400, 40, 8, 181, 40, 37, 32, 16, 1u << 19, 1u << 17, 1u << 17, 1u << 18, 60'000'000, 6'000'000};
}

std::vector<PlannedPoint> plan_first(const Scale& s) {
  std::vector<PlannedPoint> points;
  // Hold range: locked at 1 kHz for a second, then a slow linear ramp out.
  const std::uint64_t lead = 1'000'000'000;  // ns
  for (const auto& [end_hz, ramp_ticks] : {std::pair{150.0, s.ramp_down_ticks}, std::pair{kHalfTickHz, s.ramp_up_ticks}}) {
    Ref ref;
    const std::uint64_t ramp_end = lead + tick_nanoseconds(ramp_ticks);
    ref.text.steps = fmt::format("0:1000,{}:1000,{}:~{:.6f}", seconds_text(lead), seconds_text(ramp_end), end_hz);
    const std::uint64_t ticks = ticks_before(ramp_end) + 1000;
    auto p = make("hold", ref, ticks, 1u << 14);
    p.plan.change_tick = ticks_before(lead);
    p.plan.watch_slip = true;
    p.hz = end_hz;
    p.from_hz = 1000;
    points.push_back(std::move(p));
  }
  // Static: from power-up at 50 % duty, from below the clamp to half the tick rate.
  for (const double hz : log_spaced(150, kHalfTickHz, s.static_points)) {
    auto p = make("static", hz_ref(hz), s.run_ticks, s.window);
    p.hz = hz;
    points.push_back(std::move(p));
  }
  // No signal: the line held low, and held high.
  {
    Ref low;
    low.text.steps = "0:0";
    auto p = make("no_signal", low, s.run_ticks, s.window);
    points.push_back(std::move(p));
    auto q = make("no_signal", hz_ref(1000, 1.0), s.run_ticks, s.window);
    q.duty = 1;
    points.push_back(std::move(q));
  }
  // Steps, locked first, over several reference phases at the step.
  for (const auto& pair : kStepPairs) {
    const double from = pair[0], to = pair[1];
    for (unsigned j = 0; j < s.phases; ++j) {
      const std::uint64_t at = tick_nanoseconds(s.step_settle) +
                               static_cast<std::uint64_t>(std::llround(1e9 * j / (s.phases * from)));
      Ref ref;
      ref.text.steps = fmt::format("0:{:.0f},{}:{:.0f}", from, seconds_text(at), to);
      const std::uint64_t before = ticks_before(at);
      auto p = make("step", ref, before + s.step_run, s.step_run / 4);
      p.plan.change_tick = before;
      p.hz = to;
      p.from_hz = from;
      p.phase = static_cast<double>(j) / s.phases;
      points.push_back(std::move(p));
    }
  }
  // Lock time from power-up, over several reference phases at tick 1.
  for (const double hz : kPowerUpHz) {
    for (unsigned j = 0; j < s.phases; ++j) {
      Ref ref = hz_ref(hz);
      ref.text.phase = fmt::format("{:.6f}", static_cast<double>(j) / s.phases);
      if (j == 0) ref.text.phase = "0";
      auto p = make("power_up", ref, s.run_ticks, s.window);
      p.hz = hz;
      p.phase = static_cast<double>(j) / s.phases;
      points.push_back(std::move(p));
    }
  }
  // Duty at 1 and 10 kHz, and the frequency x duty map.
  for (const double hz : kDutyHz) {
    for (unsigned i = 0; i < s.duty_steps; ++i) {
      const double duty = 0.05 + 0.9 * i / (s.duty_steps - 1);
      auto p = make("duty", hz_ref(hz, duty), s.run_ticks, s.window);
      p.hz = hz;
      p.duty = std::round(duty * 1000) / 1000;
      points.push_back(std::move(p));
    }
  }
  for (const double hz : log_spaced(200, 45000, s.map_hz)) {
    for (unsigned i = 0; i < s.map_duties; ++i) {
      const double duty = 0.05 + 0.9 * i / (s.map_duties - 1);
      auto p = make("map", hz_ref(hz, duty), s.run_ticks / 2, s.window / 2);
      p.hz = hz;
      p.duty = std::round(duty * 1000) / 1000;
      points.push_back(std::move(p));
    }
  }
  // Noise: jitter and flips, from power-up, every seed.
  for (const double hz : kNoiseHz) {
    for (const double sigma_us : log_spaced(0.2, 200, s.noise_levels)) {
      for (unsigned seed = 1; seed <= s.seeds; ++seed) {
        Ref ref = hz_ref(hz);
        ref.text.jitter = fmt::format("{:.9f}", sigma_us * 1e-6);
        ref.text.seed = seed;
        auto p = make("jitter", ref, s.run_ticks, s.window);
        p.hz = hz;
        p.jitter_us = std::stod(ref.text.jitter) * 1e6;
        p.seed = seed;
        points.push_back(std::move(p));
      }
    }
    for (const double flip : log_spaced(1e-5, 0.3, s.noise_levels)) {
      for (unsigned seed = 1; seed <= s.seeds; ++seed) {
        Ref ref = hz_ref(hz);
        ref.text.flip = fmt::format("{:.7f}", flip);
        ref.text.seed = seed;
        auto p = make("flip", ref, s.run_ticks, s.window);
        p.hz = hz;
        p.flip = std::stod(ref.text.flip);
        p.seed = seed;
        points.push_back(std::move(p));
      }
    }
  }
  return points;
}

namespace {
// The contiguous locked stretch of a sorted frequency list around 1 kHz.
std::pair<std::size_t, std::size_t> band_around_1k(const std::vector<std::pair<double, bool>>& sweep) {
  std::size_t mid = 0;
  for (std::size_t i = 0; i < sweep.size(); ++i)
    if (std::fabs(std::log(sweep[i].first / 1000)) < std::fabs(std::log(sweep[mid].first / 1000))) mid = i;
  if (sweep.empty() || !sweep[mid].second) return {mid, mid};
  std::size_t lo = mid, hi = mid;
  while (lo > 0 && sweep[lo - 1].second) --lo;
  while (hi + 1 < sweep.size() && sweep[hi + 1].second) ++hi;
  return {lo, hi};
}

std::vector<std::pair<double, bool>> sweep_of(const std::vector<PlannedPoint>& points, const std::vector<PointResult>& results) {
  std::vector<std::pair<double, bool>> sweep;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (points[i].group == "static" || points[i].group == "edge") sweep.emplace_back(points[i].hz, results[i].locked);
  std::sort(sweep.begin(), sweep.end());
  return sweep;
}
}  // namespace

std::vector<PlannedPoint> plan_edges(const Scale& s, const std::vector<PlannedPoint>& first,
                                     const std::vector<PointResult>& results) {
  const auto sweep = sweep_of(first, results);
  const auto [lo, hi] = band_around_1k(sweep);
  std::vector<PlannedPoint> points;
  const auto refine = [&](double a, double b) {
    for (unsigned i = 1; i <= s.edge_points; ++i) {
      const double hz = a + (b - a) * i / (s.edge_points + 1.0);
      auto p = make("edge", hz_ref(hz), s.run_ticks, s.window);
      p.hz = hz;
      points.push_back(std::move(p));
    }
  };
  if (sweep.empty() || !sweep[lo].second) return points;
  if (lo > 0) refine(sweep[lo - 1].first, sweep[lo].first);
  if (hi + 1 < sweep.size()) refine(sweep[hi].first, sweep[hi + 1].first);
  return points;
}

namespace {
LockTime lock_time_of(std::vector<std::int64_t> ticks) {
  LockTime t;
  t.runs = static_cast<unsigned>(ticks.size());
  std::erase(ticks, -1);
  t.locked = static_cast<unsigned>(ticks.size());
  if (ticks.empty()) return t;
  std::sort(ticks.begin(), ticks.end());
  t.min = ticks.front();
  t.max = ticks.back();
  t.median = ticks[(ticks.size() - 1) / 2];
  return t;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

NoiseLimit noise_limit(const std::vector<PlannedPoint>& points, const std::vector<PointResult>& results,
                       const std::string& group, double hz) {
  std::map<double, bool> all_locked;  // level -> every seed locked
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].group != group || points[i].hz != hz) continue;
    const double level = group == "jitter" ? points[i].jitter_us : points[i].flip;
    auto [it, fresh] = all_locked.try_emplace(level, true);
    it->second = it->second && results[i].locked;
  }
  NoiseLimit limit;
  for (const auto& [level, locked] : all_locked) {
    if (!locked) {
      limit.first_fail = level;
      break;
    }
    limit.limit = level;
  }
  return limit;
}
}  // namespace

Datasheet summarise(const Scale&, const std::vector<PlannedPoint>& points, const std::vector<PointResult>& results) {
  Datasheet d;
  const auto sweep = sweep_of(points, results);
  const auto [lo, hi] = band_around_1k(sweep);
  if (!sweep.empty() && sweep[lo].second) d.lock_range = {sweep[lo].first, sweep[hi].first};
  std::vector<double> display_errors;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const PlannedPoint& p = points[i];
    const PointResult& r = results[i];
    if (p.group == "static" && r.locked) {
      // The readout's own scale: K x 100000 / 65536 against the true frequency.
      display_errors.push_back((r.k_mean * 100000 / 65536 - r.ref_hz) / r.ref_hz * 1e6);
      d.display_error_min_ppm = std::min(d.display_error_min_ppm == 0 ? 1e9 : d.display_error_min_ppm,
                                         (r.display_min - r.ref_hz) / r.ref_hz * 1e6);
      d.display_error_max_ppm = std::max(d.display_error_max_ppm, (r.display_max - r.ref_hz) / r.ref_hz * 1e6);
      d.static_error_ppm = std::max(d.static_error_ppm, std::fabs(r.error_ppm));
      d.ripple_k_max = std::max(d.ripple_k_max, r.k_max - r.k_min);
    }
    if (p.group == "static" && !r.locked && p.hz > d.lock_range.low && p.hz < d.lock_range.high)
      d.unlocked_inside.push_back(p.hz);
    if (p.group == "static" && r.locked && (p.hz < d.lock_range.low || p.hz > d.lock_range.high))
      d.locked_outside.push_back(p.hz);
    if (p.group == "hold") {
      const bool down = p.hz < p.from_hz;
      const double at = r.slip_hz >= 0 ? r.slip_hz : p.hz;
      (down ? d.hold_range.low : d.hold_range.high) = at;
      (down ? d.hold_low_to_end : d.hold_high_to_end) = r.slip_hz < 0;
    }
    if (p.group == "no_signal") {
      const bool high = p.duty >= 1;
      (high ? d.no_signal_k_high : d.no_signal_k_low) = r.k_max;
      (high ? d.no_signal_display_high : d.no_signal_display_low) = r.display_max;
      (high ? d.no_signal_nco_hz_high : d.no_signal_nco_hz_low) = r.nco_hz;
    }
  }
  d.display_error_ppm = median(display_errors);
  for (const auto& pair : kStepPairs) {
    std::vector<std::int64_t> ticks;
    for (std::size_t i = 0; i < points.size(); ++i)
      if (points[i].group == "step" && points[i].from_hz == pair[0] && points[i].hz == pair[1])
        ticks.push_back(results[i].lock_ticks);
    d.step_lock_times[step_key(pair[0], pair[1])] = lock_time_of(ticks);
  }
  for (const double hz : kPowerUpHz) {
    std::vector<std::int64_t> ticks;
    for (std::size_t i = 0; i < points.size(); ++i)
      if (points[i].group == "power_up" && points[i].hz == hz) ticks.push_back(results[i].lock_ticks);
    d.power_up_lock_times[hz_key(hz)] = lock_time_of(ticks);
  }
  for (const double hz : kDutyHz) {
    std::vector<std::pair<double, const PointResult*>> row;
    for (std::size_t i = 0; i < points.size(); ++i)
      if (points[i].group == "duty" && points[i].hz == hz) row.emplace_back(points[i].duty, &results[i]);
    std::sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The window: the locked stretch of duties around one half.
    std::size_t mid = 0;
    for (std::size_t i = 0; i < row.size(); ++i)
      if (std::fabs(row[i].first - 0.5) < std::fabs(row[mid].first - 0.5)) mid = i;
    Range window;
    if (!row.empty() && row[mid].second->locked) {
      std::size_t a = mid, b = mid;
      while (a > 0 && row[a - 1].second->locked) --a;
      while (b + 1 < row.size() && row[b + 1].second->locked) ++b;
      window = {row[a].first, row[b].first};
    }
    d.duty_windows[hz_key(hz)] = window;
    for (const auto& [duty, r] : row)
      if (!r->locked) d.fractional_locks[hz_key(hz)].push_back({duty, r->ratio});
  }
  for (const double hz : kNoiseHz) {
    d.jitter_limits_us[hz_key(hz)] = noise_limit(points, results, "jitter", hz);
    d.flip_limits[hz_key(hz)] = noise_limit(points, results, "flip", hz);
  }
  return d;
}

}  // namespace sim
