// A system reset (what a debugger's "monitor reset" does): after a chip has
// been set up and has run, every register of every block reads as on a chip
// just powered on, the pins show their reset levels, and board time goes on.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "board/stm32f407_blocks.h"
#include "chip_fixture.h"

namespace {

using board::register_address;

// Every word of every block as the bus reads it; nothing where no register answers.
std::vector<std::optional<std::uint32_t>> every_register(board::Stm32f407& chip) {
  std::vector<std::optional<std::uint32_t>> words;
  for (const board::BlockInfo& b : board::kBlockInfos) {
    for (std::uint32_t offset = 0; offset < b.size; offset += 4) {
      try {
        words.push_back(chip.bus().read(b.base + offset, 4));
      } catch (const board::BusError&) {
        words.push_back(std::nullopt);
      }
    }
  }
  return words;
}

TEST(ChipReset, EveryRegisterReadsAsAtPowerOn) {
  board::Stm32f407 fresh, used;
  for (board::Stm32f407* chip : {&fresh, &used}) chip->gpioe.drive(15, true);  // the reference source stays

  // Clocks, pins, the timer with its interrupt, the DAC, SysTick, priorities, the vector table, EXTI, SYSCFG.
  board_test::clock_168mhz(used);
  board::Bus& bus = used.bus();
  bus.write(register_address("RCC", "AHB1ENR"), 0x1Fu, 4);  // GPIOA-E
  bus.write(register_address("GPIOE", "MODER"), 0x00150000u, 4);  // PE8-PE10 outputs
  bus.write(register_address("GPIOE", "BSRR"), 1u << 10, 4);      // PE10 high
  bus.write(register_address("GPIOD", "MODER"), 0x00005055u, 4);
  bus.write(register_address("TIM5", "ARR"), 840u, 4);
  bus.write(register_address("TIM5", "DIER"), board::Timer::kUie, 4);
  bus.write(register_address("TIM5", "CR1"), board::Timer::kCen, 4);
  bus.write(register_address("DAC", "CR"), 0x00010001u, 4);  // both channels on
  bus.write(register_address("DAC", "DHR12R1"), 0x123u, 4);
  bus.write(register_address("DAC", "DHR12R2"), 0x456u, 4);
  bus.write(register_address("SysTick", "LOAD"), 999u, 4);
  bus.write(register_address("SysTick", "CTRL"), 7u, 4);  // on, interrupt, core clock
  bus.write(register_address("NVIC", "ISER1"), 1u << (board::irq_line("TIM5") - 32), 4);
  bus.write(register_address("NVIC", "IPR12") + 2, 0x50u, 1);  // TIM5's priority byte
  bus.write(register_address("SCB", "VTOR"), 0x08004000u, 4);
  bus.write(register_address("SCB", "CPACR"), 0x00F00000u, 4);
  bus.write(register_address("SCS", "ACTLR"), 0x2u, 4);
  bus.write(register_address("EXTI", "IMR"), 1u, 4);
  bus.write(register_address("SYSCFG", "EXTICR1"), 0x4u, 4);
  bus.write(register_address("FLASH", "ACR"), 0x705u, 4);
  used.advance(board::Cycles{100'000});
  ASSERT_TRUE(used.nvic.pending(board::irq_line("TIM5")));

  const std::uint64_t before = used.now().value;
  used.reset();
  EXPECT_EQ(every_register(used), every_register(fresh));
  EXPECT_EQ(used.gpioe.pins().value(), fresh.gpioe.pins().value());
  EXPECT_EQ(used.dac.output_line(1).value(), 0u);
  EXPECT_EQ(used.rcc.hclk().value, board::Rcc::kHsiHz);
  EXPECT_FALSE(used.nvic.pending(board::irq_line("TIM5")));
  EXPECT_EQ(used.now().value, before) << "board time goes on";
  // Stopped timers: nothing will happen by itself.
  EXPECT_EQ(used.cycles_to_next_event().value, fresh.cycles_to_next_event().value);
}

}  // namespace
