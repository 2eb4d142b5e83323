// The command line's one-off expectations, each named as it was written:
//   --expect-display-hz LOW:HIGH@T   the display shows LOW to HIGH Hz at T seconds
//   --expect-lock-within MS          locked within MS milliseconds after each change
// Both throw cli::InputError naming the option; `seconds` is the run's length.
#pragma once

#include <string>

#include "scenario/expectations.h"

namespace scenario {

Expectation display_hz_option(const std::string& text, double seconds);
Expectation lock_within_option(const std::string& text);

}  // namespace scenario
