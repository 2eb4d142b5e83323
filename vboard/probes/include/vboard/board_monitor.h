// tonelock-vboard's own gdb monitor commands about the board: "time"
// (simulated time, core cycles, sample ticks and K) and "lcd" (the display
// and the number it shows). "ref" is the run controller's (the tool adds it).
#pragma once

#include <gdbstub/monitor.h>

#include "vboard/machine.h"
#include "vboard/probes.h"
#include "vboard/stm32f407_board.h"

namespace vboard {

void add_board_commands(gdbstub::Monitor& monitor, const Machine& machine, const Stm32f407Board& board,
                        const SampleTicks& ticks);

}  // namespace vboard
