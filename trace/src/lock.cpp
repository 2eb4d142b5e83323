#include "trace/lock.h"

#include <cmath>

namespace trace {

WindowVerdict judge_window(double nco_cycles, double ref_cycles) {
  WindowVerdict v;
  if (ref_cycles <= 0) return v;
  v.ratio = nco_cycles / ref_cycles;
  v.error_ppm = (nco_cycles - ref_cycles) / ref_cycles * 1e6;
  v.locked = std::fabs(nco_cycles - ref_cycles) <= 1 && std::fabs(v.error_ppm) <= kLockPpm;
  return v;
}

std::uint64_t lock_ticks(std::span<const std::uint16_t> k, const KBand& band) {
  for (std::size_t i = k.size(); i > 0; --i)
    if (!band.holds(k[i - 1])) return i;
  return 0;
}

}  // namespace trace
