// Time on the board, with one owner: the core clock cycles that have passed
// (each at HCLK as it was when it passed) and the real time they add up to
// across clock changes, so that every model and the display controller take
// their time from here.
#pragma once

#include <cstdint>

#include "board/units.h"

namespace board {

using Seconds = long double;

class BoardTime {
 public:
  Cycles cycles() const { return cycles_; }
  Hertz rate() const { return rate_; }
  // Exact to the cycle within a stretch at one clock rate; whole stretches
  // add up in long double (seconds) or truncated to the nanosecond.
  Seconds seconds() const {
    if (rate_.value == 0) return base_seconds_;
    return base_seconds_ + static_cast<Seconds>((cycles_ - base_cycles_).value) / static_cast<Seconds>(rate_.value);
  }
  Nanoseconds nanoseconds() const {
    if (rate_.value == 0) return base_ns_;
    const auto in_stretch = static_cast<unsigned __int128>((cycles_ - base_cycles_).value) * 1'000'000'000u;
    return Nanoseconds{base_ns_.value + static_cast<std::uint64_t>(in_stretch / rate_.value)};
  }

  // n cycles pass at the given core clock; a clock of 0 Hz lets no time pass.
  void advance(Cycles n, Hertz rate) {
    if (rate != rate_) start_stretch(rate);
    cycles_ += n;
  }

  // The fewest cycles at `rate` from now until time t has come (0 when it has).
  Cycles cycles_until(Seconds t, Hertz rate) const { return cycle_at(t, rate) - cycles_; }
  // The cycle count at which time t has come, the clock running at `rate`
  // from now on (at least the present count). Worked out from the start of
  // the present stretch at one rate, so it does not depend on when it is asked.
  Cycles cycle_at(Seconds t, Hertz rate) const;

 private:
  // A new stretch at another rate begins now (out of line: rare, and long double).
  [[gnu::noinline]] void start_stretch(Hertz rate);

  Cycles cycles_{}, base_cycles_{};
  Hertz rate_{16'000'000};
  Seconds base_seconds_ = 0;
  Nanoseconds base_ns_{};
};

}  // namespace board
