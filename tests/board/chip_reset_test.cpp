// A system reset (what a debugger's "monitor reset" does): after a chip has
// been set up and has run, every register of every block reads as on a chip
// just powered on, the pins show their reset levels, and board time goes on.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "board/memory_map.h"
#include "chip_fixture.h"

namespace {

namespace mm = board::memory_map;

// Every word of every block as the bus reads it; nothing where no register answers.
std::vector<std::optional<std::uint32_t>> every_register(board::Stm32f407& chip) {
  std::vector<std::optional<std::uint32_t>> words;
  for (const mm::Block& b : mm::kBlocks) {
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
  bus.write(0x40023830u, 0x1Fu, 4);                      // RCC AHB1ENR: GPIOA-E
  bus.write(0x40021000u, 0x00150000u, 4);                // GPIOE MODER: PE8-PE10 outputs
  bus.write(0x40021018u, 1u << 10, 4);                   // GPIOE BSRR: PE10 high
  bus.write(0x40020C00u, 0x00005055u, 4);                // GPIOD MODER
  bus.write(0x40000C2Cu, 840u, 4);                       // TIM5 ARR
  bus.write(0x40000C0Cu, 1u, 4);                         // DIER.UIE
  bus.write(0x40000C00u, 1u, 4);                         // CR1.CEN
  bus.write(0x40007400u, 0x00010001u, 4);                // DAC CR: both channels on
  bus.write(0x40007408u, 0x123u, 4);                     // DHR12R1
  bus.write(0x40007414u, 0x456u, 4);                     // DHR12R2
  bus.write(0xE000E014u, 999u, 4);                       // SysTick LOAD
  bus.write(0xE000E010u, 7u, 4);                         // CTRL: on, interrupt, core clock
  bus.write(0xE000E104u, 1u << 18, 4);                   // NVIC ISER1: TIM5
  bus.write(0xE000E432u, 0x50u, 1);                      // IPR50
  bus.write(0xE000ED08u, 0x08004000u, 4);                // SCB VTOR
  bus.write(0xE000ED88u, 0x00F00000u, 4);                // CPACR
  bus.write(0x40013C00u, 1u, 4);                         // EXTI IMR
  bus.write(0x40013808u, 0x4u, 4);                       // SYSCFG EXTICR1
  bus.write(0x40023C00u, 0x705u, 4);                     // FLASH ACR
  used.advance(board::Cycles{100'000});
  ASSERT_TRUE(used.nvic.pending(board::Stm32f407::kTim5Irq));

  const std::uint64_t before = used.now().value;
  used.reset();
  EXPECT_EQ(every_register(used), every_register(fresh));
  EXPECT_EQ(used.gpioe.pins().value(), fresh.gpioe.pins().value());
  EXPECT_EQ(used.dac.output_line(1).value(), 0u);
  EXPECT_EQ(used.rcc.hclk().value, board::Rcc::kHsiHz);
  EXPECT_FALSE(used.nvic.pending(board::Stm32f407::kTim5Irq));
  EXPECT_EQ(used.now().value, before) << "board time goes on";
  // Stopped timers: nothing will happen by itself.
  EXPECT_EQ(used.cycles_to_next_event().value, fresh.cycles_to_next_event().value);
}

}  // namespace
