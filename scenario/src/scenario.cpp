#include "scenario/scenario.h"

#include <algorithm>

namespace scenario {

std::vector<double> change_times(const Scenario& s) {
  std::vector<double> times;
  for (const Change& c : s.timeline) {
    times.push_back(c.at);
    if (!c.reference.wave) continue;
    for (const trace::ProfilePoint& p : c.reference.wave->profile)
      if (p.at.numerator != 0) times.push_back(c.at + p.at.value());
  }
  std::sort(times.begin(), times.end());
  return times;
}

const std::vector<WarningName>& warning_names() {
  static const std::vector<WarningName> names = {
      {"clock-off", "a peripheral used while its clock is off"},
      {"pll", "the main PLL outside the datasheet's limits"},
      {"pll-unlocked", "the PLL on but never locking"},
      {"buses", "bus clocks above the datasheet's limits"},
      {"flash-latency", "too few flash wait states for the clock and supply"},
      {"prefetch", "the flash's prefetch where the supply does not allow it"},
      {"vtor", "a vector table off its alignment"},
      {"reset", "a system reset asked for (SYSRESETREQ)"},
      {"dac-range", "DAC codes outside the output buffer's linear range"},
      {"tick-overrun", "a sample tick that overran its period"},
      {"display-controller", "the display controller's complaints"},
      {"reference", "a reference above half the tick rate or below the loop's clamp"},
      {"guessed-stamps", "peripheral accesses stamped at a guess"},
      {"semihosting", "a semihosting call the board answers as unsupported"},
  };
  return names;
}

}  // namespace scenario
