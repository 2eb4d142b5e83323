// A square-wave reference on PE15 as checked from what the user gave
// (control/reference_fields.h), and the sources built from it: on continuous
// time for the virtual board, on the tick grid for the sim.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "trace/decimal.h"
#include "trace/profile.h"
#include "trace/signal_source.h"

namespace trace {

struct ReferenceSignal {
  std::vector<ProfilePoint> profile;
  Decimal duty{1, 2};
  Decimal phase{0, 1};
  Decimal jitter{0, 1};  // seconds
  double flip = 0;
  std::uint64_t seed = 1;
};

// What a user should hear before a run with this reference, one line each:
// a frequency above half the tick rate (the ticks see its alias) or below the
// loop's clamp. Empty when there is nothing to say.
std::vector<std::string> reference_warnings(const ReferenceSignal& signal, double tick_rate);

// The wave alone, without jitter and flips: the reference a lock is judged against.
SteppedSquareWave ideal_wave(const ReferenceSignal& signal);

// The continuous-time source: the wave, jittered, then flipped slot by slot.
std::unique_ptr<SignalSource> make_signal_source(const ReferenceSignal& signal);

// The level for each tick from tick 1: exact integers without jitter; with
// jitter, the continuous source sampled at the tick times; flips per tick.
std::function<bool()> make_tick_source(const ReferenceSignal& signal);

}  // namespace trace
