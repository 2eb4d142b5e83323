#include "sim/characterise.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <variant>

#include "control/reference_fields.h"
#include "trace/reference_signal.h"
#include "trace/tick_rate.h"

namespace sim {

namespace {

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

// Reference options as a user would type them, checked as the command line's are.
struct Ref {
  control::ReferenceFields fields;
  std::string options() const {
    std::string s = fields.hz ? fmt::format("--ref-hz {}", *fields.hz) : fmt::format("--ref-steps {}", *fields.steps);
    if (fields.duty) s += " --duty " + *fields.duty;
    if (fields.phase) s += " --ref-phase " + *fields.phase;
    if (fields.jitter) s += " --jitter " + *fields.jitter;
    if (fields.flip) s += " --flip " + *fields.flip;
    if (fields.jitter || fields.flip) s += fmt::format(" --seed {}", fields.seed.value_or("1"));
    return s;
  }
};

Ref hz_ref(double hz, double duty = 0.5, double phase = 0) {
  Ref r;
  r.fields.hz = fmt::format("{:.6f}", hz);
  if (duty != 0.5) r.fields.duty = fmt::format("{:.3f}", duty);
  if (phase != 0) r.fields.phase = fmt::format("{:.6f}", phase);
  return r;
}

PlannedPoint make(std::string group, const Ref& ref, std::uint64_t ticks, std::uint64_t window) {
  PlannedPoint p;
  p.group = std::move(group);
  p.plan.reference = *control::check_reference(ref.fields, control::command_line_name).wave;
  p.plan.ticks = ticks;
  p.plan.window = window;
  p.reference = ref.options();
  return p;
}

// From power-up against a steady reference, judged over the last window.
PlannedPoint steady(std::string group, double hz, double duty, double phase) {
  auto p = make(std::move(group), hz_ref(hz, duty, phase), Method::kRunTicks, Method::kWindowTicks);
  p.hz = hz;
  p.duty = std::round(duty * 1000) / 1000;
  p.phase = phase;
  return p;
}

// Ticks before the first tick at or after t seconds (t a multiple of 1e-9 s):
// ceil(t / (841 / 84e6)) = ceil(nanoseconds * 84e6 / (841 * 1e9)).
std::uint64_t ticks_before(std::uint64_t nanoseconds) {
  const unsigned __int128 n = static_cast<unsigned __int128>(nanoseconds) * trace::kTimerClockHz;
  const unsigned __int128 tick = static_cast<unsigned __int128>(trace::kTickClocks) * 1'000'000'000u;
  return static_cast<std::uint64_t>((n + tick - 1) / tick);
}

std::string seconds_text(std::uint64_t nanoseconds) { return fmt::format("{}.{:09d}", nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000); }

std::uint64_t tick_nanoseconds(std::uint64_t ticks) {
  constexpr double kTickNanoseconds = static_cast<double>(trace::kTickClocks) * 1e9;  // a tick, times the clock
  return static_cast<std::uint64_t>(
      std::ceil(static_cast<double>(ticks) * kTickNanoseconds / static_cast<double>(trace::kTimerClockHz)));
}

// A hold: locked from power-up at `from` as a static point is by the start
// of its window, then moved in a straight line at the hold rate to `to`, and
// kept there for a judged window. It passes when the phase never slipped a
// whole cycle from the start of the ramp and the window locks.
PlannedPoint hold_point(double from, double to, double phase) {
  const std::uint64_t settled = tick_nanoseconds(Method::kRunTicks - Method::kWindowTicks);
  const double seconds = std::fabs(to - from) / (Method::kHoldRate * from);
  const std::uint64_t ramp_end = settled + static_cast<std::uint64_t>(std::llround(seconds * 1e9));
  Ref ref;
  ref.fields.steps = fmt::format("0:{:.6f},{}:{:.6f},{}:~{:.6f}", from, seconds_text(settled), from,
                               seconds_text(ramp_end), to);
  if (phase != 0) ref.fields.phase = fmt::format("{:.6f}", phase);
  auto p = make("hold", ref, ticks_before(ramp_end) + Method::kWindowTicks, Method::kWindowTicks);
  p.plan.change_tick = ticks_before(settled);
  p.plan.watch_slip = true;
  p.hz = to;
  p.from_hz = from;
  p.phase = phase;
  return p;
}

std::vector<double> phases_of(const Scale& s) {
  std::vector<double> v;
  for (unsigned j = 0; j < s.phases; ++j) v.push_back(static_cast<double>(j) / s.phases);
  return v;
}

// The points that run once, whatever the searches find.
std::vector<PlannedPoint> fixed_points(const Scale& s) {
  std::vector<PlannedPoint> points;
  // No signal: the line held low, and held high.
  {
    Ref low;
    low.fields.steps = "0:0";
    points.push_back(make("no_signal", low, Method::kRunTicks, Method::kWindowTicks));
    auto high = steady("no_signal", 1000, 1.0, 0);
    high.hz = 0;
    points.push_back(std::move(high));
  }
  // Steps, locked first, over the reference's phase at the step.
  for (const auto& pair : kStepPairs) {
    const double from = pair[0], to = pair[1];
    for (const double phase : phases_of(s)) {
      const std::uint64_t at = tick_nanoseconds(Method::kStepSettleTicks) +
                               static_cast<std::uint64_t>(std::llround(1e9 * phase / from));
      Ref ref;
      ref.fields.steps = fmt::format("0:{:.0f},{}:{:.0f}", from, seconds_text(at), to);
      const std::uint64_t before = ticks_before(at);
      auto p = make("step", ref, before + Method::kStepRunTicks, Method::kStepRunTicks / 4);
      p.plan.change_tick = before;
      p.hz = to;
      p.from_hz = from;
      p.phase = phase;
      points.push_back(std::move(p));
    }
  }
  // Lock time from power-up, over the reference's phase at tick 1.
  for (const double hz : kPowerUpHz)
    for (const double phase : phases_of(s)) points.push_back(steady("power_up", hz, 0.5, phase));
  // The frequency x duty map, a picture of where each kind of lock lies.
  for (const double hz : log_spaced(200, 45000, s.map_hz))
    for (unsigned i = 0; i < s.map_duties; ++i)
      points.push_back(steady("map", hz, 0.05 + 0.9 * i / (s.map_duties - 1), 0));
  return points;
}

using Search = std::variant<EdgeSearch, ReachSearch>;

// One search of the datasheet: its grid, and the runs that judge a point.
struct Study {
  Study(Grid g, Search s, std::function<std::vector<PlannedPoint>(double)> r, bool h = false)
      : grid(g), search(std::move(s)), runs(std::move(r)), hold(h) {}
  Grid grid;
  Search search;
  std::function<std::vector<PlannedPoint>(double)> runs;
  bool hold = false;                                // passes also needs no slip
  std::map<long, std::vector<std::size_t>> judged;  // grid index -> its runs, as positions in points
};

constexpr std::size_t kFixed = std::numeric_limits<std::size_t>::max();

// The stretch holding the judged point nearest `index`.
std::size_t stretch_around(const std::vector<Stretch>& stretches, long index) {
  std::size_t best = 0;
  long distance = std::numeric_limits<long>::max();
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    const long d = index < stretches[i].first ? stretches[i].first - index
                   : index > stretches[i].last ? index - stretches[i].last
                                               : 0;
    if (d < distance) distance = d, best = i;
  }
  return best;
}

Span span_of(const Grid& g, const Stretch& s) { return {g.value(s.first), g.value(s.last), s.passes}; }

// A duty as its runs were given it: three decimals.
double duty_at(const Grid& g, long index) { return std::round(g.value(index) * 1000) / 1000; }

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

}  // namespace

Scale Scale::of(bool quick) {
  if (!quick) return Scale{};
  Scale s;
  s.quick = true;
  s.phases = 1;            // phase 0, one of the full run's eight
  s.seeds = 2;             // seeds 1 and 2 of its 16
  s.frequency_stride = 10; // 0.5 % where the full run scans every 0.25 %
  s.duty_stride = 10;      // 0.05 against 0.025
  s.noise_stride = 56;     // x4 against x2
  s.noise_resolution = 4;  // 10 % against 2.5 %
  s.map_hz = 10;
  s.map_duties = 8;
  return s;
}

struct Characterisation::Impl {
  Scale scale;
  std::vector<Study> studies;
  std::size_t sweep = 0, hold_low = kFixed, hold_high = kFixed;
  std::map<std::string, std::size_t> duty, jitter, flip;
  bool holds_planned = false;
  unsigned rounds = 0;
  std::vector<PlannedPoint> points;
  std::vector<PointResult> results;
  std::vector<PlannedPoint> pending;
  std::vector<std::pair<std::size_t, long>> owners;  // study and grid index of each pending point

  std::size_t add(Study study) {
    studies.push_back(std::move(study));
    return studies.size() - 1;
  }
  bool passes(const Study& s, long index) const {
    return std::all_of(s.judged.at(index).begin(), s.judged.at(index).end(), [&](std::size_t i) {
      return results[i].locked && (!s.hold || results[i].slip_hz < 0);
    });
  }
  std::vector<Stretch> sweep_stretches() const {
    return stretches_of(std::get<EdgeSearch>(studies[sweep].search).verdicts());
  }
  // The lock range: the locking stretch of the sweep around 1 kHz, if any.
  std::optional<Stretch> band() const {
    const auto stretches = sweep_stretches();
    if (stretches.empty()) return std::nullopt;
    const Stretch& s = stretches[stretch_around(stretches, studies[sweep].grid.nearest(1000))];
    if (!s.passes) return std::nullopt;
    return s;
  }
  void plan_holds();
};

Characterisation::Characterisation(const Scale& scale) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.scale = scale;
  const auto phases = phases_of(scale);
  {
    const Grid g = Method::frequencies();
    m.sweep = m.add({g, EdgeSearch(g.units(), scale.frequency_stride, Method::kFrequencyResolution),
                     [phases](double hz) {
                       std::vector<PlannedPoint> runs;
                       for (const double phase : phases) runs.push_back(steady("static", hz, 0.5, phase));
                       return runs;
                     }});
  }
  for (const double hz : kDutyHz) {
    const Grid g = Method::duties();
    m.duty[hz_key(hz)] = m.add({g, EdgeSearch(g.units(), scale.duty_stride, Method::kDutyResolution),
                                [phases, hz](double duty) {
                                  std::vector<PlannedPoint> runs;
                                  for (const double phase : phases) runs.push_back(steady("duty", hz, duty, phase));
                                  return runs;
                                }});
  }
  const unsigned seeds = scale.seeds;
  for (const double hz : kNoiseHz) {
    const Grid jg = Method::jitter_us();
    m.jitter[hz_key(hz)] =
        m.add({jg, EdgeSearch(jg.units(), scale.noise_stride, scale.noise_resolution, EdgeSearch::Refine::first_change),
               [seeds, hz](double sigma_us) {
                 std::vector<PlannedPoint> runs;
                 for (unsigned seed = 1; seed <= seeds; ++seed) {
                   Ref ref = hz_ref(hz);
                   ref.fields.jitter = fmt::format("{:.9f}", sigma_us * 1e-6);
                   ref.fields.seed = std::to_string(seed);
                   auto p = make("jitter", ref, Method::kRunTicks, Method::kWindowTicks);
                   p.hz = hz;
                   p.jitter_us = std::stod(*ref.fields.jitter) * 1e6;
                   p.seed = seed;
                   runs.push_back(std::move(p));
                 }
                 return runs;
               }});
    const Grid fg = Method::flips();
    m.flip[hz_key(hz)] =
        m.add({fg, EdgeSearch(fg.units(), scale.noise_stride, scale.noise_resolution, EdgeSearch::Refine::first_change),
               [seeds, hz](double flip) {
                 std::vector<PlannedPoint> runs;
                 for (unsigned seed = 1; seed <= seeds; ++seed) {
                   Ref ref = hz_ref(hz);
                   ref.fields.flip = fmt::format("{:.9f}", flip);
                   ref.fields.seed = std::to_string(seed);
                   auto p = make("flip", ref, Method::kRunTicks, Method::kWindowTicks);
                   p.hz = hz;
                   p.flip = std::stod(*ref.fields.flip);
                   p.seed = seed;
                   runs.push_back(std::move(p));
                 }
                 return runs;
               }});
  }
}

Characterisation::~Characterisation() = default;

// Once the lock range is known: a locked loop at each of its ends, moved
// out until it loses lock.
void Characterisation::Impl::plan_holds() {
  holds_planned = true;
  const auto b = band();
  if (!b) return;
  const Grid g = studies[sweep].grid;
  const auto phases = phases_of(scale);
  const auto ramp_from = [phases, g](long start) {
    return [phases, from = g.value(start)](double to) {
      std::vector<PlannedPoint> runs;
      for (const double phase : phases) runs.push_back(hold_point(from, to, phase));
      return runs;
    };
  };
  constexpr long kStep = Method::kFrequencyResolution;
  hold_low = add({g, ReachSearch(b->first, 0, kStep, kStep), ramp_from(b->first), true});
  hold_high = add({g, ReachSearch(b->last, g.units(), kStep, kStep), ramp_from(b->last), true});
}

std::vector<PlannedPoint> Characterisation::next_round() {
  Impl& m = *impl_;
  if (!m.pending.empty()) throw std::logic_error("next_round() before the last round was recorded");
  if (m.rounds == 0)
    for (auto& p : fixed_points(m.scale)) {
      m.pending.push_back(std::move(p));
      m.owners.emplace_back(kFixed, 0);
    }
  if (!m.holds_planned && std::visit([](auto& s) { return s.done(); }, m.studies[m.sweep].search)) m.plan_holds();
  for (std::size_t i = 0; i < m.studies.size(); ++i) {
    Study& study = m.studies[i];
    for (const long index : std::visit([](auto& s) { return s.next(); }, study.search))
      for (auto& p : study.runs(study.grid.value(index))) {
        m.pending.push_back(std::move(p));
        m.owners.emplace_back(i, index);
      }
  }
  if (m.pending.empty()) return {};
  ++m.rounds;
  for (auto& p : m.pending) p.round = m.rounds;
  return m.pending;
}

void Characterisation::record(const std::vector<PointResult>& results) {
  Impl& m = *impl_;
  if (results.size() != m.pending.size()) throw std::logic_error("record() needs one result a point of the round");
  std::map<std::pair<std::size_t, long>, bool> judged;
  for (std::size_t i = 0; i < results.size(); ++i) {
    m.points.push_back(std::move(m.pending[i]));
    m.results.push_back(results[i]);
    const auto [study, index] = m.owners[i];
    if (study == kFixed) continue;
    m.studies[study].judged[index].push_back(m.points.size() - 1);
    judged[{study, index}] = true;
  }
  for (const auto& [key, unused] : judged) {
    Study& s = m.studies[key.first];
    const bool passes = m.passes(s, key.second);
    std::visit([&](auto& search) { search.record(key.second, passes); }, s.search);
  }
  m.pending.clear();
  m.owners.clear();
}

unsigned Characterisation::rounds() const { return impl_->rounds; }
const std::vector<PlannedPoint>& Characterisation::points() const { return impl_->points; }
const std::vector<PointResult>& Characterisation::results() const { return impl_->results; }

Datasheet Characterisation::datasheet() const {
  const Impl& m = *impl_;
  const auto& points = m.points;
  const auto& results = m.results;
  Datasheet d;
  d.search.scale = m.scale;
  d.search.rounds = m.rounds;
  const Study& sweep = m.studies[m.sweep];
  const Grid& fg = sweep.grid;
  const auto& verdicts = std::get<EdgeSearch>(sweep.search).verdicts();
  d.search.frequency_points = static_cast<long>(verdicts.size());

  // The sweep's stretches: the lock range, the islands between the lowest and
  // the highest locking frequency, and what locks apart from the range.
  const auto stretches = m.sweep_stretches();
  const auto sweep_span = [&](const Stretch& s) {
    Span span = span_of(fg, s);
    span.k_low = std::numeric_limits<std::int32_t>::max();
    span.k_high = std::numeric_limits<std::int32_t>::min();
    for (auto it = verdicts.lower_bound(s.first); it != verdicts.upper_bound(s.last); ++it)
      for (const std::size_t r : sweep.judged.at(it->first)) {
        span.k_low = std::min(span.k_low, results[r].k_min);
        span.k_high = std::max(span.k_high, results[r].k_max);
      }
    return span;
  };
  for (const Stretch& s : stretches) d.sweep.push_back(sweep_span(s));
  const auto band = m.band();
  if (band) {
    const std::size_t b = stretch_around(stretches, band->first);
    d.lock_range = {fg.value(band->first), fg.value(band->last)};
    d.lock_low = {d.lock_range.low, b > 0 ? fg.value(stretches[b - 1].last) : -1};
    d.lock_high = {d.lock_range.high, b + 1 < stretches.size() ? fg.value(stretches[b + 1].first) : -1};
    for (std::size_t i = 0; i < stretches.size(); ++i)
      if (stretches[i].passes && i != b) d.locked_outside.push_back(sweep_span(stretches[i]));
    for (const auto& [index, passes] : verdicts)
      if (passes && (index < band->first || index > band->last)) d.locked_outside_hz.push_back(fg.value(index));
  }
  const auto first_lock = std::find_if(stretches.begin(), stretches.end(), [](const Stretch& s) { return s.passes; });
  const auto last_lock = std::find_if(stretches.rbegin(), stretches.rend(), [](const Stretch& s) { return s.passes; });
  if (first_lock != stretches.end())
    for (auto it = first_lock; it != last_lock.base(); ++it)
      if (!it->passes) d.islands.push_back(sweep_span(*it));

  // The hold range: as far as a locked loop was followed out, and how it
  // lost lock one step further.
  for (const auto& [index, range_end, edge, loss] :
       {std::tuple{m.hold_low, &d.hold_range.low, &d.hold_low, &d.hold_low_loss},
        std::tuple{m.hold_high, &d.hold_range.high, &d.hold_high, &d.hold_high_loss}}) {
    if (index == kFixed) continue;
    const Study& study = m.studies[index];
    const auto& reach = std::get<ReachSearch>(study.search);
    *range_end = fg.value(reach.reach());
    *edge = {*range_end, reach.failure() ? fg.value(*reach.failure()) : -1};
    if (!reach.failure()) continue;
    loss->hz = fg.value(*reach.failure());
    bool first = true;
    for (const std::size_t r : study.judged.at(*reach.failure())) {
      ++loss->runs;
      if (results[r].locked && results[r].slip_hz < 0) continue;
      ++loss->failed;
      if (results[r].slip_hz < 0) continue;
      loss->slipped = first ? Range{results[r].slip_hz, results[r].slip_hz}
                            : Range{std::min(loss->slipped.low, results[r].slip_hz), std::max(loss->slipped.high, results[r].slip_hz)};
      first = false;
    }
  }

  std::vector<double> display_errors;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const PlannedPoint& p = points[i];
    const PointResult& r = results[i];
    const bool in_range = band && p.hz >= d.lock_range.low && p.hz <= d.lock_range.high;
    if (p.group == "static" && r.locked && in_range) {
      // The readout's own scale: K x 100000 / 65536 against the true frequency.
      display_errors.push_back((r.k_mean * 100000 / 65536 - r.ref_hz) / r.ref_hz * 1e6);
      const double low = (r.display_min - r.ref_hz) / r.ref_hz * 1e6, high = (r.display_max - r.ref_hz) / r.ref_hz * 1e6;
      d.display_error_min_ppm = display_errors.size() == 1 ? low : std::min(d.display_error_min_ppm, low);
      d.display_error_max_ppm = display_errors.size() == 1 ? high : std::max(d.display_error_max_ppm, high);
      if (std::fabs(r.error_ppm) > d.static_error_ppm) {
        d.static_error_ppm = std::fabs(r.error_ppm);
        d.static_error_at_hz = p.hz;
      }
      if (r.k_max - r.k_min > d.ripple_k_max) {
        d.ripple_k_max = r.k_max - r.k_min;
        d.ripple_at_hz = p.hz;
      }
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

  // Duty: the locking stretch around one half, and what the NCO did elsewhere
  // (for a failing duty, the first phase that failed).
  for (const auto& [key, index] : m.duty) {
    const Study& study = m.studies[index];
    const auto& duty_verdicts = std::get<EdgeSearch>(study.search).verdicts();
    const auto ds = stretches_of(duty_verdicts);
    DutyWindow w;
    const std::size_t mid = ds.empty() ? 0 : stretch_around(ds, study.grid.nearest(0.5));
    if (!ds.empty() && ds[mid].passes) {
      w.window = {duty_at(study.grid, ds[mid].first), duty_at(study.grid, ds[mid].last)};
      w.low = {w.window.low, mid > 0 ? duty_at(study.grid, ds[mid - 1].last) : -1};
      w.high = {w.window.high, mid + 1 < ds.size() ? duty_at(study.grid, ds[mid + 1].first) : -1};
    }
    for (std::size_t i = 0; i < ds.size(); ++i) {
      if (ds[i].passes) {
        if (i != mid) w.locked_outside.push_back({duty_at(study.grid, ds[i].first), duty_at(study.grid, ds[i].last), true});
        continue;
      }
      std::vector<Fraction> list;
      for (auto it = duty_verdicts.lower_bound(ds[i].first); it != duty_verdicts.upper_bound(ds[i].last); ++it) {
        const auto& runs = study.judged.at(it->first);
        const auto failed = std::find_if(runs.begin(), runs.end(), [&](std::size_t r) { return !results[r].locked; });
        list.push_back({duty_at(study.grid, it->first), results[failed == runs.end() ? runs.front() : *failed].ratio});
      }
      w.unlocked.push_back(std::move(list));
    }
    d.duty_windows[key] = std::move(w);
  }

  // Noise: how far up the grid every seed locks.
  const auto limit_of = [&](std::size_t index) {
    const Study& study = m.studies[index];
    const auto ns = stretches_of(std::get<EdgeSearch>(study.search).verdicts());
    NoiseLimit l;
    if (ns.empty()) return l;
    if (!ns[0].passes) {
      l.first_fail = study.grid.value(ns[0].first);
      return l;
    }
    l.limit = study.grid.value(ns[0].last);
    if (ns.size() > 1) l.first_fail = study.grid.value(ns[1].first);
    return l;
  };
  for (const auto& [key, index] : m.jitter) d.jitter_limits_us[key] = limit_of(index);
  for (const auto& [key, index] : m.flip) d.flip_limits[key] = limit_of(index);
  return d;
}

}  // namespace sim
