// A chip reached through its bus at device addresses, as software sees it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "board/stm32f407.h"
#include "board/stm32f407_blocks.h"

namespace board_test {

inline constexpr std::uint32_t kRccCr = board::register_address("RCC", "CR"),
                               kRccPllcfgr = board::register_address("RCC", "PLLCFGR"),
                               kRccCfgr = board::register_address("RCC", "CFGR");

// 168 MHz from the 8 MHz crystal (PLL M 8, N 336, P 2), AHB /1, APB2 /2 and
// the given APB1 divider code (5: /4, giving TIM5 84 MHz).
inline void clock_168mhz(board::Stm32f407& chip, std::uint32_t ppre1 = 5) {
  board::Bus& bus = chip.bus();
  bus.write(kRccCr, bus.read(kRccCr, 4) | (1u << 16), 4);                 // HSEON
  bus.write(kRccPllcfgr, 0x04000000u | (1u << 22) | (336u << 6) | 8u, 4);  // Q 4, HSE, N 336, M 8, P /2
  bus.write(kRccCr, bus.read(kRccCr, 4) | (1u << 24), 4);                 // PLLON
  bus.write(kRccCfgr, (4u << 13) | (ppre1 << 10) | 2u, 4);                 // APB2 /2, APB1, SW = PLL
}

class ChipTest : public ::testing::Test {
 protected:
  std::uint32_t read(std::uint32_t address, unsigned size = 4) { return chip.bus().read(address, size); }
  void write(std::uint32_t address, std::uint32_t value, unsigned size = 4) { chip.bus().write(address, value, size); }
  void clock_168mhz(std::uint32_t ppre1 = 5) { board_test::clock_168mhz(chip, ppre1); }

  static constexpr std::uint32_t kTim5 = board::block("TIM5").base;
  static constexpr std::uint32_t kSysTick = board::register_address("SysTick", "CTRL"),
                                 kNvic = board::register_address("NVIC", "ISER0"),
                                 kScb = board::register_address("SCB", "CPUID");

  board::Stm32f407 chip;
};

}  // namespace board_test
