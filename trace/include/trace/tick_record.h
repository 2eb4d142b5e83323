// What one sample tick did, as both the host simulator and the virtual board
// observe it.
#pragma once

#include <cstdint>

namespace trace {

struct TickRecord {
  std::uint64_t tick = 0;  // from 1
  int ref = 0;             // level sampled on PE15, 0 or 1
  int in_pat = 0;
  std::int32_t dk = 0;
  std::int32_t k = 0;
  std::int32_t ptr_table = 0;
  int pe10 = 0;             // level of PE10 after the tick
  std::uint32_t dac1 = 0;   // value the tick wrote to DAC->DHR12R1
  std::uint32_t dac2 = 0;   // value the tick wrote to DAC->DHR12R2
  bool operator==(const TickRecord&) const = default;
};

}  // namespace trace
