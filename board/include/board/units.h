// Units of board time, kept apart by type so cycles and ticks never mix.
#pragma once

#include <compare>
#include <cstdint>

namespace board {

template <typename Tag>
struct Count {
  std::uint64_t value = 0;

  constexpr auto operator<=>(const Count&) const = default;
  constexpr Count& operator+=(Count other) {
    value += other.value;
    return *this;
  }
  constexpr Count& operator-=(Count other) {
    value -= other.value;
    return *this;
  }
  friend constexpr Count operator+(Count a, Count b) { return Count{a.value + b.value}; }
  friend constexpr Count operator-(Count a, Count b) { return Count{a.value - b.value}; }
};

using Cycles = Count<struct CyclesTag>;  // core clock cycles
using Ticks = Count<struct TicksTag>;    // sample ticks (timer update events)
using Nanoseconds = Count<struct NanosecondsTag>;  // real time on the board

struct Hertz {
  std::uint64_t value = 0;
  constexpr auto operator<=>(const Hertz&) const = default;
};

}  // namespace board
