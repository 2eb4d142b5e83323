// What tonelock's display shows, as a number: the frequency between "Fin="
// and "Hz" on its first line, and what it shows for a frequency word.
#pragma once

#include <cstdint>
#include <optional>

#include "outputs/lcd_render.h"

namespace vboard {

// The number the display shows between "Fin=" and "Hz" on line 1, if it shows one.
std::optional<long> shown_frequency(const outputs::LcdLines& lines);

// What the firmware shows for a frequency word: K * 100000 / 65536, truncated.
inline long display_reading(std::int32_t k) { return static_cast<long>(std::int64_t{k} * 100000 / 65536); }

}  // namespace vboard
