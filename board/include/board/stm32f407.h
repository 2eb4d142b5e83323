// The board's microcontroller: every modelled peripheral, placed, clocked,
// reset and wired to the interrupt controller as the chip's table of blocks
// (stm32f407_blocks.h) says.
#pragma once

#include "board/board_time.h"
#include "board/bus.h"
#include "board/dac.h"
#include "board/exti.h"
#include "board/gpio_port.h"
#include "board/hd44780.h"
#include "board/rcc.h"
#include "board/register_block.h"
#include "board/system_control_space.h"
#include "board/timer.h"
#include "board/units.h"

namespace board {

// A clock made from the core clock by a ratio of rates (a timer clock on
// its APB), and the fraction of its next tick that has passed, in units of
// 1/core_hz, for the rates last seen: time runs at the exact ratio even when
// the two clocks are not in a whole one.
class DerivedClock {
 public:
  // Whole clocks of the derived rate in core_cycles at these rates.
  std::uint64_t advance(std::uint64_t core_cycles, std::uint64_t core_hz, std::uint64_t hz);
  // The fewest core cycles until `clocks` have passed (the maximum when they never will).
  std::uint64_t cycles_until(std::uint64_t clocks, std::uint64_t core_hz, std::uint64_t hz) const;
  void reset() { remainder_ = 0; }

 private:
  std::uint64_t remainder_ = 0, core_hz_ = 0, hz_ = 0;
};

class Stm32f407 {
 public:
  Stm32f407();
  Stm32f407(const Stm32f407&) = delete;
  Stm32f407& operator=(const Stm32f407&) = delete;

  Bus& bus() { return bus_; }
  const Bus& bus() const { return bus_; }

  // A system reset (the reset pin, or AIRCR.SYSRESETREQ): every peripheral
  // and the core's system registers as after power-on, in the table's reset
  // order. Board time goes on, and the display module, powered on its own,
  // keeps its state.
  void reset();

  // Board time: core clock cycles since power-on and the real time they make
  // at the clock rates of their moment. advance() lets core cycles pass at
  // the present HCLK, runs SysTick on it and every timer of the table on its
  // bus's timer clock; their interrupt lines reach the NVIC as they change.
  void advance(Cycles core_cycles);
  // Core cycles until the next timer update event or SysTick wrap, so that a
  // CPU loop can stop exactly there; the maximum when none will come.
  Cycles cycles_to_next_event() const;
  Cycles now() const { return time_.cycles(); }
  const BoardTime& time() const { return time_; }

  GpioPort gpioa{'A'}, gpiob{'B'}, gpioc{'C'}, gpiod{'D'}, gpioe{'E'}, gpioh{'H'};
  Rcc rcc;
  FlashInterface flash;
  PowerController pwr;
  SystemConfiguration syscfg;
  Exti exti;
  Timer tim5{"TIM5"};
  Dac dac;
  Nvic nvic;
  Scb scb;
  SysTick systick;
  SystemControlSpace scs{nvic, scb, systick};
  Hd44780 lcd;  // the display module, wired to port D (timing checks once given a clock)

 private:
  Bus bus_;
  BoardTime time_;
  DerivedClock apb1_timers_, apb2_timers_;
};

}  // namespace board
