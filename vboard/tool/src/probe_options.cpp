#include "vboard/probe_options.h"

#include <algorithm>

namespace vboard {

void ProbeOptions::add_to(CLI::App& app) {
  app.add_option("--probe", items_,
                 "Watch these pins (comma-separated; a range of one port as PD12-PD15): they join the --vcd and --sr "
                 "waveforms, their edges go to --probe-csv, and the summary counts each one's edges")
      ->delimiter(',')
      ->check(CLI::Validator(
          [](std::string& text) { return parse_pins(text).error; }, "", "pin"))
      ->type_name("PIN[,PIN...]");
  app.add_option("--probe-csv", csv_,
                 "Write every edge of the --probe pins to FILE ('-': standard output) as CSV: time_ns,pin,level, "
                 "each pin's level at the start first")
      ->type_name("FILE");
}

void ProbeOptions::check_parsed() const {
  if (csv_ && items_.empty()) throw CLI::ValidationError("--probe-csv", "needs the pins it writes: give --probe PINS");
}

std::vector<PinName> ProbeOptions::pins() const {
  std::vector<PinName> out;
  for (const std::string& item : items_)
    for (const PinName& p : parse_pins(item).pins)
      if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  return out;
}

}  // namespace vboard
