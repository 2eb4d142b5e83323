// The firmware's symbols as host programs and tests reach them. The firmware's
// own headers declare its state, the display driver and the handlers; the host
// adds main under another name and the application unit's private steps.
#pragma once

#include "main.h"
#include "stm32f4xx_it.h"
#include "system_stm32f4xx.h"

// The application's main, renamed on the host; it never returns, so a caller
// stops it by throwing from a board hook.
int firmware_main();

namespace firmware {
// Puts the firmware's variables back to their power-up values.
void power_on_reset();
// main's first statement on its own: fills Table and leaves ptrTable at 4096.
void fill_table();
// The application unit's private peripheral set-up routines.
void gpio_init();
void tim5_init();
void dac_init();
}  // namespace firmware
