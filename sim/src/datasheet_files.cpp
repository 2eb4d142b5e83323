#include "sim/datasheet_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "outputs/helper_program.h"

namespace sim {

namespace {
// Text built up as a stream would take it.
struct Text {
  std::string s;
  Text& operator<<(std::string_view v) {
    s += v;
    return *this;
  }
};

nlohmann::json range(const Range& r) { return nlohmann::json::array({r.low, r.high}); }

// What the NCO settled on, as a share of the reference: 1/2, 1/3, 2/3, or the
// right frequency but not within the lock's 50 ppm.
std::string ratio_class(double ratio) {
  const struct {
    double value;
    const char* text;
  } known[] = {{1.0, "the input's frequency, but its mean more than 50 ppm off over the window"},
               {0.5, "half the input frequency"},
               {1.0 / 3, "a third of it"},
               {2.0 / 3, "two thirds of it"}};
  for (const auto& k : known)
    if (std::fabs(ratio - k.value) < 0.002) return k.text;
  return fmt::format("no steady fraction (NCO/reference {:.3f})", ratio);
}

// Runs of judged duties in one failing stretch with the same outcome:
// "0.050 to 0.090: ...; ...".
std::string describe_unlocked(const std::vector<Fraction>& list) {
  std::string text;
  for (std::size_t i = 0; i < list.size();) {
    std::size_t j = i;
    while (j + 1 < list.size() && ratio_class(list[j + 1].ratio) == ratio_class(list[i].ratio)) ++j;
    if (!text.empty()) text += "; ";
    text += list[i].duty == list[j].duty ? fmt::format("{:.3f}: {}", list[i].duty, ratio_class(list[i].ratio))
                                         : fmt::format("{:.3f} to {:.3f}: {}", list[i].duty, list[j].duty,
                                                       ratio_class(list[i].ratio));
    i = j + 1;
  }
  return text;
}

// A scan step or resolution on a grid, as people read it: "0.25 %", "0.005", "x2".
std::string log_step(const Grid& g, long units) {
  return fmt::format("{:.2g} %", 100 * std::expm1(static_cast<double>(units) * std::log1p(g.unit())));
}
std::string ratio_step(const Grid& g, long units) {
  return fmt::format("x{:.3g}", std::exp(static_cast<double>(units) * std::log1p(g.unit())));
}
std::string linear_step(const Grid& g, long units) { return fmt::format("{:.3g}", static_cast<double>(units) * g.unit()); }

std::string hz(double v) { return fmt::format("{:.1f} Hz", v); }

// "388.4 Hz (388.0 Hz does not lock)" or "49940.5 Hz (the end of the grid)".
std::string edge_text(const Edge& e, const std::string& fails, const std::function<std::string(double)>& show) {
  if (e.beyond < 0) return fmt::format("{} (the end of the search)", show(e.at));
  return fmt::format("{} ({} {})", show(e.at), show(e.beyond), fails);
}

std::string spans_text(const std::vector<Span>& spans, const std::function<std::string(double)>& show) {
  std::string text;
  for (const Span& s : spans) {
    if (!text.empty()) text += ", ";
    text += s.from == s.to ? show(s.from) : fmt::format("{} to {}", show(s.from), show(s.to));
  }
  return text;
}

std::string spread(const LockTime& t) { return t.locked == 0 ? "none locked" : fmt::format("{} to {}", t.min, t.max); }

std::string ticks_and_ms(std::int64_t ticks) {
  if (ticks < 0) return "no lock";
  return fmt::format("{} ({:.1f} ms)", ticks, ticks / kTickRate * 1e3);
}
}  // namespace

namespace {
// How far apart two frequencies are, as a share of the lower.
double percent_apart(double a, double b) { return 100 * (std::max(a, b) / std::min(a, b) - 1); }

double k_of(double f) { return f * 65536 / kTickRate; }
double hz_of(double k) { return k * kTickRate / 65536; }

// The proportional kick (256 units for one tick at each verdict) keeps the
// NCO's step forwards and under half a cycle only while 256 < K < 32512.
constexpr double kKick = 256, kHalfCycle = 32768;

// ", near 1/6 of the tick rate" where f lies within 0.1 % of a whole fraction.
std::string near_fraction(double f) {
  for (unsigned n = 2; n <= 16; ++n)
    if (std::fabs(f * n / kTickRate - 1) < 1e-3) return fmt::format(", near 1/{} of the tick rate", n);
  return "";
}

std::string hold_loss_text(const HoldLoss& l, unsigned phases) {
  if (l.hz < 0) return "";
  std::string text = fmt::format("at {} {} of {} phase{} lost lock", hz(l.hz), l.failed, phases, phases == 1 ? "" : "s");
  if (l.slipped.low > 0) {
    const bool at_end = std::fabs(l.slipped.low - l.hz) < 0.01 && std::fabs(l.slipped.high - l.hz) < 0.01;
    text += at_end ? fmt::format(", slipping a cycle while held there")
            : l.slipped.low == l.slipped.high ? fmt::format(", the first slip at {}", hz(l.slipped.low))
                                              : fmt::format(", the first slips at {} to {}", hz(l.slipped.low), hz(l.slipped.high));
  }
  return text;
}

std::string lock_and_hold_text(const Datasheet& d) {
  const auto compare = [&](double lock, double hold, const Edge& hold_edge, const char* beyond, const char* end) {
    const std::string lost =
        hold_edge.beyond < 0 ? "" : fmt::format(" (a locked loop moved on to {} lost lock)", hz(hold_edge.beyond));
    if (lock == hold) return fmt::format("at the {} both end at {}{}", end, hz(hold), lost);
    return fmt::format("at the {} the hold range reaches {:.1f} % {} the lock range, to {} against {}{}", end,
                       percent_apart(lock, hold), beyond, hz(hold), hz(lock), lost);
  };
  std::string text = fmt::format(
      "**Lock range and hold range.** The lock range is where the loop acquires from power-up; the hold range is "
      "where a loop already locked stays locked while the reference moves slowly, so it holds the lock range. Here "
      "{}, and {}.",
      compare(d.lock_range.low, d.hold_range.low, d.hold_low, "below", "bottom"),
      compare(d.lock_range.high, d.hold_range.high, d.hold_high, "above", "top"));
  // Why they end (nearly) together: both are set by the kick, which a locked
  // loop meets as surely as an acquiring one.
  const double k_low = hz_of(kKick), k_high = hz_of(kHalfCycle - kKick);
  const auto near = [](double a, double b) { return percent_apart(a, b) < 1; };
  const bool low_at_kick = near(d.lock_range.low, k_low) && near(d.hold_range.low, k_low);
  const bool high_at_kick = d.lock_high.beyond > 0 && d.lock_range.high <= k_high && d.lock_high.beyond >= k_high &&
                            near(d.hold_range.high, k_high);
  if (low_at_kick && high_at_kick)
    text += fmt::format(
        " They differ so little because neither edge is a limit of acquisition: both are where the proportional "
        "kick (K + 256 dK, the phase's step for the tick of each verdict) stops working. Below K = 256 ({}) a kick "
        "down moves the NCO's phase backwards; above K = 32512 ({}) a kick up moves it more than half a cycle in "
        "one tick, which the NCO's output cannot tell from a step back. A loop already locked meets that as "
        "surely as one acquiring. The lock range's low edge lies at K = {:.1f}, its high edge between K = {:.1f} "
        "and {:.1f}.",
        hz(k_low), hz(k_high), k_of(d.lock_range.low), k_of(d.lock_range.high), k_of(d.lock_high.beyond));
  return text;
}

std::string where_text(const Datasheet& d, const std::string& scan) {
  std::string text;
  std::vector<Span> below, above, islands_below, islands_above;
  for (const Span& s : d.locked_outside) (s.to < d.lock_range.low ? below : above).push_back(s);
  for (const Span& s : d.islands) (s.to < d.lock_range.low ? islands_below : islands_above).push_back(s);
  const double k_low = hz_of(kKick), k_high = hz_of(kHalfCycle - kKick);
  text += fmt::format("Below {} it does not lock at every frequency and phase. The frequency word is clamped at 128 "
                      "({:.2f} Hz)", hz(d.lock_range.low), hz_of(128));
  if (percent_apart(d.lock_range.low, k_low) < 1)
    text += fmt::format(", but below K = 256 ({}) a kick down turns the phase backwards, and whether the loop "
                        "survives that depends on how the reference's edges fall on the ticks: at every frequency "
                        "and phase down to {}, below that only here and there",
                        hz(k_low), hz(d.lock_range.low));
  text += ".";
  if (!below.empty())
    text += fmt::format(" So from {} to {} short stretches that lock ({}) alternate with unlocked islands ({}); "
                        "below {} nothing locks. None of those stretches is part of the lock range: do not rely on "
                        "them.",
                        hz(below.front().from), hz(d.lock_low.beyond), spans_text(below, hz),
                        spans_text(islands_below, hz), hz(below.front().from));
  if (d.lock_high.beyond < 0) {
    text += fmt::format(" At the top it locks up to half the tick rate, {}, where K reaches its clamp (32768) and the "
                        "NCO bit changes at every tick.", hz(kHalfTickHz));
  } else {
    text += fmt::format(" Above {} it does not lock at every frequency and phase", hz(d.lock_range.high));
    if (d.lock_range.high <= k_high && d.lock_high.beyond >= k_high)
      text += fmt::format(": from K = 32512 ({}) on, a kick up carries the phase more than half a cycle in one tick",
                          hz(k_high));
    text += ".";
    if (!islands_above.empty())
      text += fmt::format(" Unlocked island{} above the lock range: {}.", islands_above.size() == 1 ? "" : "s",
                          spans_text(islands_above, hz));
    for (const Span& s : above)
      text += fmt::format(" From {} to {} it locks again, with K between {} and {} (the clamp is 32768): so near half "
                          "the tick rate the sampled reference changes level at nearly every tick, as the NCO does "
                          "with K near its clamp.",
                          hz(s.from), hz(s.to), s.k_low, s.k_high);
    if (!above.empty() && d.hold_range.high < above.front().from)
      text += fmt::format(" A loop moved up from the lock range loses lock before it gets there (the hold range ends "
                          "at {}), so that stretch is no part of the hold range either.", hz(d.hold_range.high));
  }
  text += fmt::format(" No {}island as wide as {} lies between {} and {}, at these phases.",
                      d.islands.empty() ? "" : "other ", scan, hz(d.sweep.empty() ? 0 : d.sweep.front().from),
                      hz(kHalfTickHz));
  return text;
}
}  // namespace

std::string points_csv(const std::vector<PlannedPoint>& points, const std::vector<PointResult>& results,
                       const std::vector<bool>& done) {
  Text out;
  out << "group,hz,from_hz,duty,phase,jitter_us,flip,seed,ticks,window,change_tick,locked,ratio,ref_hz,nco_hz,"
         "error_ppm,K_mean,K_min,K_max,display_min,display_max,phase_offset_ticks,phase_spread_ticks,lock_ticks,"
         "slip_hz,round,reference\n";
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!done[i]) continue;
    const PlannedPoint& p = points[i];
    const PointResult& r = results[i];
    out << fmt::format("{},{:.6f},{:.6f},{:.3f},{:.4f},{:.4f},{:.9f},{},{},{},{},{},{:.6f},{:.6f},{:.6f},{:.3f},{:.4f},{},{},{},{},"
                       "{:.3f},{:.0f},{},{:.3f},{},\"{}\"\n",
                       p.group, p.hz, p.from_hz, p.duty, p.phase, p.jitter_us, p.flip, p.seed, p.plan.ticks,
                       p.plan.window, p.plan.change_tick, r.locked ? 1 : 0, r.ratio, r.ref_hz, r.nco_hz, r.error_ppm,
                       r.k_mean, r.k_min, r.k_max, r.display_min, r.display_max, r.phase_offset, r.phase_spread,
                       r.lock_ticks, r.slip_hz, p.round, p.reference);
  }
  return out.s;
}

std::string resolution_line(const Scale& s) {
  const Scale full = Scale::of(false);
  const Grid f = Method::frequencies(), n = Method::jitter_us(), du = Method::duties();
  const auto pair = [&](const std::string& quick, const std::string& whole) {
    return s.quick ? fmt::format("{} (full run {})", quick, whole) : whole;
  };
  return fmt::format(
      "scans every {} in frequency, every {} in duty and every {} in noise; edges to {} in frequency, {} in duty and "
      "{} in noise; reference phases: {}; noise seeds: {}",
      pair(log_step(f, s.frequency_stride), log_step(f, full.frequency_stride)),
      pair(linear_step(du, s.duty_stride), linear_step(du, full.duty_stride)),
      pair(ratio_step(n, s.noise_stride), ratio_step(n, full.noise_stride)), log_step(f, Method::kFrequencyResolution),
      linear_step(du, Method::kDutyResolution),
      pair(log_step(n, s.noise_resolution), log_step(n, full.noise_resolution)),
      pair(std::to_string(s.phases), std::to_string(full.phases)), pair(std::to_string(s.seeds), std::to_string(full.seeds)));
}

std::string summary_json(const Datasheet& d, const RunFacts& run) {
  nlohmann::ordered_json j;
  const auto edge = [](const Edge& e) { return nlohmann::json::array({e.at, e.beyond < 0 ? nlohmann::json() : nlohmann::json(e.beyond)}); };
  const auto spans = [](const std::vector<Span>& list) {
    nlohmann::json a = nlohmann::json::array();
    for (const Span& s : list) a.push_back({s.from, s.to});
    return a;
  };
  j["lock_range_hz"] = range(d.lock_range);
  j["hold_range_hz"] = range(d.hold_range);
  j["lock_range_edges_hz"] = {{"low", edge(d.lock_low)}, {"high", edge(d.lock_high)}};
  j["hold_range_edges_hz"] = {{"low", edge(d.hold_low)}, {"high", edge(d.hold_high)}};
  j["unlocked_islands_hz"] = spans(d.islands);
  j["locked_outside_hz"] = spans(d.locked_outside);
  j["display_error_ppm"] = d.display_error_ppm;
  j["display_error_range_ppm"] = {d.display_error_min_ppm, d.display_error_max_ppm};
  j["static_error_ppm"] = d.static_error_ppm;
  j["ripple_k_max"] = d.ripple_k_max;
  for (const auto& [key, t] : d.step_lock_times) {
    j["lock_time_ticks"][key] = t.median;
    j["lock_time_range_ticks"][key] = {t.min, t.max};
    j["lock_time_locked_phases"][key] = fmt::format("{}/{}", t.locked, t.runs);
  }
  for (const auto& [key, t] : d.power_up_lock_times) {
    j["power_up_lock_time_ticks"][key] = t.median;
    j["power_up_lock_time_range_ticks"][key] = {t.min, t.max};
  }
  for (const auto& [key, w] : d.duty_windows) {
    j["duty_window"][key] = range(w.window);
    j["duty_window_edges"][key] = {{"low", edge(w.low)}, {"high", edge(w.high)}};
    j["duty_locked_outside"][key] = spans(w.locked_outside);
    j["duty_unlocked"][key] = nlohmann::json::array();
    for (const auto& list : w.unlocked)
      for (const Fraction& f : list) j["duty_unlocked"][key].push_back({f.duty, f.ratio});
  }
  for (const auto& [key, l] : d.jitter_limits_us) {
    j["jitter_limit_us"][key] = l.limit;
    j["jitter_first_fail_us"][key] = l.first_fail < 0 ? nlohmann::json() : nlohmann::json(l.first_fail);
  }
  for (const auto& [key, l] : d.flip_limits) {
    j["flip_limit"][key] = l.limit;
    j["flip_first_fail"][key] = l.first_fail < 0 ? nlohmann::json() : nlohmann::json(l.first_fail);
  }
  j["no_signal"] = {{"low", {{"K", d.no_signal_k_low}, {"display_hz", d.no_signal_display_low}, {"nco_hz", d.no_signal_nco_hz_low}}},
                    {"high", {{"K", d.no_signal_k_high}, {"display_hz", d.no_signal_display_high}, {"nco_hz", d.no_signal_nco_hz_high}}}};
  j["unlocked_inside_lock_range_hz"] = nlohmann::json::array();  // none: the range is the locking stretch around 1 kHz
  j["locked_outside_lock_range_hz"] = d.locked_outside_hz;
  j["lock_definition"] = fmt::format(
      "over the judged window the NCO's net phase advance (sum of K + 256 dK) is within one cycle of the reference's "
      "cycles and its mean frequency within {} ppm of the reference's", kLockPpm);
  j["search"] = {{"resolution", resolution_line(d.search.scale)},
                 {"phases", d.search.scale.phases},
                 {"seeds", d.search.scale.seeds},
                 {"frequency_scan_step", Method::frequencies().unit() * static_cast<double>(d.search.scale.frequency_stride)},
                 {"frequency_resolution", Method::frequencies().unit() * Method::kFrequencyResolution},
                 {"duty_scan_step", Method::duties().unit() * static_cast<double>(d.search.scale.duty_stride)},
                 {"duty_resolution", Method::duties().unit() * Method::kDutyResolution},
                 {"frequencies_judged", d.search.frequency_points},
                 {"hold_rate_per_second", Method::kHoldRate}};
  j["tick_rate_hz"] = kTickRate;
  j["run"] = {{"quick", run.quick}, {"jobs", run.jobs}, {"wall_seconds", run.wall_seconds}, {"ticks", run.ticks},
              {"points", run.points}, {"rounds", run.rounds}};
  return j.dump(2) + '\n';
}

std::string datasheet_md(const Datasheet& d, const RunFacts& run) {
  Text out;
  const Scale& s = d.search.scale;
  const Grid fg = Method::frequencies(), dg = Method::duties(), jg = Method::jitter_us();
  const std::string scan = log_step(fg, s.frequency_stride), resolution = log_step(fg, Method::kFrequencyResolution);
  const auto duty = [](double v) { return fmt::format("{:.3f}", v); };
  out << "# tonelock: the loop's datasheet\n\n";
  out << fmt::format(
      "Measured by `tonelock-sim characterise{}` on the firmware's own sample tick (host build): {} points in {} "
      "rounds, {} sample ticks in {:.1f} s on {} processes. The tick rate is the chip's, 84 MHz / 841 = {:.2f} Hz. "
      "Every point starts from power-up (K = 655, phase 4096) unless it says otherwise.\n\n",
      run.quick ? " --quick" : "", run.points, run.rounds, run.ticks, run.wall_seconds, run.jobs, kTickRate);
  if (run.quick)
    out << fmt::format(
        "**A quick run.** It makes the full run's measurements (the same run lengths, judged windows and test of "
        "lock) on coarser searches: {}. Its edges are found the same way; an island narrower than its scan step "
        "({}) can go unseen, and fewer phases and seeds can pass a point that the full run fails. Quote the full "
        "run's figures.\n\n",
        resolution_line(s), scan);
  out << "![lock range, static error, ripple, lock time, duty map and noise tolerance](datasheet.png)\n\n";

  out << "## How the edges were found\n\n";
  const std::string phases =
      s.phases == 1 ? "at reference phase 0 at power-up"
                    : fmt::format("at every one of {} reference phases at power-up (0, 1/{} ... {}/{} of a cycle)", s.phases,
                                  s.phases, s.phases - 1, s.phases);
  out << fmt::format(
      "Every edge here was found by search, not read off a sample. A search scans a grid, then bisects each change "
      "of verdict between neighbouring scan points until the points judged on its two sides are at most the "
      "resolution apart; the edge lies between them. A frequency or a duty counts as locking only if the loop "
      "locks from power-up {}; a noise level only if every one of {} seeds locks.\n\n",
      phases, s.seeds);
  out << "| edge | scan | resolution | each point judged by |\n|---|---|---|---|\n";
  out << fmt::format("| lock range and islands | every {} from {} to {} ({} frequencies judged in all) | {} | {} phases |\n",
                     scan, hz(fg.value(0)), hz(kHalfTickHz), d.search.frequency_points, resolution, s.phases);
  out << fmt::format(
      "| hold range | out from each end of the lock range in steps of {}, twice that, four times ... until lock is "
      "lost | {} | {} phases |\n",
      resolution, resolution, s.phases);
  out << fmt::format("| duty windows | every {} from {} to {} | {} | {} phases |\n", linear_step(dg, s.duty_stride),
                     duty(dg.value(0)), duty(dg.value(dg.units())), linear_step(dg, Method::kDutyResolution), s.phases);
  out << fmt::format("| jitter and flip limits | every {} from 0.2 to 200 us and from 1e-05 to 0.3 | {} | {} seeds |\n\n",
                     ratio_step(jg, s.noise_stride), log_step(jg, s.noise_resolution), s.seeds);
  out << fmt::format(
      "A stretch of one verdict at least one scan step wide holds a scan point, so none is missed; a narrower one "
      "can lie between two scan points unseen. So \"no other island\" below means: none as wide as {}, at these "
      "phases.\n\n",
      scan);

  out << "## Lock\n\n";
  out << fmt::format(
      "**Locked** means: over the judged window (the last {} ticks of a {}-tick run) the NCO completes the same "
      "number of cycles as the reference to within one, and its mean frequency is within {} ppm of the reference's. "
      "The NCO's cycles are its net phase advance, the sum of K + 256 dK over the window (65536 units a cycle), so a "
      "frequency counter on the sine output would read the same; the reference's are those of the ideal wave, so "
      "jitter and flipped levels add none.\n\n",
      Method::kWindowTicks, Method::kRunTicks, kLockPpm);
  out << "| figure | value | what it means |\n|---|---|---|\n";
  out << fmt::format("| lock range | {} to {} | acquired from power-up at 50 % duty at every phase; its low edge is at "
                     "{}, its high edge at {} |\n",
                     hz(d.lock_range.low), hz(d.lock_range.high), edge_text(d.lock_low, "does not lock", hz),
                     edge_text(d.lock_high, "does not lock", hz));
  out << fmt::format(
      "| hold range | {} to {} | a loop locked at an end of the lock range (as from power-up), then moved out at {:.0f} "
      "% of that frequency a second and held for a judged window: the farthest frequency at which every phase "
      "stayed locked without slipping a cycle. One step out, {}; {} |\n",
      hz(d.hold_range.low), hz(d.hold_range.high), Method::kHoldRate * 100,
      d.hold_low_loss.hz < 0 ? "it held to the end of the search below" : hold_loss_text(d.hold_low_loss, s.phases),
      d.hold_high_loss.hz < 0 ? "it held to the end of the search above" : hold_loss_text(d.hold_high_loss, s.phases));
  out << fmt::format("| static error | within ±{:.1f} ppm | the NCO's mean frequency against the reference, over "
                     "every locked point of the lock range (the largest at {}) |\n",
                     d.static_error_ppm, hz(d.static_error_at_hz));
  out << fmt::format("| ripple | K moves over at most {} units at the frequencies judged | the band of K while locked "
                     "in the lock range (1 unit = {:.3f} Hz), widest at {}{}; it widens with frequency, and most "
                     "close to whole fractions of the tick rate, where the reference's edges drift slowly across the "
                     "ticks, so between the frequencies judged it can be wider |\n",
                     d.ripple_k_max, kTickRate / 65536, hz(d.ripple_at_hz), near_fraction(d.ripple_at_hz));
  out << fmt::format("| display | reads {:+.0f} ppm ({:+.3f} %) high | the readout takes the tick rate as 100000 Hz, "
                     "the tick is 84 MHz / 841 = {:.2f} Hz; with K's ripple and truncation a reading is {:+.0f} to "
                     "{:+.0f} ppm off |\n",
                     d.display_error_ppm, d.display_error_ppm / 1e4, kTickRate, d.display_error_min_ppm,
                     d.display_error_max_ppm);
  out << fmt::format("| no signal | display reads {} Hz (line low) and {} Hz (line high) | K runs down to the clamp "
                     "(128); the NCO's net frequency is then {:.1f} Hz and {:.1f} Hz: its phase steps back and forth "
                     "and PE10 toggles at nearly every tick |\n",
                     d.no_signal_display_low, d.no_signal_display_high, d.no_signal_nco_hz_low, d.no_signal_nco_hz_high);
  out << "\n" << lock_and_hold_text(d) << "\n\n";

  out << "## Where it locks and where it does not\n\n";
  out << fmt::format("Every stretch the sweep found between {} and {}, from power-up at every phase. A row's ends are "
                     "judged frequencies; the change between two rows lies between the end of one and the start of "
                     "the next, at most {} apart.\n\n",
                     hz(fg.value(0)), hz(kHalfTickHz), resolution);
  out << "| from | to | from power-up |\n|---|---|---|\n";
  for (const Span& span : d.sweep) {
    const bool is_range = span.from == d.lock_range.low && span.to == d.lock_range.high && span.locks;
    const bool island = !span.locks && std::any_of(d.islands.begin(), d.islands.end(), [&](const Span& i) {
      return i.from == span.from;
    });
    out << fmt::format("| {} | {} | {} |\n", hz(span.from), hz(span.to),
                       is_range ? "locks: **the lock range**"
                       : span.locks ? "locks, apart from the lock range"
                       : island ? "**no lock**: an unlocked island"
                                : "no lock");
  }
  out << "\n" << where_text(d, scan) << "\n\n";

  out << "## Lock time\n\n";
  out << "Ticks from the change until K stays inside its final band (the band of K over the last quarter of the run, "
         "widened by one unit each side); the median and the range over the reference's phase at the change.\n\n";
  out << "| change | median | range over phases | phases locked |\n|---|---|---|---|\n";
  for (const char* key : {"1000->2000", "1000->5000", "5000->1000", "1000->20000", "20000->1000"}) {
    const LockTime& t = d.step_lock_times.at(key);
    out << fmt::format("| {} Hz | {} | {} | {}/{} |\n", key, ticks_and_ms(t.median), spread(t), t.locked, t.runs);
  }
  std::vector<std::pair<double, const LockTime*>> power_up;
  for (const auto& [key, t] : d.power_up_lock_times) power_up.emplace_back(std::stod(key), &t);
  std::sort(power_up.begin(), power_up.end());
  for (const auto& [f, t] : power_up)
    out << fmt::format("| power-up -> {:.0f} Hz | {} | {} | {}/{} |\n", f, ticks_and_ms(t->median), spread(*t), t->locked,
                       t->runs);

  out << "\n## Duty cycle\n\n";
  out << "The detector acts on both edges, so the NCO, whose own wave is always 50 % duty, meets uneven duty with "
         "a ripple in K and, past a point, settles on a fraction of the input frequency. The window is the stretch "
         "of duties around 0.5 that locks at every phase.\n\n";
  out << "| reference | duty window that locks | its edges | what happens outside it |\n|---|---|---|---|\n";
  for (const auto& [key, w] : d.duty_windows) {
    // What lies outside the window, in order of duty.
    std::vector<std::pair<double, std::string>> parts;
    for (const auto& list : w.unlocked)
      if (!list.empty()) parts.emplace_back(list.front().duty, describe_unlocked(list));
    for (const Span& span : w.locked_outside)
      parts.emplace_back(span.from, spans_text({span}, duty) + ": locks, apart from the window");
    std::sort(parts.begin(), parts.end());
    std::string outside;
    for (const auto& [from, text] : parts) outside += (outside.empty() ? "" : "; ") + text;
    out << fmt::format("| {} Hz | {} to {} | low {}, high {} | {} |\n", key, duty(w.window.low), duty(w.window.high),
                       edge_text(w.low, "fails", duty), edge_text(w.high, "fails", duty),
                       outside.empty() ? "locks at every duty judged" : outside);
  }

  out << "\n## Noise\n\n";
  out << "The largest noise at which every seed still locks, and so at every lower level judged; in brackets the "
         "lowest level judged at which a seed lost lock. Jitter moves each reference edge by a normally distributed "
         "time (cut at 3 sigma; an edge never passes the one before it, so crossing edges swallow the pulse between "
         "them); a flip inverts one tick's sample.\n\n";
  out << "| reference | jitter sigma | flip probability per tick |\n|---|---|---|\n";
  const auto noise = [](const NoiseLimit& l, const char* format) {
    const std::string at = l.limit > 0 ? fmt::format(fmt::runtime(format), l.limit) : "below the grid";
    return l.first_fail < 0 ? at + " (every level judged locks)"
                            : fmt::format("{} ({} fails)", at, fmt::format(fmt::runtime(format), l.first_fail));
  };
  for (const auto& [key, l] : d.jitter_limits_us)
    out << fmt::format("| {} Hz | {} | {} |\n", key, noise(l, "{:.2f} us"), noise(d.flip_limits.at(key), "{:.2e}"));
  out << "\nEvery point is a row of `points.csv`, whose last column gives the `tonelock-sim trace` options that "
         "reproduce its reference (add `--ticks` with the row's `ticks`); its `round` says which round of the search "
         "ran it (1: the scans and the fixed points).\n";
  return out.s;
}

std::filesystem::path datasheet_plot_program() { return outputs::find_helper_program("datasheet_plot.py"); }

void draw_datasheet_png(const std::filesystem::path& program, const std::filesystem::path& dir, outputs::OutputFile& png) {
  try {
    outputs::run_picture_program(program, {dir.string(), "-"}, "", png);
  } catch (const std::exception&) {
    png.discard();
    throw;
  }
}

}  // namespace sim
