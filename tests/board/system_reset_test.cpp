// A system reset as SYSRESETREQ makes it: the chip's registers return to
// their reset values; board time, the display module and whatever listens
// to the pins and the DAC outputs go on.
#include <gtest/gtest.h>

#include <vector>

#include "chip_fixture.h"

namespace {

using board::Cycles;
using board_test::ChipTest;

class SystemReset : public ChipTest {};

TEST_F(SystemReset, RegistersReturnToResetAndTheWiringStays) {
  std::vector<std::uint16_t> port_e, dac1;
  chip.gpioe.pins().connect([&](std::uint16_t, std::uint16_t after) { port_e.push_back(after); });
  chip.dac.output_line(1).connect([&](std::uint16_t, std::uint16_t after) { dac1.push_back(after); });
  clock_168mhz();
  write(0x40023830u, 0x1Fu);                    // RCC_AHB1ENR: GPIOA to GPIOE
  write(0x40021000u, 1u << 16);                 // GPIOE MODER: PE8 an output
  write(0x40021018u, 1u << 8);                  // BSRR: PE8 high
  write(0x40007400u, 1u);                       // DAC CR: EN1
  write(0x40007408u, 1234u);                    // DHR12R1
  write(0x40023C00u, 5u);                       // FLASH ACR
  write(kScb + board::Scb::VTOR, 0x08000200u);
  write(kNvic, 1u);                             // ISER0
  chip.advance(Cycles{1000});
  const std::uint64_t before = chip.now().value;
  ASSERT_EQ(port_e.back(), 1u << 8);
  ASSERT_EQ(dac1.back(), 1234u);

  chip.system_reset();

  EXPECT_EQ(chip.rcc.hclk().value, 16'000'000u);  // back on the internal oscillator
  EXPECT_EQ(chip.rcc.ahb1enr(), 0x00100000u);
  EXPECT_EQ(chip.gpioe.moder(), 0u);
  EXPECT_EQ(chip.flash.value(0), 0u);
  EXPECT_EQ(chip.scb.vtor(), 0u);
  EXPECT_FALSE(chip.nvic.enabled(0));
  EXPECT_EQ(chip.dac.cr(), 0u);
  EXPECT_EQ(chip.now().value, before);  // time goes on
  // Those listening heard PE8 fall (an input now, floating) and the DAC output go to 0.
  EXPECT_EQ(port_e.back(), 0u);
  EXPECT_EQ(dac1.back(), 0u);
  // And they still hear the chip after the reset.
  write(0x40023830u, 0x10u);
  write(0x40021000u, 1u << 16);
  write(0x40021018u, 1u << 8);
  EXPECT_EQ(port_e.back(), 1u << 8);
  // TIM5's request still reaches the interrupt controller.
  write(0x40023840u, 1u << 3);  // RCC_APB1ENR: TIM5
  write(kNvic, 1u << 18);       // ISER1 bit 18: interrupt 50
  write(kTim5 + board::Timer::DIER, 1);
  write(kTim5 + board::Timer::EGR, 1);
  EXPECT_TRUE(chip.nvic.pending(board::Stm32f407::kTim5Irq));
}

TEST_F(SystemReset, TheDisplayModuleStaysOnPortDWithWhatItTook) {
  // The module on port D is outside the chip: it keeps its state and hears port D again.
  const auto strobe = [this] {
    write(0x40023830u, 1u << 3);         // RCC_AHB1ENR: GPIOD
    write(0x40020C00u, 1u << 12);        // MODER: PD6 (E) an output
    write(0x40020C18u, 1u << 6);         // E high
    write(0x40020C18u, 1u << (6 + 16));  // E low: the module takes a nibble
  };
  strobe();
  ASSERT_EQ(chip.lcd.strobes(), 1u);
  chip.system_reset();
  EXPECT_EQ(chip.lcd.strobes(), 1u);
  strobe();
  EXPECT_EQ(chip.lcd.strobes(), 2u);
}

}  // namespace
