// The reference sources for PE15 live in trace/ (the sim shares them); these
// are the board's names for them.
#pragma once

#include "trace/signal_source.h"

namespace vboard {

using trace::Edge;
using trace::FlippedSource;
using trace::JitteredSource;
using trace::parse_steps;
using trace::Seconds;
using trace::SignalSource;
using trace::SteppedSquareWave;

}  // namespace vboard
