// The report printed when a run ends.
#pragma once

#include <optional>
#include <string>

#include "outputs/lcd_render.h"
#include "vboard/machine.h"
#include "vboard/probes.h"
#include "vboard/stm32f407_board.h"

namespace vboard {

// The number the display shows between "Fin=" and "Hz" on line 1, if it shows one.
std::optional<long> shown_frequency(const outputs::LcdLines& lines);

// The display, the time, the ticks (with K when the image has it), the
// probe pulse, the tick's handler, the stack and the speed.
std::string summary(const Machine& machine, const Stm32f407Board& board, const SampleTicks& ticks,
                    const ProbePulse& pulse);

}  // namespace vboard
