// The board's microcontroller: every modelled peripheral at its device address.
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

class Stm32f407 {
 public:
  Stm32f407();
  Stm32f407(const Stm32f407&) = delete;
  Stm32f407& operator=(const Stm32f407&) = delete;

  Bus& bus() { return bus_; }

  // A system reset (the reset pin, or AIRCR.SYSRESETREQ): every peripheral
  // and the core's system registers as after power-on. Board time goes on,
  // and the display module, powered on its own, keeps its state.
  void reset();

  // Board time: core clock cycles since power-on and the real time they make
  // at the clock rates of their moment. advance() lets core cycles pass at
  // the present HCLK, runs SysTick on it and TIM5 on the APB1 timer clock,
  // keeping the exact fraction of a timer clock when the two clocks are not
  // in a whole ratio; TIM5's interrupt request reaches the NVIC as it changes.
  void advance(Cycles core_cycles);
  // Core cycles until the next TIM5 update event or SysTick wrap, so that a
  // CPU loop can stop exactly there; the maximum when neither will come.
  Cycles cycles_to_next_event() const;
  Cycles now() const { return time_.cycles(); }
  const BoardTime& time() const { return time_; }

  static constexpr unsigned kTim5Irq = 50;

  GpioPort gpioa{'A'}, gpiob{'B'}, gpioc{'C'}, gpiod{'D'}, gpioe{'E'}, gpioh{'H'};
  Rcc rcc;
  FlashInterface flash = make_flash_interface();
  PowerController pwr = make_power_controller();
  SystemConfiguration syscfg = make_syscfg();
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
  // TIM5's clock against the core clock: the fraction of a timer clock that
  // has passed, in units of 1/core_hz_, for the clock rates last seen.
  std::uint64_t timer_remainder_ = 0, core_hz_ = 0, timer_hz_ = 0;
};

}  // namespace board
