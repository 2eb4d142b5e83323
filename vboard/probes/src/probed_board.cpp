#include "vboard/probed_board.h"

#include "vboard/display_reading.h"

namespace vboard {

std::optional<long> ProbedBoard::shown_hz() const { return shown_frequency(board_.chip().lcd.shown()); }

bool ProbedBoard::pin(char port, unsigned number) const {
  const auto& chip = board_.chip();
  if (number > 15) return false;
  switch (port) {
    case 'A': return chip.gpioa.level(number);
    case 'B': return chip.gpiob.level(number);
    case 'C': return chip.gpioc.level(number);
    case 'D': return chip.gpiod.level(number);
    case 'E': return chip.gpioe.level(number);
    case 'H': return chip.gpioh.level(number);
    default: return false;
  }
}

std::optional<std::uint64_t> ProbedBoard::pe8_cycles() const {
  const Spread& p = pulse_.pulse();
  return p.count == 0 ? std::nullopt : std::optional(p.last);
}

std::optional<control::BoardAccess::TickBudget> ProbedBoard::tick_budget() const {
  const Spread& b = ticks_.budget();
  if (b.count == 0) return std::nullopt;
  return TickBudget{b.last, tick_period(board_.chip())};
}

}  // namespace vboard
