// gdb's "monitor ref": what drives PE15, and a new reference from now on,
// through the run controller (logged as the changes of the page and the
// scenarios are, and judged the same way). Times in "ref steps" count from
// the moment of the change.
#pragma once

#include <gdbstub/monitor.h>

#include "control/controller.h"
#include "vboard/stm32f407_board.h"

namespace vboard {

void add_reference_command(gdbstub::Monitor& monitor, control::Controller& controller, const Stm32f407Board& board);

}  // namespace vboard
