// The first sample ticks from power-on with the reference high for three
// ticks and then low: the one expected trace that the tick tests, the
// tonelock-sim command line and the virtual board all check.
#pragma once

#include <cstddef>
#include <string>

namespace tonelock_test {

inline constexpr std::size_t kFirstTicks = 5;
inline constexpr bool kFirstTicksRef[kFirstTicks] = {true, true, true, false, false};
inline constexpr const char* kFirstTicksRows[kFirstTicks] = {
    "1,1,2,1,656,5008,0,2902,164",
    "2,1,10,1,657,5921,0,3042,164",
    "3,1,10,1,658,6835,0,3174,164",
    "4,0,8,0,658,7493,0,3264,164",
    "5,0,0,0,658,8151,0,3350,164",
};

// The reference of the first n ticks as a level file: one '0' or '1' a tick.
inline std::string first_ticks_levels(std::size_t n) {
  std::string levels;
  for (std::size_t t = 0; t < n && t < kFirstTicks; ++t) levels += kFirstTicksRef[t] ? '1' : '0';
  return levels;
}

// The CSV trace of the first n ticks, with its header.
inline std::string first_ticks_csv(std::size_t n) {
  std::string csv = "tick,ref,InPat,dK,K,ptrTable,pe10,dac1,dac2\n";
  for (std::size_t t = 0; t < n && t < kFirstTicks; ++t) csv += std::string(kFirstTicksRows[t]) + "\n";
  return csv;
}

}  // namespace tonelock_test
