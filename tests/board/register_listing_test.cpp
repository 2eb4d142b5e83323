// A block's registers as a debugger lists them: names and fields from the
// register tables, the values a read would give, and no side effect of
// looking: a flag a read clears stays set, and nothing reaches the bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "board/register_listing.h"
#include "board/stm32f407_blocks.h"
#include "chip_fixture.h"

namespace {

using board::register_address;

const board::RegisterReading& named(const board::BlockReading& block, const std::string& name) {
  const auto it = std::find_if(block.registers.begin(), block.registers.end(),
                               [&](const board::RegisterReading& r) { return r.name == name; });
  if (it == block.registers.end()) throw std::runtime_error("no register " + name + " in " + block.name);
  return *it;
}

std::uint32_t field(const board::RegisterReading& r, const std::string& name) {
  for (const board::FieldReading& f : r.fields)
    if (f.name == name) return f.value.value();
  throw std::runtime_error("no field " + name + " in " + r.name);
}

class RegisterListing : public board_test::ChipTest {};

// As the firmware leaves TIM5: 840 timer clocks a period, counting, its update interrupt on.
TEST_F(RegisterListing, ShowsATimersRegistersAndFieldsAsSetUp) {
  write(register_address("RCC", "APB1ENR"), 1u << 3);
  write(register_address("TIM5", "ARR"), 840);
  write(register_address("TIM5", "DIER"), 1);
  write(register_address("TIM5", "CR1"), 1);
  const auto tim5 = board::read_block(chip, "TIM5");
  ASSERT_TRUE(tim5);
  EXPECT_EQ(tim5->base, 0x40000C00u);
  EXPECT_FALSE(tim5->clock_off);
  EXPECT_EQ(named(*tim5, "PSC").value, 0u);
  EXPECT_EQ(named(*tim5, "ARR").value, 840u);
  EXPECT_EQ(named(*tim5, "ARR").address, 0x40000C2Cu);
  EXPECT_EQ(field(named(*tim5, "CR1"), "CEN"), 1u);
  EXPECT_EQ(field(named(*tim5, "CR1"), "CMS"), 0u);
  EXPECT_EQ(field(named(*tim5, "DIER"), "UIE"), 1u);
  // Write-only registers list their fields without a value.
  EXPECT_FALSE(named(*tim5, "EGR").value);
  // In offset order.
  EXPECT_TRUE(std::is_sorted(tim5->registers.begin(), tim5->registers.end(),
                             [](const auto& a, const auto& b) { return a.address < b.address; }));
}

// Numbered registers and runs of fields are listed one by one under their numbers.
TEST_F(RegisterListing, NamesNumberedRegistersAndFields) {
  write(register_address("GPIOD", "MODER"), 0x55000000u);
  const auto nvic = board::read_block(chip, "nvic");  // names match whatever their case
  ASSERT_TRUE(nvic);
  EXPECT_NO_THROW(named(*nvic, "ISER2"));
  EXPECT_EQ(named(*nvic, "IPR12").address, 0xE000E430u);
  const auto gpiod = board::read_block(chip, "GPIOD");
  ASSERT_TRUE(gpiod);
  EXPECT_EQ(field(named(*gpiod, "MODER"), "MODER12"), 1u);
  EXPECT_EQ(field(named(*gpiod, "MODER"), "MODER11"), 0u);
  EXPECT_EQ(named(*gpiod, "MODER").fields.size(), 16u);
  // A block whose clock is off says so: the chip would read zeros.
  EXPECT_TRUE(gpiod->clock_off);
}

// A read of SysTick's CTRL clears COUNTFLAG; listing it, twice, does not,
// and neither does a peek through the bus.
TEST_F(RegisterListing, LooksWithoutClearingWhatAReadClears) {
  const std::uint32_t ctrl = register_address("SysTick", "CTRL");
  write(register_address("SysTick", "LOAD"), 9);
  write(ctrl, board::SysTick::kEnable | board::SysTick::kClkSource);
  chip.advance(board::Cycles{20});
  for (int look = 0; look < 2; ++look) {
    const auto systick = board::read_block(chip, "SysTick");
    ASSERT_TRUE(systick);
    EXPECT_EQ(field(named(*systick, "CTRL"), "COUNTFLAG"), 1u) << look;
    EXPECT_EQ(chip.bus().peek(ctrl, 4) & board::SysTick::kCountFlag, board::SysTick::kCountFlag) << look;
  }
  EXPECT_EQ(read(ctrl) & board::SysTick::kCountFlag, board::SysTick::kCountFlag);
  EXPECT_EQ(read(ctrl) & board::SysTick::kCountFlag, 0u) << "the read cleared it";
}

TEST_F(RegisterListing, KnowsEveryBlockOfTheTablesAndNoOther) {
  const auto names = board::listed_blocks();
  for (const board::BlockInfo& b : board::kBlockInfos) {
    EXPECT_NE(std::find(names.begin(), names.end(), b.name), names.end()) << b.name;
    EXPECT_TRUE(board::read_block(chip, b.name)) << b.name;
  }
  for (const char* core : {"SysTick", "NVIC", "SCB"}) EXPECT_TRUE(board::read_block(chip, core)) << core;
  EXPECT_FALSE(board::read_block(chip, "SPI1"));
  EXPECT_FALSE(board::read_block(chip, ""));
}

}  // namespace
