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
}

}  // namespace board
