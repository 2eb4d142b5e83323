// What a run left for a scenario's expectations: the lock after each change,
// the stack, how it ended, and the summary's warnings by name (so that a
// scenario can allow some: scenario::warning_names()).
#include <fmt/format.h>

#include "vboard/board_run.h"

namespace vboard {

namespace {
// The set-up checks' kinds as the scenarios name them.
std::string setup_warning_name(const std::string& kind) {
  if (kind.starts_with("clock off")) return "clock-off";
  if (kind == "latency") return "flash-latency";
  return kind;  // pll, buses, prefetch, vtor, reset
}
}  // namespace

scenario::RunFacts BoardRun::facts(int status, const RunEnd& end) const {
  scenario::RunFacts f;
  f.end = static_cast<double>(machine_.seconds());
  f.status = status;
  f.status_text = incomplete_.empty() ? "completed" : incomplete_;
  if (const auto& e = machine_.semihosting().exit(); e && incomplete_.empty())
    f.status_text = "ended by the firmware through semihosting, " + e->describe();
  f.faulted = end.result.outcome != Outcome::completed;
  f.stack_bytes = machine_.stack_high_water();
  f.locks = locks_;

  const auto& chip = board_.chip();
  auto& w = f.warnings;
  for (const SetupChecks::Warning& s : board_.checks().warnings()) w.push_back({setup_warning_name(s.kind), s.message});
  for (unsigned ch = 1; ch <= 2; ++ch)
    if (const auto n = board_.checks().dac_outside(ch); n > 0)
      w.push_back({"dac-range", fmt::format("DAC channel {}: {} samples outside the output buffer's linear range", ch, n)});
  if (const auto why = chip.rcc.pll_misconfigured(); why && (chip.rcc.cr() & (1u << 24)) != 0)
    w.push_back({"pll-unlocked", fmt::format("the PLL is on but never locks: {}", *why)});
  if (const auto n = ticks_.overruns(); n > 0)
    w.push_back({"tick-overrun", fmt::format("{} tick{} overran the period", n, n == 1 ? "" : "s")});
  if (const auto n = chip.lcd.diagnostics_total(); n > 0)
    w.push_back({"display-controller", chip.lcd.diagnostics().empty() ? fmt::format("{} complaints", n)
                                                                       : chip.lcd.diagnostics().front().message});
  for (const std::string& r : reference_warnings_) w.push_back({"reference", r});
  for (const Semihosting::Refused& r : machine_.semihosting().refused())
    w.push_back({"semihosting", fmt::format("{}: answered -1 ({} call{})", r.what, r.count, r.count == 1 ? "" : "s")});
  if (const auto n = machine_.guessed_stamps(); n > 0)
    w.push_back({"guessed-stamps", fmt::format("{} peripheral accesses stamped at a guess", n)});
  return f;
}

}  // namespace vboard
