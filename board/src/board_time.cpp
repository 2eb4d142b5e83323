#include "board/board_time.h"

#include <cmath>
#include <limits>

namespace board {

Cycles BoardTime::cycles_until(Seconds t, Hertz rate) const {
  const Seconds now = seconds();
  if (t <= now) return Cycles{0};
  constexpr auto kFar = std::numeric_limits<std::uint64_t>::max() / 2;
  if (rate.value == 0) return Cycles{kFar};
  const Seconds c = std::ceil((t - now) * static_cast<Seconds>(rate.value));
  return Cycles{c >= static_cast<Seconds>(kFar) ? kFar : static_cast<std::uint64_t>(c)};
}

}  // namespace board
