// The report printed when a run ends.
#pragma once

#include <optional>
#include <string>

#include "outputs/lcd_render.h"
#include "vboard/board_runner.h"

namespace vboard {

// The number the display shows between "Fin=" and "Hz" on line 1, if it shows one.
std::optional<long> shown_frequency(const board::LcdLines& lines);

std::string summary(BoardRunner& board);

}  // namespace vboard
