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
  schedule_edge();
}

void Stm32f407Board::reset() {
  chip_.reset();
  schedule_edge();  // the reset clock is the internal oscillator
}

void Stm32f407Board::schedule_edge() {
  if (next_edge_) edge_cycle_ = chip_.time().cycle_at(next_edge_->at, chip_.rcc.hclk());
}

void Stm32f407Board::hold_reference(bool level) {
  source_.reset();
  next_edge_.reset();
  chip_.gpioe.drive(kReferencePin, level);
}

bool Stm32f407Board::write(board::Address address, std::uint32_t value, unsigned size) {
  static constexpr const mm::Block& kScs = mm::block("SCS");
  static constexpr const mm::Block& kTim5 = mm::block("TIM5");
  static constexpr const mm::Block& kRcc = mm::block("RCC");
  chip_.bus().write(address, value, size);
  if (address - kRcc.base < kRcc.size) {
    schedule_edge();  // the core clock may have changed
    return true;
  }
  // The system control space (pending bits, SysTick) and the timer decide
  // what is pending and when the next event comes; clearing the timer's
  // flags can do neither.
  return address - kScs.base < kScs.size || (address - kTim5.base < kTim5.size && address != kTim5.base + board::Timer::SR);
}

void Stm32f407Board::advance(board::Cycles cycles) {
  // Each edge lands on the first cycle at or after its time.
  while (next_edge_ && chip_.now() + cycles >= edge_cycle_) {
    const board::Cycles until = edge_cycle_ - chip_.now();
    chip_.advance(until);
    cycles -= until;
    chip_.gpioe.drive(kReferencePin, next_edge_->level);
    next_edge_ = source_->next_edge(next_edge_->at);
    schedule_edge();
  }
  chip_.advance(cycles);
}

board::Cycles Stm32f407Board::cycles_to_next_event() const {
  const board::Cycles chip = chip_.cycles_to_next_event();
  return next_edge_ ? std::min(chip, edge_cycle_ - chip_.now()) : chip;
}

}  // namespace vboard
