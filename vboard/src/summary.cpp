#include "vboard/summary.h"

#include <fmt/format.h>

#include <cctype>

namespace vboard {

std::optional<long> shown_frequency(const outputs::LcdLines& lines) {
  const std::string& line = lines[0];
  const auto label = line.find("Fin=");
  const auto unit = line.find("Hz", label == std::string::npos ? 0 : label);
  if (label == std::string::npos || unit == std::string::npos) return std::nullopt;
  long value = 0;
  bool digits = false;
  for (std::size_t i = label + 4; i < unit; ++i) {
    const char c = line[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      value = value * 10 + (c - '0');
      digits = true;
    } else if (c != ' ' && c != '+') {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  return value;
}

std::string summary(const Machine& machine, const Stm32f407Board& board, const SampleTicks& ticks,
                    const ProbePulse& pulse) {
  const auto& chip = board.chip();
  const outputs::LcdLines lines = chip.lcd.shown();
  std::string out = outputs::lcd_text_box(lines);
  if (!out.empty() && out.back() != '\n') out += '\n';
  const auto hz = shown_frequency(lines);
  out += fmt::format("display shows:     {}\n", hz ? fmt::format("{} Hz", *hz) : std::string("no frequency"));
  out += fmt::format("simulated time:    {:.6f} s ({} core cycles, {})\n", static_cast<double>(machine.seconds()),
                     machine.cycles(), machine.timing().describe(machine.instructions()));
  // A PLL that never locks leaves the core on the clock it had, which the firmware may not expect.
  if (const auto why = chip.rcc.pll_misconfigured(); why && (chip.rcc.cr() & (1u << 24)) != 0)
    out += fmt::format("clock:             the PLL is on but never locks: {}; the core stays at {} Hz\n", *why,
                       chip.rcc.hclk().value);
  const auto k = ticks.k();
  out += fmt::format("sample ticks:      {}{}\n", ticks.count(), k ? fmt::format(" (K = {})", *k) : std::string());
  const auto spread = [](const Spread& s, const char* unit) {
    return s.count == 0 ? std::string("none")
                        : fmt::format("min {} / mean {:.1f} / max {} {}", s.min, s.mean(), s.max, unit);
  };
  out += fmt::format("PE8 probe pulse:   {}\n", spread(pulse.pulse(), "cycles"));
  out += fmt::format("tick handler:      {}, entry to return\n", spread(ticks.handler(), "instructions"));
  out += fmt::format("stack high-water:  {} bytes below 0x{:08X}\n", machine.stack_high_water(), machine.initial_sp());
  const double wall = machine.wall_seconds();
  out += fmt::format("speed:             {:.2f} simulated s per wall s ({:.2f} s wall, {} busy-wait passes fast-forwarded)\n",
                     wall > 0 ? static_cast<double>(machine.seconds()) / wall : 0.0, wall,
                     machine.fast_forwarded_passes());
  if (const auto n = machine.guessed_stamps(); n > 0)
    out += fmt::format("stamps:            {} peripheral access{} stamped at a guess (the instruction could not be told)\n",
                       n, n == 1 ? "" : "es");
  if (const auto n = chip.lcd.diagnostics_total(); n > 0) {
    out += fmt::format("display controller: {} complaint{}", n, n == 1 ? "" : "s");
    if (!chip.lcd.diagnostics().empty()) out += ", first: " + chip.lcd.diagnostics().front().message;
    out += '\n';
  }
  return out;
}

}  // namespace vboard
