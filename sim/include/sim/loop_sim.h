// Runs the firmware's tracking loop natively: the table fill of its main, then
// one call of its sample tick per tick, on the host board models.
#pragma once

#include <cstdint>

#include "hostboard/host_board.h"
#include "trace/tick_record.h"

namespace sim {

class LoopSim {
 public:
  // Power-up state, the table fill, then the firmware's GPIO and DAC set-up.
  LoopSim();

  // One sample tick with the reference at the given level.
  trace::TickRecord tick(bool ref);
  // The same without building a record, for sweeps and benchmarks.
  void step(bool ref);

  std::uint64_t ticks() const { return ticks_; }
  hostboard::HostBoard& board() { return board_; }

 private:
  hostboard::HostBoard board_;
  board::GpioPort& port_e_;
  std::uint64_t ticks_ = 0;
};

}  // namespace sim
