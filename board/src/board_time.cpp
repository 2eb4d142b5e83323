#include "board/board_time.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace board {

void BoardTime::start_stretch(Hertz rate) {
  base_seconds_ = seconds();
  base_ns_ = nanoseconds();
  base_cycles_ = cycles_;
  rate_ = rate;
}

Cycles BoardTime::cycle_at(Seconds t, Hertz rate) const {
  constexpr auto kFar = std::numeric_limits<std::uint64_t>::max() / 2;
  if (rate.value == 0) return Cycles{kFar};
  // From the start of this stretch when the rate goes on, else from now.
  const bool same = rate == rate_;
  const Cycles from = same ? base_cycles_ : cycles_;
  const Seconds at = same ? base_seconds_ : seconds();
  if (t <= at) return cycles_;
  const Seconds c = std::ceil((t - at) * static_cast<Seconds>(rate.value));
  if (c >= static_cast<Seconds>(kFar)) return Cycles{kFar};
  return std::max(cycles_, from + Cycles{static_cast<std::uint64_t>(c)});
}

}  // namespace board
