#include "board/stm32f407.h"

namespace board {

Stm32f407::Stm32f407() {
  bus_.map(0x40000C00u, 0x400, tim5);
  bus_.map(0x40007000u, 0x400, pwr);
  bus_.map(0x40007400u, 0x400, dac);
  bus_.map(0x40013800u, 0x400, syscfg);
  bus_.map(0x40013C00u, 0x400, exti);
  bus_.map(0x40020000u, 0x400, gpioa);
  bus_.map(0x40020400u, 0x400, gpiob);
  bus_.map(0x40020800u, 0x400, gpioc);
  bus_.map(0x40020C00u, 0x400, gpiod);
  bus_.map(0x40021000u, 0x400, gpioe);
  bus_.map(0x40021C00u, 0x400, gpioh);
  bus_.map(0x40023800u, 0x400, rcc);
  bus_.map(0x40023C00u, 0x400, flash);
  bus_.map(SystemControlSpace::kBase, SystemControlSpace::kSize, scs);
  tim5.on_interrupt_request([this](bool asserted) { nvic.set_request(kTim5Irq, asserted); });
  lcd.attach(gpiod);
}

void Stm32f407::advance(Cycles core_cycles) {
  now_ += core_cycles;
  systick.advance(core_cycles.value);
  const std::uint64_t core_hz = rcc.hclk().value, timer_hz = rcc.apb1_timer_clock().value;
  if (core_hz != core_hz_ || timer_hz != timer_hz_) {
    // A new clock tree: the phase between the old clocks means nothing now.
    core_hz_ = core_hz;
    timer_hz_ = timer_hz;
    timer_remainder_ = 0;
  }
  if (core_hz == 0) return;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(core_cycles.value) * timer_hz + timer_remainder_;
  timer_remainder_ = static_cast<std::uint64_t>(scaled % core_hz);
  tim5.advance(static_cast<std::uint64_t>(scaled / core_hz));
}

Cycles Stm32f407::cycles_to_next_event() const {
  std::uint64_t cycles = systick.cycles_to_next_wrap();
  const std::uint64_t core_hz = rcc.hclk().value, timer_hz = rcc.apb1_timer_clock().value;
  const std::uint64_t clocks = tim5.clocks_to_next_update();
  if (clocks != Timer::kNever && core_hz != 0 && timer_hz != 0) {
    // The fewest core cycles c with (c * timer_hz + remainder) / core_hz >= clocks.
    const std::uint64_t remainder = (core_hz == core_hz_ && timer_hz == timer_hz_) ? timer_remainder_ : 0;
    const unsigned __int128 needed = static_cast<unsigned __int128>(clocks) * core_hz - remainder;
    const unsigned __int128 c = (needed + timer_hz - 1) / timer_hz;
    if (c < cycles) cycles = static_cast<std::uint64_t>(c);
  }
  return Cycles{cycles};
}

}  // namespace board
