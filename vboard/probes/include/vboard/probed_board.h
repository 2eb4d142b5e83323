// The virtual board as the run controller sees it (control/board_access.h):
// PE15's source installed on the board, and what the board, the machine and
// tonelock's probes show at a tick boundary.
#pragma once

#include "control/board_access.h"
#include "vboard/machine.h"
#include "vboard/probes.h"
#include "vboard/stm32f407_board.h"

namespace vboard {

class ProbedBoard final : public control::BoardAccess {
 public:
  ProbedBoard(Stm32f407Board& board, const Machine& machine, const SampleTicks& ticks, const ProbePulse& pulse)
      : board_(board), machine_(machine), ticks_(ticks), pulse_(pulse) {}

  void drive_reference(std::unique_ptr<trace::SignalSource> source) override { board_.set_reference(std::move(source)); }
  void hold_reference(bool level) override { board_.hold_reference(level); }
  std::array<std::string, 2> display() const override { return board_.chip().lcd.shown(); }
  std::optional<long> shown_hz() const override;
  std::optional<std::int32_t> k() const override { return ticks_.k(); }
  bool pin(char port, unsigned number) const override;
  std::optional<std::uint64_t> pe8_cycles() const override;
  std::optional<TickBudget> tick_budget() const override;
  std::uint32_t stack_bytes() const override { return machine_.stack_high_water(); }

 private:
  Stm32f407Board& board_;
  const Machine& machine_;
  const SampleTicks& ticks_;
  const ProbePulse& pulse_;
};

}  // namespace vboard
