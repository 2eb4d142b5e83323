// tonelock-vboard's own gdb monitor commands about the board: "time"
// (simulated time, core cycles, sample ticks and K), "lcd" (the display
// and the number it shows) and "regs BLOCK" (a block's registers by name,
// with their fields, from the register tables). "ref" is the run
// controller's (the tool adds it).
#pragma once

#include <gdbstub/monitor.h>

#include "vboard/machine.h"
#include "vboard/probes.h"
#include "vboard/stm32f407_board.h"

namespace vboard {

void add_board_commands(gdbstub::Monitor& monitor, const Machine& machine, const Stm32f407Board& board,
                        const SampleTicks& ticks);
// "regs BLOCK" alone (add_board_commands adds it too). Reading the registers
// has no side effect: it is the debugger's look, not the firmware's access.
void add_register_command(gdbstub::Monitor& monitor, const Stm32f407Board& board);

}  // namespace vboard
