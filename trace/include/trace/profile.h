// A reference's frequency over time, as the user writes it: steps and linear
// ramps at given times, exact decimals.
#pragma once

#include <string_view>
#include <vector>

#include "trace/decimal.h"
#include "trace/tick_rate.h"

namespace trace {

// From `at` (seconds) on the frequency is `hertz`. For a ramp, the frequency
// instead moves linearly from the previous point's to `hertz`, arriving at `at`.
struct ProfilePoint {
  Decimal at;
  Decimal hertz;
  bool ramp = false;
};

// The highest frequency a reference may have (the timer clock).
inline constexpr std::uint64_t kMaxReferenceHz = kTimerClockHz;

// Parses "T1:F1,T2:F2,..." (seconds:hertz, plain decimals, times strictly
// ascending); "T:~F" ramps linearly from the previous point to F at T. Throws
// cli::InputError naming `option`.
std::vector<ProfilePoint> parse_profile(std::string_view text, std::string_view option = "--ref-steps");

}  // namespace trace
