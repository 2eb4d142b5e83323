// When the loop counts as locked and how long it took to get there: the one
// definition that the datasheet (tonelock-sim characterise) and the
// summaries of both tools use.
//
// Locked: over a judged window the NCO completes the same number of cycles
// as the reference to within one, and its mean frequency is within 50 ppm of
// the reference's. The NCO's cycles are its net phase advance, the sum of
// K + 256 dK over the window's ticks (65536 units a cycle); the reference's
// are the ideal wave's, so jitter and flipped levels add none.
//
// Lock time: the ticks from a change of the reference to the last tick whose
// K lies outside the final band, K's range over the judged window widened
// by one unit each side; from the tick after it on, K stays in the band.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

namespace trace {

inline constexpr double kLockPpm = 50;
inline constexpr double kPhaseUnitsACycle = 65536;

// K's range over the judged window.
struct KBand {
  std::int32_t low = std::numeric_limits<std::int32_t>::max(), high = std::numeric_limits<std::int32_t>::min();
  void add(std::int32_t k) {
    if (k < low) low = k;
    if (k > high) high = k;
  }
  // Inside the band widened by one unit each side.
  bool holds(std::int32_t k) const { return k >= low - 1 && k <= high + 1; }
};

struct WindowVerdict {
  bool locked = false;
  double ratio = 0;      // NCO cycles / reference cycles
  double error_ppm = 0;  // (NCO - reference) / reference
};
WindowVerdict judge_window(double nco_cycles, double ref_cycles);

// The lock time in ticks: k holds K for the ticks after the change, in order;
// the answer is the position (from 1) of the last one outside the band, or 0.
std::uint64_t lock_ticks(std::span<const std::uint16_t> k, const KBand& band);

}  // namespace trace
