// The sim's PE15: one level a tick from the command line's reference.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "control/reference_options.h"

namespace sim {

// The level source for ticks 1..ticks; checks everything first (throws
// cli::InputError). A stream of --ref-bits that ends too soon throws when
// the tick that finds it empty asks.
std::function<bool()> tick_levels(const control::ReferenceOptions& reference, std::uint64_t ticks);

// What to tell the user about the wave before the run (trace::reference_warnings).
std::vector<std::string> reference_warnings(const control::ReferenceOptions& reference);

}  // namespace sim
