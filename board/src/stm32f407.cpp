#include "board/stm32f407.h"

#include "board/memory_map.h"

#include <new>
#include <utility>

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
  wire();
  lcd.connect(gpiod.pins());
}

void Stm32f407::wire() {
  tim5.on_interrupt_request([this](bool asserted) { nvic.set_request(kTim5Irq, asserted); });
}

namespace {
// A part built afresh where it stood: the bus and everything else that
// refers to it find the new one there.
template <typename Part, typename... Args>
void renew(Part& part, Args&&... args) {
  part.~Part();
  new (&part) Part(std::forward<Args>(args)...);
}

}  // namespace

void Stm32f407::system_reset() {
  for (GpioPort* port : {&gpioa, &gpiob, &gpioc, &gpiod, &gpioe, &gpioh}) {
    const char letter = port->name().back();
    Signal<std::uint16_t> hold(port->pins().value());
    port->pins().move_receivers_to(hold);
    renew(*port, letter);
    hold.move_receivers_to(port->pins());
  }
  Signal<std::uint16_t> outputs[2]{Signal<std::uint16_t>(dac.output_line(1).value()),
                                   Signal<std::uint16_t>(dac.output_line(2).value())};
  for (unsigned ch = 1; ch <= 2; ++ch) dac.output_line(ch).move_receivers_to(outputs[ch - 1]);
  renew(dac);
  for (unsigned ch = 1; ch <= 2; ++ch) outputs[ch - 1].move_receivers_to(dac.output_line(ch));
  const bool crystal_fails = rcc.crystal_fails();  // the crystal is the board's, not the chip's
  renew(rcc, rcc.crystal());
  rcc.set_crystal_fails(crystal_fails);
  renew(flash, make_flash_interface());
  renew(pwr, make_power_controller());
  renew(syscfg, make_syscfg());
  renew(exti);
  renew(tim5, std::string("TIM5"));
  renew(nvic);
  renew(scb);
  renew(systick);
  renew(scs, nvic, scb, systick);
  wire();
  timer_remainder_ = core_hz_ = timer_hz_ = 0;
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
