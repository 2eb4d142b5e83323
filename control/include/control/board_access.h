// What the run controller needs of the board it controls, and what its
// observers and snapshots read there at a tick boundary. It knows no
// emulator: the virtual board's tool implements this over its board, its
// machine and tonelock's probes (and a test over a fake).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trace/signal_source.h"

namespace control {

class BoardAccess {
 public:
  virtual ~BoardAccess() = default;

  // PE15 follows this source from now on (its time 0 is now), or holds a level.
  virtual void drive_reference(std::unique_ptr<trace::SignalSource> source) = 0;
  virtual void hold_reference(bool level) = 0;

  // The display's two lines as it shows them, and the number it shows (Fin=... Hz).
  virtual std::array<std::string, 2> display() const = 0;
  virtual std::optional<long> shown_hz() const = 0;
  // The loop's frequency word (nothing when the image has no K).
  virtual std::optional<std::int32_t> k() const = 0;
  // A pin's level: port 'A' to 'E', pin 0 to 15.
  virtual bool pin(char port, unsigned number) const = 0;
  // The last PE8 probe pulse in core cycles; the last sample tick's handler
  // in core cycles and the tick period it has to fit in; the deepest stack
  // use so far in bytes.
  virtual std::optional<std::uint64_t> pe8_cycles() const = 0;
  struct TickBudget {
    std::uint64_t cycles = 0;
    std::optional<double> period_cycles;
  };
  virtual std::optional<TickBudget> tick_budget() const = 0;
  virtual std::uint32_t stack_bytes() const = 0;
};

}  // namespace control
