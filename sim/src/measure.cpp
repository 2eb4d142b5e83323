#include "sim/measure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "hostboard/firmware.h"
#include "sim/loop_sim.h"
#include "trace/tick_wave.h"

namespace sim {

namespace {

struct Window {
  std::int64_t k_sum = 0, phase_sum = 0;
  trace::KBand band;
  long double ref_start = 0, ref_end = 0;
  double period = 0;                // the reference's period in ticks as the window starts
  std::uint64_t last_ref_rise = 0;  // tick numbers; 0: none yet
  double offset_sum = 0, offset_min = 0, offset_max = 0;
  std::uint64_t offsets = 0;
};

// The ideal wave for judging, and what reaches the pin: the same wave, or it
// with flips, or the jittered continuous wave sampled at the ticks.
class Reference {
 public:
  explicit Reference(const trace::ReferenceSignal& signal)
      : ideal_(signal.profile, signal.duty, signal.phase), flips_(signal.flip, signal.seed), flip_(signal.flip > 0) {
    if (signal.jitter.numerator != 0) {
      trace::ReferenceSignal jittered = signal;
      jittered.flip = 0;
      sampled_ = std::make_unique<trace::SampledSource>(trace::make_signal_source(jittered));
    }
  }
  bool next() {
    bool level = ideal_.next();
    if (sampled_) level = sampled_->next();
    if (flip_ && tick_ == flips_.next()) {
      flips_.advance();
      level = !level;
    }
    ++tick_;
    return level;
  }
  const trace::TickWave& ideal() const { return ideal_; }

 private:
  trace::TickWave ideal_;
  std::unique_ptr<trace::SampledSource> sampled_;
  trace::FlipSchedule flips_;
  bool flip_;
  std::uint64_t tick_ = 0;
};

}  // namespace

PointResult measure(const PointPlan& point, const std::function<bool()>& stop) {
  LoopSim loop;
  Reference reference(point.reference);
  std::vector<std::uint16_t> k_history(point.ticks);
  const std::uint64_t judged_from = point.ticks - std::min(point.window, point.ticks);  // ticks before the window
  Window w;
  bool last_ref = false, last_nco = false;
  std::int64_t nco_units = 0;  // net phase advance since the change, for slips
  long double slip_origin = 0;
  PointResult result;
  for (std::uint64_t t = 1; t <= point.ticks; ++t) {
    if ((t & 0xFFFF) == 0 && stop && stop()) throw PointStopped{};
    if (t == judged_from + 1) {
      w.ref_start = reference.ideal().cycles_exact();
      const double hz = static_cast<double>(reference.ideal().hertz_now());
      w.period = hz > 0 ? kTickRate / hz : 0;
    }
    if (point.watch_slip && t == point.change_tick + 1) slip_origin = -reference.ideal().cycles_exact();
    const bool ref = reference.next();
    loop.step(ref);
    const std::int32_t k = K, step = K + 256 * dK;
    const bool nco = f_VCO != 0;  // the NCO bit as this tick saw it, the level PE10 takes
    k_history[t - 1] = static_cast<std::uint16_t>(k);
    if (point.watch_slip && t > point.change_tick && result.slip_hz < 0) {
      nco_units += step;
      const long double error = static_cast<long double>(nco_units) / 65536 - reference.ideal().cycles_exact() - slip_origin;
      if (std::fabs(static_cast<double>(error)) >= 1) result.slip_hz = static_cast<double>(reference.ideal().hertz_now());
    }
    if (t > judged_from) {
      w.k_sum += k;
      w.phase_sum += step;
      w.band.add(k);
      if (ref && !last_ref) w.last_ref_rise = t;
      if (nco && !last_nco && w.last_ref_rise != 0) {
        // An offset past half a period is an NCO rise ahead of the next reference rise.
        double offset = static_cast<double>(t - w.last_ref_rise);
        if (w.period > 0 && offset > w.period / 2) offset -= w.period;
        w.offsets == 0 ? (w.offset_min = w.offset_max = offset) : (w.offset_min = std::min(w.offset_min, offset),
                                                                   w.offset_max = std::max(w.offset_max, offset));
        w.offset_sum += offset;
        ++w.offsets;
      }
    }
    last_ref = ref;
    last_nco = nco;
  }
  w.ref_end = reference.ideal().cycles_exact();

  const double window = static_cast<double>(point.ticks - judged_from);
  const double ref_cycles = static_cast<double>(w.ref_end - w.ref_start);
  const double nco_cycles = static_cast<double>(w.phase_sum) / 65536.0;
  result.ref_hz = ref_cycles * kTickRate / window;
  result.nco_hz = nco_cycles * kTickRate / window;
  const trace::WindowVerdict verdict = trace::judge_window(nco_cycles, ref_cycles);
  result.ratio = verdict.ratio;
  result.error_ppm = verdict.error_ppm;
  result.locked = verdict.locked;
  result.k_mean = static_cast<double>(w.k_sum) / window;
  result.k_min = w.band.low;
  result.k_max = w.band.high;
  result.display_min = display_reading(w.band.low);
  result.display_max = display_reading(w.band.high);
  if (w.offsets > 0) {
    result.phase_offset = w.offset_sum / static_cast<double>(w.offsets);
    result.phase_spread = w.offset_max - w.offset_min;
  }
  if (result.locked) {
    const std::span<const std::uint16_t> after(k_history.data() + point.change_tick, point.ticks - point.change_tick);
    result.lock_ticks = static_cast<std::int64_t>(trace::lock_ticks(after, w.band));
  }
  return result;
}

}  // namespace sim
