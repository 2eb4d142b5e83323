// Everything the user gave, checked before the board starts: how long the
// run is, what drives PE15, the plot's window, the pace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "control/reference_fields.h"
#include "trace/reference.h"
#include "vboard/board.h"
#include "vboard/tool_options.h"

namespace vboard {

struct RunPlan {
  std::optional<Seconds> until;         // the run's length in board time (none: until the ticks)
  std::optional<std::uint64_t> ticks;   // --ticks
  std::optional<control::Reference> reference;  // nothing: --ref-bits, levels below
  std::optional<trace::RefBits> levels;
  std::string description;              // of the reference, for gdb's "monitor ref"
  double plot_window = 4e-3;
  std::optional<double> speed;          // the pacing's factor; nothing: flat out
};

// Throws cli::InputError naming the option.
RunPlan plan_run(const ToolOptions& o);

}  // namespace vboard
