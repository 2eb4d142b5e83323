// The sample tick as the firmware sets up the chip: TIM5 counts the 84 MHz
// APB1 timer clock and updates every 841 of its clocks, 99,881.09 ticks a
// second. Every figure of the tools that depends on the tick rate starts here.
#pragma once

#include <cstdint>

namespace trace {

inline constexpr std::uint64_t kTimerClockHz = 84'000'000;
inline constexpr std::uint64_t kTickClocks = 841;
inline constexpr double kTickRate = static_cast<double>(kTimerClockHz) / static_cast<double>(kTickClocks);
// One tick period in seconds, as long double for the continuous-time sources.
inline constexpr long double kTickSeconds = static_cast<long double>(kTickClocks) / static_cast<long double>(kTimerClockHz);

}  // namespace trace
