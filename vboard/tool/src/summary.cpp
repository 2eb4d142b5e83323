#include "vboard/summary.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>

namespace vboard {

namespace {
std::string milliseconds(double seconds) { return fmt::format("{:.1f} ms", seconds * 1e3); }
}  // namespace

std::string estimate_reason(Timing timing, Estimated figure) {
  switch (timing) {
    case Timing::chip: {
      // The expected errors of vboard/README.md's "Timing models against silicon".
      const int percent = figure == Estimated::probe_pulse || figure == Estimated::tick_budget ? 15
                          : figure == Estimated::first_tick                                   ? 5
                                                                                              : 10;
      return fmt::format("chip model, \u00b1{} %", percent);
    }
    case Timing::cortex_m4: return "Cortex-M4 model, no flash or bus wait states";
    case Timing::instruction: return "one cycle an instruction, not the chip's time";
  }
  return "";
}

std::string describe_lock(const trace::StepLock& s, bool from_first_tick) {
  if (!s.not_judged.empty()) return "not judged: " + s.not_judged;
  if (!s.judged) return fmt::format("too few ticks to judge ({})", s.ticks);
  const std::string band = fmt::format("K {}..{} (display {}..{} Hz)", s.band.low, s.band.high,
                                       display_reading(s.band.low), display_reading(s.band.high));
  const std::string settled = fmt::format("NCO {:.2f} Hz ({:+.0f} ppm)", s.nco_hz, s.verdict.error_ppm);
  const std::string after = fmt::format("{} ({} ticks){}", milliseconds(s.lock_seconds()), s.lock_ticks,
                                        from_first_tick ? " from the first tick" : "");
  if (s.verdict.locked) return fmt::format("locked after {}, {}, {}", after, settled, band);
  if (s.verdict.ratio > 0 && std::fabs(s.verdict.ratio * s.window_cycles - s.window_cycles) <= 1)
    return fmt::format("K settled after {}, {}, {}; no cycle slipped, but {:.0f} reference cycles are too few to "
                       "show 50 ppm",
                       after, settled, band, s.window_cycles);
  return fmt::format("not locked: NCO {:.2f} Hz, {:.3f} of the reference, {}", s.nco_hz, s.verdict.ratio, band);
}

namespace {

// The loop's answer to each segment of the reference: those of a wave, and
// the lines held by a change made during the run.
std::string lock_lines(const RunNotes& notes, const SampleTicks& ticks) {
  std::string lines;
  const auto first = ticks.first_at();
  std::size_t shown = 0;
  for (const control::SegmentLock& l : notes.changes) {
    const control::Change* change = l.segment.change < notes.log.size() ? &notes.log[l.segment.change] : nullptr;
    const bool during_run = change != nullptr && change->source != control::Source::command_line;
    const std::string who = during_run && l.segment.first ? fmt::format(" ({})", control::source_name(change->source)) : "";
    const trace::StepLock& c = l.lock;
    if (!l.segment.wave) {
      if (during_run && l.segment.first)
        lines += fmt::format("  {:>9.6f} s, PE15 {}{}: no wave to lock to\n", c.at, change->description, who);
      continue;
    }
    const bool before_ticks = first && c.at < static_cast<double>(*first);
    lines += fmt::format("  {:>9.6f} s, {} {:.1f} Hz{}: {}\n", c.at, shown++ == 0 ? "at" : "to", c.ref_hz, who,
                         describe_lock(c, before_ticks));
  }
  if (lines.empty()) return lines;
  return "lock after each change of the reference (K's last exit from its final band, widened by one; judged over the "
         "last quarter before the next change):\n" +
         lines;
}

// How fast the run went (wall time paused not counted), and how it was paced.
std::string speed_line(const Machine& machine, const control::Controller::Pacing& pacing) {
  const double wall = machine.wall_seconds() - pacing.paused_wall_seconds;
  std::string line = fmt::format("speed:             {:.2f} simulated s per wall s ({:.2f} s wall, {} busy-wait passes "
                                 "fast-forwarded)",
                                 wall > 0 ? static_cast<double>(machine.seconds()) / wall : 0.0, wall,
                                 machine.fast_forwarded_passes());
  if (pacing.paced) {
    line += fmt::format(", paced at {}", control::describe_speed(pacing.speed));
    if (pacing.slices > 0 && 2 * pacing.flat_out > pacing.slices)
      line += fmt::format(", could not keep up: flat out at {:.0f} % of its slices",
                          100.0 * static_cast<double>(pacing.flat_out) / static_cast<double>(pacing.slices));
  }
  if (pacing.paused_wall_seconds > 0) line += fmt::format(", paused for {:.2f} s wall", pacing.paused_wall_seconds);
  return line + "\n";
}

}  // namespace

std::string summary(const Machine& machine, const Stm32f407Board& board, const SampleTicks& ticks,
                    const ProbePulse& pulse, const DisplayRefresh& refresh, const RunNotes& notes) {
  const auto& chip = board.chip();
  const outputs::LcdLines lines = chip.lcd.shown();
  std::string out;
  if (notes.tonelock || chip.lcd.strobes() > 0) {
    out = outputs::lcd_text_box(lines);
    if (!out.empty() && out.back() != '\n') out += '\n';
    const auto hz = shown_frequency(lines);
    out += fmt::format("display shows:     {}\n", hz ? fmt::format("{} Hz", *hz) : std::string("no frequency"));
  }
  if (!notes.incomplete.empty())
    out += fmt::format("run:               cut short, {}, at {:.6f} s\n", notes.incomplete, static_cast<double>(machine.seconds()));
  out += fmt::format("simulated time:    {:.6f} s ({} core cycles, {})\n", static_cast<double>(machine.seconds()),
                     machine.cycles(), machine.timing().describe(machine.instructions()));
  // A PLL that never locks leaves the core on the clock it had, which the firmware may not expect.
  if (const auto why = chip.rcc.pll_misconfigured(); why && (chip.rcc.cr() & (1u << 24)) != 0)
    out += fmt::format("clock:             the PLL is on but never locks: {}; the core stays at {} Hz\n", *why,
                       chip.rcc.hclk().value);
  out += notes.console;
  out += notes.pins;
  const auto k = ticks.k();
  std::string when;
  const auto first = ticks.first_at();
  if (first) when = fmt::format(", the first at {:.6f} s", static_cast<double>(*first));
  const std::string start_estimate = fmt::format("the first's time: {}", estimate_reason(notes.timing, Estimated::first_tick));
  if (const auto period = ticks.period()) {
    when += fmt::format(", then one every {:.4f} us ({:.2f} Hz{})", static_cast<double>(*period) * 1e6,
                        1 / static_cast<double>(*period), first ? "; " + start_estimate : std::string());
  } else if (first) {
    when += fmt::format(" ({})", start_estimate);
  }
  if (notes.tonelock || ticks.count() > 0)
    out += fmt::format("sample ticks:      {}{}{}\n", ticks.count(), k ? fmt::format(" (K = {})", *k) : std::string(), when);
  out += lock_lines(notes, ticks);
  const auto spread = [](const Spread& s, const char* unit) {
    return s.count == 0 ? std::string("none")
                        : fmt::format("min {} / mean {:.1f} / max {} {}", s.min, s.mean(), s.max, unit);
  };
  const auto reason = [&](Estimated figure) { return estimate_reason(notes.timing, figure); };
  if (notes.tonelock || pulse.pulse().count > 0)
    out += fmt::format("PE8 probe pulse:   {}{}\n", spread(pulse.pulse(), "cycles"),
                       pulse.pulse().count == 0 ? std::string() : fmt::format(" ({})", reason(Estimated::probe_pulse)));
  if (const Spread& b = ticks.budget(); b.count > 0) {
    const auto period = tick_period(chip);
    out += fmt::format("tick budget: {}/{:.1f}/{} {}\n", b.min, b.mean(), b.max,
                       period ? fmt::format("of {:g} cycles ({:.1f} % at the mean; {})", *period,
                                            100 * b.mean() / *period, reason(Estimated::tick_budget))
                              : fmt::format("cycles (TIM5 stopped: no period; {})", reason(Estimated::tick_budget)));
  }
  if (notes.tonelock || ticks.handler().count > 0)
    out += fmt::format("tick handler:      {}, entry to return\n", spread(ticks.handler(), "instructions"));
  if (const Spread& r = refresh.interval(); r.count > 0)
    out += fmt::format("refresh interval:  min {:.3f} / mean {:.3f} / max {:.3f} ms ({})\n",
                       static_cast<double>(r.min) / 1e6, r.mean() / 1e6, static_cast<double>(r.max) / 1e6,
                       reason(Estimated::refresh_interval));
  out += fmt::format("stack high-water:  {} bytes below 0x{:08X}\n", machine.stack_high_water(), machine.initial_sp());
  out += speed_line(machine, notes.pacing);
  if (const auto n = machine.guessed_stamps(); n > 0)
    out += fmt::format("stamps:            {} peripheral access{} stamped at a guess (the instruction could not be told)\n",
                       n, n == 1 ? "" : "es");
  if (const auto n = ticks.overruns(); n > 0)
    out += fmt::format("warning:           {} tick{} overran {} period (an update event came while the handler ran), the first "
                       "at {:.6f} s\n",
                       n, n == 1 ? "" : "s", n == 1 ? "its" : "their", static_cast<double>(*ticks.first_overrun_at()));
  out += board.checks().report();
  if (const auto n = chip.lcd.diagnostics_total(); n > 0) {
    out += fmt::format("display controller: {} complaint{}", n, n == 1 ? "" : "s");
    if (!chip.lcd.diagnostics().empty()) out += ", first: " + chip.lcd.diagnostics().front().message;
    out += fmt::format("; its times: {}\n", reason(Estimated::display_timing));
  }
  for (const std::string& w : notes.warnings) out += fmt::format("warning:           {}\n", w);
  return out;
}

}  // namespace vboard
