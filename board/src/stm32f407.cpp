#include "board/stm32f407.h"

#include "board/memory_map.h"

namespace board {

Stm32f407::Stm32f407() {
  const std::pair<std::string_view, Peripheral*> models[] = {
      {"TIM5", &tim5},    {"PWR", &pwr},     {"DAC", &dac},     {"SYSCFG", &syscfg}, {"EXTI", &exti},
      {"GPIOA", &gpioa},  {"GPIOB", &gpiob}, {"GPIOC", &gpioc}, {"GPIOD", &gpiod},   {"GPIOE", &gpioe},
      {"GPIOH", &gpioh},  {"RCC", &rcc},     {"FLASH", &flash}, {"SCS", &scs},
  };
  for (const auto& [name, model] : models) {
    const memory_map::Block& b = memory_map::block(name);
    bus_.map(b.base, b.size, *model);
  }
  tim5.on_interrupt_request([this](bool asserted) { nvic.set_request(kTim5Irq, asserted); });
  lcd.connect(gpiod.pins());
}

void Stm32f407::reset() {
  for (GpioPort* port : {&gpioa, &gpiob, &gpioc, &gpiod, &gpioe, &gpioh}) port->reset();
  rcc.reset();
  flash.reset();
  pwr.reset();
  syscfg.reset();
  exti.reset();
  tim5.reset();
  dac.reset();
  nvic.reset();  // after the timer, whose request it has seen fall
  scb.reset();
  systick.reset();
  timer_remainder_ = 0;
}

void Stm32f407::advance(Cycles core_cycles) {
  const std::uint64_t core_hz = rcc.hclk().value, timer_hz = rcc.apb1_timer_clock().value;
  time_.advance(core_cycles, rcc.hclk());
  systick.advance(core_cycles.value);
  if (core_hz != core_hz_ || timer_hz != timer_hz_) {
    // A new clock tree: the phase between the old clocks means nothing now.
    core_hz_ = core_hz;
    timer_hz_ = timer_hz;
    timer_remainder_ = 0;
  }
  if (core_hz == 0) return;
  if (core_cycles.value <= 0xFFFFFFFFu && timer_hz <= 0xFFFFFFFFu) {  // the usual step: no 128-bit arithmetic
    const std::uint64_t scaled = core_cycles.value * timer_hz + timer_remainder_;
    timer_remainder_ = scaled % core_hz;
    tim5.advance(scaled / core_hz);
    return;
  }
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
