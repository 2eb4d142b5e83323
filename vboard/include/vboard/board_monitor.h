// tonelock-vboard's own gdb monitor commands: "time" (simulated time, core
// cycles, sample ticks), "lcd" (the display), "ref" (what drives PE15, and a
// new source for it).
#pragma once

#include <gdbstub/monitor.h>

#include <optional>
#include <string>

#include "vboard/machine.h"
#include "vboard/probes.h"
#include "vboard/stm32f407_board.h"

namespace vboard {

// What drives PE15, as the command line set it and "monitor ref" changes it.
struct ReferenceSetting {
  std::string description;  // "square wave 1000 Hz, duty 0.5"
  bool per_tick = false;    // levels given tick by tick (--ref-bits): not to be changed from gdb
  // When gdb first changed it: from there the command line's reference, and
  // the lock judged against it, no longer hold.
  std::optional<double> changed_at{};
};

gdbstub::Monitor board_monitor(const Machine& machine, Stm32f407Board& board, const SampleTicks& ticks,
                               ReferenceSetting& reference);

}  // namespace vboard
