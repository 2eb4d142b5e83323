#include "vboard/stm32f407_board.h"

#include <algorithm>
#include <limits>

namespace vboard {

namespace mm = board::memory_map;

Stm32f407Board::Stm32f407Board() {
  chip_.lcd.set_clock([this] { return chip_.time().nanoseconds(); });
}

void Stm32f407Board::set_reference(std::unique_ptr<SignalSource> source) {
  source_ = std::move(source);
  chip_.gpioe.drive(kReferencePin, source_->initial_level());
  next_edge_ = source_->next_edge(chip_.time().seconds());
}

void Stm32f407Board::hold_reference(bool level) {
  source_.reset();
  next_edge_.reset();
  chip_.gpioe.drive(kReferencePin, level);
}

bool Stm32f407Board::write(board::Address address, std::uint32_t value, unsigned size) {
  chip_.bus().write(address, value, size);
  // The system control space (pending bits, SysTick), the timer and the
  // clock tree decide what is pending and when the next event comes.
  static constexpr const mm::Block* kScheduling[] = {&mm::block("SCS"), &mm::block("TIM5"), &mm::block("RCC")};
  return std::any_of(std::begin(kScheduling), std::end(kScheduling),
                     [address](const mm::Block* b) { return address - b->base < b->size; });
}

board::Cycles Stm32f407Board::cycles_to_edge() const {
  if (!next_edge_) return board::Cycles{std::numeric_limits<std::uint64_t>::max()};
  return chip_.time().cycles_until(next_edge_->at, chip_.rcc.hclk());
}

void Stm32f407Board::advance(board::Cycles cycles) {
  // Each edge lands on the first cycle at or after its time.
  while (next_edge_) {
    const board::Cycles until = cycles_to_edge();
    if (until > cycles) break;
    chip_.advance(until);
    cycles -= until;
    chip_.gpioe.drive(kReferencePin, next_edge_->level);
    next_edge_ = source_->next_edge(next_edge_->at);
  }
  chip_.advance(cycles);
}

board::Cycles Stm32f407Board::cycles_to_next_event() const {
  return std::min(chip_.cycles_to_next_event(), cycles_to_edge());
}

}  // namespace vboard
