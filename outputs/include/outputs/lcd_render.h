// What the 16x2 display shows, for people: a text box for terminals and a
// dot-matrix picture.
#pragma once

#include <array>
#include <string>

#include "outputs/png.h"

namespace outputs {

using LcdLines = std::array<std::string, 2>;

// The two lines in a frame, each cut or padded to 16 columns; characters
// outside printable ASCII show as '?'.
//   +----------------+
//   | Fin=    999 Hz |
//   |                |
//   +----------------+
std::string lcd_text_box(const LcdLines& lines);

// The display as the eye sees it: 5x8-dot characters on a lit panel, each
// dot dot_pixels wide and high. Characters without a glyph show as a block.
RgbImage lcd_image(const LcdLines& lines, unsigned dot_pixels = 4);

}  // namespace outputs

