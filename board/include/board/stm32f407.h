// The board's microcontroller: every modelled peripheral, placed, clocked,
// reset and wired to the interrupt controller as the chip's table of blocks
// (stm32f407_blocks.h) says.
#pragma once

#include <optional>

#include "board/board_time.h"
#include "board/bus.h"
#include "board/clocked.h"
#include "board/core_debug.h"
#include "board/crc.h"
#include "board/dac.h"
#include "board/debug_units.h"
#include "board/dma.h"
#include "board/dwt.h"
#include "board/exti.h"
#include "board/gpio_port.h"
#include "board/hd44780.h"
#include "board/itm.h"
#include "board/rcc.h"
#include "board/register_block.h"
#include "board/system_control_space.h"
#include "board/timer.h"
#include "board/units.h"
#include "board/usart.h"
#include "board/watchdogs.h"

namespace board {

// A clock made from the core clock by a ratio of rates (a timer clock on
// its APB), and the fraction of its next tick that has passed, in units of
// 1/core_hz, for the rates last seen: time runs at the exact ratio even when
// the two clocks are not in a whole one.
class DerivedClock {
 public:
  // Whole clocks of the derived rate in core_cycles at these rates. When the
  // core clock is the derived one times a power of two (as a timer clock on
  // a divided bus is), the same count comes from a shift and a mask.
  std::uint64_t advance(std::uint64_t core_cycles, std::uint64_t core_hz, std::uint64_t hz) {
    if (core_hz != core_hz_ || hz != hz_) retune(core_hz, hz);
    if (shift_ == kNoShift) return advance_scaled(core_cycles);
    // The fraction is phase_ core cycles (of 1 << shift_ a clock): whole
    // clocks of core_cycles + phase_, without an overflow at any count.
    const std::uint64_t mask = (std::uint64_t{1} << shift_) - 1;
    const std::uint64_t low = (core_cycles & mask) + phase_;
    phase_ = low & mask;
    return (core_cycles >> shift_) + (low >> shift_);
  }
  // The fewest core cycles until `clocks` have passed (the maximum when they
  // never will): with a shift, exactly the clocks' core cycles less the
  // fraction passed.
  std::uint64_t cycles_until(std::uint64_t clocks, std::uint64_t core_hz, std::uint64_t hz) const {
    if (clocks == kNoClocks || core_hz != core_hz_ || hz != hz_ || shift_ == kNoShift)
      return cycles_until_scaled(clocks, core_hz, hz);
    const unsigned __int128 c = (static_cast<unsigned __int128>(clocks) << shift_) - phase_;
    return c < kNoClocks ? static_cast<std::uint64_t>(c) : kNoClocks;
  }
  void reset() { remainder_ = phase_ = 0; }

 private:
  static constexpr std::uint8_t kNoShift = 0xFF;
  [[gnu::noinline]] void retune(std::uint64_t core_hz, std::uint64_t hz);
  [[gnu::noinline]] std::uint64_t advance_scaled(std::uint64_t core_cycles);
  [[gnu::noinline]] std::uint64_t cycles_until_scaled(std::uint64_t clocks, std::uint64_t core_hz, std::uint64_t hz) const;
  // The fraction in units of 1/core_hz, whichever way it is kept.
  std::uint64_t remainder() const { return shift_ == kNoShift ? remainder_ : phase_ * hz_; }

  std::uint64_t remainder_ = 0, core_hz_ = 0, hz_ = 0;
  std::uint64_t phase_ = 0;      // with a shift: the fraction in core cycles
  std::uint8_t shift_ = kNoShift;  // core_hz == hz << shift_, or kNoShift
};

class Stm32f407 {
 public:
  Stm32f407();
  Stm32f407(const Stm32f407&) = delete;
  Stm32f407& operator=(const Stm32f407&) = delete;

  Bus& bus() { return bus_; }
  const Bus& bus() const { return bus_; }

  // A system reset (the reset pin, AIRCR.SYSRESETREQ, a watchdog): every
  // peripheral and the core's system registers as after power-on, in the
  // table's reset order, and the cause in RCC's reset flags. The core's
  // debug units keep their state. Board time goes on, and the display
  // module, powered on its own, keeps its state.
  void reset(ResetCause cause = ResetCause::pin);
  // A watchdog's request for a system reset, until the reset.
  std::optional<ResetCause> reset_request() const {
    if (!reset_requested()) return std::nullopt;
    if (auto r = iwdg.reset_request()) return r;
    return wwdg.reset_request();
  }
  bool reset_requested() const { return iwdg.expired() || wwdg.resetting(); }

  // Board time: core clock cycles since power-on and the real time they make
  // at the clock rates of their moment. advance() lets core cycles pass at
  // the present HCLK, runs SysTick on it and every clocked block of the
  // table on its clock (its bus's timer clock or bus clock, or the LSI);
  // their interrupt lines reach the NVIC as they change. A step ends at
  // every change a block makes to a pin, a DAC code or a byte it sends, so
  // that the change happens at its own cycle.
  void advance(Cycles core_cycles);
  // Core cycles until the next event a block announces (an interrupt request
  // that may rise, a watchdog's reset) or SysTick's wrap, so that a CPU loop
  // can stop exactly there; the maximum when none will come.
  Cycles cycles_to_next_event() const;
  // The events that came since reset, over every clocked block and SysTick:
  // it moves exactly at the cycles cycles_to_next_event() announced.
  std::uint64_t events() const;
  Cycles now() const { return time_.cycles(); }
  const BoardTime& time() const { return time_; }

  GpioPort gpioa{'A'}, gpiob{'B'}, gpioc{'C'}, gpiod{'D'}, gpioe{'E'}, gpioh{'H'};
  Rcc rcc;
  FlashInterface flash;
  PowerController pwr;
  SystemConfiguration syscfg;
  Exti exti;
  AdvancedTimer tim1{"TIM1"}, tim8{"TIM8"};
  Timer tim2{"TIM2"}, tim3{"TIM3", 16}, tim4{"TIM4", 16}, tim5{"TIM5"};
  BasicTimer tim6{"TIM6"}, tim7{"TIM7"};
  TwoChannelTimer tim9{"TIM9"}, tim12{"TIM12"};
  OneChannelTimer tim10{"TIM10"}, tim11{"TIM11"}, tim13{"TIM13"}, tim14{"TIM14"};
  Usart usart1{"USART1"}, usart2{"USART2"}, usart3{"USART3"}, uart4{"UART4"}, uart5{"UART5"}, usart6{"USART6"};
  IndependentWatchdog iwdg;
  WindowWatchdog wwdg;
  Dac dac;
  Crc crc;
  Dma dma1{"DMA1"}, dma2{"DMA2"};
  Nvic nvic;
  Scb scb;
  SysTick systick;
  CoreDebug core_debug;
  SystemControlSpace scs{nvic, scb, systick, core_debug};
  Itm itm{core_debug};
  Dwt dwt{core_debug};
  Fpb fpb;
  Tpiu tpiu;
  Dbgmcu dbgmcu;
  Hd44780 lcd;  // the display module, wired to port D (timing checks once given a clock)

  // The serial port numbered n as the chip numbers them (1 to 6: USART1-3,
  // UART4, UART5, USART6); nullptr for any other number.
  Usart* serial_port(unsigned n);

 private:
  // The clocks the clocked blocks count, each derived from the core clock.
  enum Clock : std::uint8_t { apb1_timers, apb2_timers, pclk1, pclk2, lsi, kClocks };
  Hertz clock_rate(unsigned clock) const;
  void step(std::uint64_t core_cycles);
  [[gnu::noinline]] void advance_in_stamps(std::uint64_t core_cycles);
  void step_others(std::uint64_t core_cycles, std::uint64_t apb1_timer_clocks);
  std::uint64_t cycles_to_next_stamp() const;
  std::uint64_t cycles_until(unsigned clock, std::uint64_t clocks) const;
  friend struct ClockedRows;

  Bus bus_;
  BoardTime time_;
  std::array<DerivedClock, kClocks> clocks_{};
  ClockedActivity activity_;
};

}  // namespace board
