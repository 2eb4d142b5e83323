// The probed pins' edges as CSV, one row an edge: time_ns,pin,level (the
// board time in nanoseconds, "PD12", 0 or 1), each pin's level at the start
// first, at the time the run starts.
#pragma once

#include <vector>

#include "outputs/output_file.h"
#include "vboard/pin_activity.h"
#include "vboard/stm32f407_board.h"

namespace vboard {

class ProbeCsv {
 public:
  ProbeCsv(outputs::OutputFile& file, Stm32f407Board& board, std::vector<PinName> pins);
};

}  // namespace vboard
