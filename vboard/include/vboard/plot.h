// A PNG of a run: the reference against the NCO square wave and the DAC sine
// over the last milliseconds, and K over the whole run (matplotlib).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "trace/tick_record.h"
#include "vboard/signal_source.h"

namespace vboard {

class PlotData {
 public:
  void add(const trace::TickRecord& r, Seconds at);
  // Runs /usr/bin/python3 with matplotlib; throws std::runtime_error when it fails.
  void write_png(const std::filesystem::path& file) const;

 private:
  struct Row {
    double t;
    std::uint8_t ref, pe10;
    std::uint16_t dac1;
    std::int32_t k;
  };
  std::vector<Row> rows_;
};

}  // namespace vboard
