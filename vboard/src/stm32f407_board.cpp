#include "vboard/stm32f407_board.h"

#include <algorithm>
#include <limits>

namespace vboard {

namespace mm = board::memory_map;

Stm32f407Board::Stm32f407Board(double vdd) : checks_(vdd) {
  chip_.lcd.set_clock([this] { return chip_.time().nanoseconds(); });
  gates_.fill(kUngated);
  for (std::size_t i = 0; i < board::kClockEnables.size(); ++i) {
    const mm::Block& b = mm::block(board::kClockEnables[i].block);
    for (board::Address a = b.base; a < b.base + b.size; a += 0x400) gates_[(a - kGatedBase) >> 10] = static_cast<std::uint8_t>(i);
  }
}

bool Stm32f407Board::clocked(const board::ClockEnable& e) const {
  const board::Rcc& rcc = chip_.rcc;
  const std::uint32_t enables = e.enable_register == board::Rcc::AHB1ENR   ? rcc.ahb1enr()
                                : e.enable_register == board::Rcc::APB1ENR ? rcc.apb1enr()
                                                                            : rcc.apb2enr();
  return (enables >> e.bit) & 1u;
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

void Stm32f407Board::dac_written(board::Address address) {
  // The holding registers of channel 1, of channel 2, and of both (offsets 0x08 to 0x28).
  const std::uint32_t offset = address & 0x3FCu;
  if (offset < board::Dac::DHR12R1 || offset > board::Dac::DHR8RD) return;
  const unsigned first = offset >= board::Dac::DHR12RD ? 1 : offset >= board::Dac::DHR12R2 ? 2 : 1;
  const unsigned last = offset >= board::Dac::DHR12RD ? 2 : first;
  for (unsigned ch = first; ch <= last; ++ch) {
    const bool buffered = !((chip_.dac.cr() >> (16 * (ch - 1) + 1)) & 1u);  // BOFF clear
    if (chip_.dac.enabled(ch) && buffered) checks_.dac_sample(ch, chip_.dac.holding(ch));
  }
}

bool Stm32f407Board::write(board::Address address, std::uint32_t value, unsigned size) {
  static constexpr const mm::Block& kScs = mm::block("SCS");
  static constexpr const mm::Block& kTim5 = mm::block("TIM5");
  static constexpr const mm::Block& kRcc = mm::block("RCC");
  static constexpr const mm::Block& kFlash = mm::block("FLASH");
  static constexpr const mm::Block& kPwr = mm::block("PWR");
  static constexpr const mm::Block& kDac = mm::block("DAC");
  if (const board::ClockEnable* e = gate(address); e != nullptr && !clocked(*e)) {
    checks_.clock_off(*e, address, true, chip_.time().seconds());
    return false;
  }
  chip_.bus().write(address, value, size);
  if (address - kDac.base < kDac.size) {
    dac_written(address);
    return false;
  }
  if (address - kRcc.base < kRcc.size || address - kFlash.base < kFlash.size || address - kPwr.base < kPwr.size)
    checks_.clock_tree(chip_, chip_.time().seconds());
  if (address - kRcc.base < kRcc.size) {
    schedule_edge();  // the core clock may have changed
    return true;
  }
  if (address - kScs.base < kScs.size) {
    if ((address & ~3u) == kScs.base + board::SystemControlSpace::SCB + board::Scb::VTOR)
      checks_.vector_table(chip_.scb.vtor(), chip_.time().seconds());
    if (chip_.scb.reset_requested()) {
      chip_.scb.clear_reset_request();
      reset_requested_ = true;
      checks_.system_reset(chip_.time().seconds());
    }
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

std::optional<board::Hertz> Stm32f407Board::apb_clock(board::Address address) const {
  // APB1 from TIM2 to UART8, APB2 from TIM1 to the last of its blocks.
  if (address - 0x40000000u < 0x8000u) return chip_.rcc.pclk1();
  if (address - 0x40010000u < 0x8000u) return chip_.rcc.pclk2();
  return std::nullopt;
}

board::Cycles Stm32f407Board::cycles_to_next_event() const {
  const board::Cycles chip = chip_.cycles_to_next_event();
  return next_edge_ ? std::min(chip, edge_cycle_ - chip_.now()) : chip;
}

}  // namespace vboard
