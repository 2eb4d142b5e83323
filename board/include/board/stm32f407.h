// The board's microcontroller: every modelled peripheral at its device address.
#pragma once

#include "board/bus.h"
#include "board/dac.h"
#include "board/gpio_port.h"
#include "board/timer.h"

namespace board {

class Stm32f407 {
 public:
  Stm32f407();
  Stm32f407(const Stm32f407&) = delete;
  Stm32f407& operator=(const Stm32f407&) = delete;

  Bus& bus() { return bus_; }

  GpioPort gpioa{'A'}, gpiob{'B'}, gpioc{'C'}, gpiod{'D'}, gpioe{'E'}, gpioh{'H'};
  Timer tim5{"TIM5"};
  Dac dac;

 private:
  Bus bus_;
};

}  // namespace board
