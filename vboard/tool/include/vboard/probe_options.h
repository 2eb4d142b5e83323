// --probe PINS: pins of any port watched besides tonelock's own, in the
// waveforms (--vcd, --sr), in a CSV of their edges (--probe-csv) and in the
// summary with their edges.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vboard/pin_activity.h"

namespace vboard {

class ProbeOptions {
 public:
  void add_to(CLI::App& app);
  // After parsing: --probe-csv needs pins (throws CLI::ValidationError).
  void check_parsed() const;
  // In the order given, each once.
  std::vector<PinName> pins() const;
  const std::optional<std::string>& csv() const { return csv_; }

 private:
  std::vector<std::string> items_;
  std::optional<std::string> csv_;
};

}  // namespace vboard
