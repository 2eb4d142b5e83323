#include "board/stm32f407.h"

namespace board {

Stm32f407::Stm32f407() {
  bus_.map(0x40000C00u, 0x400, tim5);
  bus_.map(0x40007400u, 0x400, dac);
  bus_.map(0x40020000u, 0x400, gpioa);
  bus_.map(0x40020400u, 0x400, gpiob);
  bus_.map(0x40020800u, 0x400, gpioc);
  bus_.map(0x40020C00u, 0x400, gpiod);
  bus_.map(0x40021000u, 0x400, gpioe);
  bus_.map(0x40021C00u, 0x400, gpioh);
}

}  // namespace board
