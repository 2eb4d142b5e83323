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
// probe pulse, the tick's budget and handler, the display's refresh
// interval, the first tick, the stack, the speed, and the warnings.
std::string summary(const Machine& machine, const Stm32f407Board& board, const SampleTicks& ticks,
                    const ProbePulse& pulse, const DisplayRefresh& refresh);

// TIM5's update period in core cycles as the timer and the clocks stand; nothing while it does not count.
std::optional<double> tick_period(const board::Stm32f407& chip);

}  // namespace vboard
