// Which RCC enable bit clocks which peripheral block: while it is clear the
// block's registers ignore writes and read as 0. Blocks not listed (RCC,
// the flash interface, EXTI, the core's own registers) are always clocked.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "board/rcc.h"

namespace board {

struct ClockEnable {
  std::string_view block;  // as memory_map::kBlocks names it
  std::uint32_t enable_register;  // offset in RCC
  unsigned bit;
  std::string_view register_name;
};

inline constexpr std::array<ClockEnable, 10> kClockEnables{{
    {"TIM5", Rcc::APB1ENR, 3, "RCC_APB1ENR"},
    {"PWR", Rcc::APB1ENR, 28, "RCC_APB1ENR"},
    {"DAC", Rcc::APB1ENR, 29, "RCC_APB1ENR"},
    {"SYSCFG", Rcc::APB2ENR, 14, "RCC_APB2ENR"},
    {"GPIOA", Rcc::AHB1ENR, 0, "RCC_AHB1ENR"},
    {"GPIOB", Rcc::AHB1ENR, 1, "RCC_AHB1ENR"},
    {"GPIOC", Rcc::AHB1ENR, 2, "RCC_AHB1ENR"},
    {"GPIOD", Rcc::AHB1ENR, 3, "RCC_AHB1ENR"},
    {"GPIOE", Rcc::AHB1ENR, 4, "RCC_AHB1ENR"},
    {"GPIOH", Rcc::AHB1ENR, 7, "RCC_AHB1ENR"},
}};

}  // namespace board
