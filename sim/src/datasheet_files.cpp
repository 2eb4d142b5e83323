#include "datasheet_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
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
  return "no steady fraction (NCO/reference below 1/3)";
}

// Runs of neighbouring duties with the same outcome: "0.05 to 0.09: ...; ...".
std::string describe_unlocked(const std::vector<Fraction>& list) {
  std::string text;
  for (std::size_t i = 0; i < list.size();) {
    std::size_t j = i;
    while (j + 1 < list.size() && ratio_class(list[j + 1].ratio) == ratio_class(list[i].ratio) &&
           list[j + 1].duty - list[j].duty < 0.011)
      ++j;
    if (!text.empty()) text += "; ";
    text += list[i].duty == list[j].duty ? fmt::format("{:.3f}: {}", list[i].duty, ratio_class(list[i].ratio))
                                         : fmt::format("{:.3f} to {:.3f}: {}", list[i].duty, list[j].duty,
                                                       ratio_class(list[i].ratio));
    i = j + 1;
  }
  return text;
}

std::string spread(const LockTime& t) { return t.locked == 0 ? "none locked" : fmt::format("{} to {}", t.min, t.max); }

std::string ticks_and_ms(std::int64_t ticks) {
  if (ticks < 0) return "no lock";
  return fmt::format("{} ({:.1f} ms)", ticks, ticks / kTickRate * 1e3);
}
}  // namespace

std::string points_csv(const std::vector<PlannedPoint>& points, const std::vector<PointResult>& results,
                       const std::vector<bool>& done) {
  Text out;
  out << "group,hz,from_hz,duty,phase,jitter_us,flip,seed,ticks,window,change_tick,locked,ratio,ref_hz,nco_hz,"
         "error_ppm,K_mean,K_min,K_max,display_min,display_max,phase_offset_ticks,phase_spread_ticks,lock_ticks,"
         "slip_hz,reference\n";
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!done[i]) continue;
    const PlannedPoint& p = points[i];
    const PointResult& r = results[i];
    out << fmt::format("{},{:.6f},{:.6f},{:.3f},{:.4f},{:.4f},{:.7f},{},{},{},{},{},{:.6f},{:.6f},{:.6f},{:.3f},{:.4f},{},{},{},{},"
                       "{:.3f},{:.0f},{},{:.3f},\"{}\"\n",
                       p.group, p.hz, p.from_hz, p.duty, p.phase, p.jitter_us, p.flip, p.seed, p.plan.ticks,
                       p.plan.window, p.plan.change_tick, r.locked ? 1 : 0, r.ratio, r.ref_hz, r.nco_hz, r.error_ppm,
                       r.k_mean, r.k_min, r.k_max, r.display_min, r.display_max, r.phase_offset, r.phase_spread,
                       r.lock_ticks, r.slip_hz, p.reference);
  }
  return out.s;
}

std::string summary_json(const Datasheet& d, const RunFacts& run) {
  nlohmann::ordered_json j;
  j["lock_range_hz"] = range(d.lock_range);
  j["hold_range_hz"] = range(d.hold_range);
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
  for (const auto& [key, w] : d.duty_windows) j["duty_window"][key] = range(w);
  for (const auto& [key, list] : d.fractional_locks)
    for (const Fraction& f : list) j["duty_unlocked"][key].push_back({f.duty, f.ratio});
  for (const auto& [key, l] : d.jitter_limits_us) j["jitter_limit_us"][key] = l.limit;
  for (const auto& [key, l] : d.flip_limits) j["flip_limit"][key] = l.limit;
  j["no_signal"] = {{"low", {{"K", d.no_signal_k_low}, {"display_hz", d.no_signal_display_low}, {"nco_hz", d.no_signal_nco_hz_low}}},
                    {"high", {{"K", d.no_signal_k_high}, {"display_hz", d.no_signal_display_high}, {"nco_hz", d.no_signal_nco_hz_high}}}};
  j["unlocked_inside_lock_range_hz"] = d.unlocked_inside;
  j["locked_outside_lock_range_hz"] = d.locked_outside;
  j["lock_definition"] = fmt::format(
      "over the judged window the NCO's net phase advance (sum of K + 256 dK) is within one cycle of the reference's "
      "cycles and its mean frequency within {} ppm of the reference's", kLockPpm);
  j["tick_rate_hz"] = kTickRate;
  j["run"] = {{"quick", run.quick}, {"jobs", run.jobs}, {"wall_seconds", run.wall_seconds}, {"ticks", run.ticks}};
  return j.dump(2) + '\n';
}

std::string datasheet_md(const Datasheet& d, const RunFacts& run) {
  Text out;
  const auto& lt = d.step_lock_times;
  out << "# tonelock: the loop's datasheet\n\n";
  out << fmt::format(
      "Measured by `tonelock-sim characterise{}` on the firmware's own sample tick (host build): "
      "{} sample ticks in {:.1f} s on {} processes. The tick rate is the chip's, 84 MHz / 841 = {:.2f} Hz. "
      "Every point starts from power-up (K = 655, phase 4096) unless it says otherwise.\n\n",
      run.quick ? " --quick" : "", run.ticks, run.wall_seconds, run.jobs, kTickRate);
  out << "![lock range, static error, ripple, lock time, duty map and noise tolerance](datasheet.png)\n\n";
  out << "## Lock\n\n";
  out << fmt::format(
      "**Locked** means: over the judged window (the last {} ticks of a {}-tick run for the static sweep) the NCO "
      "completes the same number of cycles as the reference to within one, and its mean frequency is within {} ppm "
      "of the reference's. The NCO's cycles are its net phase advance, the sum of K + 256 dK over the window "
      "(65536 units a cycle), so a frequency counter on the sine output would read the same; the reference's are "
      "those of the ideal wave, so jitter and flipped levels add none.\n\n",
      run.quick ? 65536 : 131072, run.quick ? 262144 : 524288, kLockPpm);
  out << "| figure | value | what it means |\n|---|---|---|\n";
  out << fmt::format("| lock range | {:.1f} Hz to {:.1f} Hz | acquired from power-up at 50 % duty (the edges found to a "
                     "fraction of the sweep's step) |\n",
                     d.lock_range.low, d.lock_range.high);
  out << fmt::format("| hold range | {:.1f} Hz{} to {:.1f} Hz{} | locked at 1 kHz, then the reference ramped slowly "
                     "down to 150 Hz and up to {:.1f} Hz; the frequency where the phase first slipped a whole cycle |\n",
                     d.hold_range.low, d.hold_low_to_end ? " (held to the ramp's end)" : "", d.hold_range.high,
                     d.hold_high_to_end ? " (held to the ramp's end)" : "", kTickRate / 2);
  out << fmt::format("| static error | within ±{:.1f} ppm | the NCO's mean frequency against the reference, over "
                     "every locked point of the sweep |\n",
                     d.static_error_ppm);
  out << fmt::format("| ripple | K moves over at most {} units | the band of K while locked (1 unit = {:.3f} Hz); it "
                     "widens with frequency |\n",
                     d.ripple_k_max, kTickRate / 65536);
  out << fmt::format("| display | reads {:+.0f} ppm ({:+.3f} %) high | the readout takes the tick rate as 100000 Hz, "
                     "the tick is 84 MHz / 841 = {:.2f} Hz; with K's ripple and truncation a reading is {:+.0f} to "
                     "{:+.0f} ppm off |\n",
                     d.display_error_ppm, d.display_error_ppm / 1e4, kTickRate, d.display_error_min_ppm,
                     d.display_error_max_ppm);
  out << fmt::format("| no signal | display reads {} Hz (line low) and {} Hz (line high) | K runs down to the clamp "
                     "(128); the NCO's net frequency is then {:.1f} Hz and {:.1f} Hz: its phase steps back and forth "
                     "and PE10 toggles at nearly every tick |\n",
                     d.no_signal_display_low, d.no_signal_display_high, d.no_signal_nco_hz_low, d.no_signal_nco_hz_high);
  out << "\n## Where it does not lock\n\n";
  out << fmt::format(
      "Below {:.1f} Hz the loop does not acquire: the frequency word is clamped at 128 ({:.2f} Hz), and near the "
      "clamp the proportional step (256 units) is larger than K, so the phase moves backwards on every detector "
      "kick. ",
      d.lock_range.low, 128 * kTickRate / 65536);
  if (d.lock_range.high >= kTickRate / 2 - 0.01)
    out << fmt::format("At the top it locks up to half the tick rate, {:.1f} Hz, where K reaches its clamp (32768) and "
                       "the NCO bit changes at every tick.", kTickRate / 2);
  else
    out << fmt::format("Above {:.1f} Hz the reference's period is within a few ticks and the loop no longer follows it.",
                       d.lock_range.high);
  if (!d.unlocked_inside.empty()) {
    out << " Inside the range these swept frequencies did not lock:";
    for (const double hz : d.unlocked_inside) out << fmt::format(" {:.1f}", hz);
    out << " Hz.";
  }
  if (!d.locked_outside.empty()) {
    out << " Outside it, these swept frequencies locked on their own, apart from the range:";
    for (const double hz : d.locked_outside) out << fmt::format(" {:.1f}", hz);
    out << " Hz; the loop cannot be relied on there.";
  }
  out << "\n\n## Lock time\n\n";
  out << "Ticks from the change until K stays inside its final band (the band of K over the last quarter of the run, "
         "widened by one unit each side); the median and the range over the reference's phase at the change.\n\n";
  out << "| change | median | range over phases | phases locked |\n|---|---|---|---|\n";
  for (const char* key : {"1000->2000", "1000->5000", "5000->1000", "1000->20000", "20000->1000"}) {
    const LockTime& t = lt.at(key);
    out << fmt::format("| {} Hz | {} | {} | {}/{} |\n", key, ticks_and_ms(t.median), spread(t), t.locked, t.runs);
  }
  std::vector<std::pair<double, const LockTime*>> power_up;
  for (const auto& [key, t] : d.power_up_lock_times) power_up.emplace_back(std::stod(key), &t);
  std::sort(power_up.begin(), power_up.end());
  for (const auto& [hz, t] : power_up)
    out << fmt::format("| power-up -> {:.0f} Hz | {} | {} | {}/{} |\n", hz, ticks_and_ms(t->median), spread(*t), t->locked,
                       t->runs);
  out << "\n## Duty cycle\n\n";
  out << "The detector acts on both edges, so the NCO, whose own wave is always 50 % duty, meets uneven duty with "
         "a ripple in K and, past a point, settles on a fraction of the input frequency.\n\n";
  out << "| reference | duty window that locks | what happens outside it |\n|---|---|---|\n";
  for (const auto& [key, w] : d.duty_windows) {
    const auto it = d.fractional_locks.find(key);
    const std::string outside = it == d.fractional_locks.end() ? "" : describe_unlocked(it->second);
    out << fmt::format("| {} Hz | {:.3f} to {:.3f} | {} |\n", key, w.low, w.high,
                       outside.empty() ? "locks at every duty tried" : outside);
  }
  out << "\n## Noise\n\n";
  out << "The largest noise at which every seed still locks (and so at every lower level tried). Jitter moves each "
         "reference edge by a normally distributed time (cut at 3 sigma; an edge never passes the one before it, so "
         "crossing edges swallow the pulse between them); a flip inverts one tick's sample.\n\n";
  out << "| reference | jitter sigma | flip probability per tick |\n|---|---|---|\n";
  for (const auto& [key, l] : d.jitter_limits_us)
    out << fmt::format("| {} Hz | {:.2f} us | {:.2e} |\n", key, l.limit, d.flip_limits.at(key).limit);
  out << "\nEvery point is a row of `points.csv`, whose last column gives the `tonelock-sim trace` options that "
         "reproduce its reference (add `--ticks` with the row's `ticks`).\n";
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
