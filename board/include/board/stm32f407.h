// The board's microcontroller: every modelled peripheral at its device address.
#pragma once

#include "board/bus.h"
#include "board/dac.h"
#include "board/exti.h"
#include "board/gpio_port.h"
#include "board/rcc.h"
#include "board/register_block.h"
#include "board/timer.h"

namespace board {

class Stm32f407 {
 public:
  Stm32f407();
  Stm32f407(const Stm32f407&) = delete;
  Stm32f407& operator=(const Stm32f407&) = delete;

  Bus& bus() { return bus_; }

  GpioPort gpioa{'A'}, gpiob{'B'}, gpioc{'C'}, gpiod{'D'}, gpioe{'E'}, gpioh{'H'};
  Rcc rcc;
  RegisterBlock flash = make_flash_interface();
  RegisterBlock pwr = make_power_controller();
  RegisterBlock syscfg = make_syscfg();
  Exti exti;
  Timer tim5{"TIM5"};
  Dac dac;

 private:
  Bus bus_;
};

}  // namespace board
