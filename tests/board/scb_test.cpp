// The system control block at 0xE000ED00 and the floating-point context
// registers, as software reaches them.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "chip_fixture.h"

namespace {

using board_test::ChipTest;

constexpr std::uint32_t kCpuid = 0xE000ED00u, kIcsr = 0xE000ED04u, kVtor = 0xE000ED08u, kAircr = 0xE000ED0Cu,
                        kCcr = 0xE000ED14u, kShpr1 = 0xE000ED18u, kShpr3 = 0xE000ED20u, kShcsr = 0xE000ED24u,
                        kCfsr = 0xE000ED28u, kHfsr = 0xE000ED2Cu, kBfar = 0xE000ED38u, kCpacr = 0xE000ED88u,
                        kFpccr = 0xE000EF34u;

using ScbRegisters = ChipTest;

TEST_F(ScbRegisters, ResetValues) {
  const struct {
    std::uint32_t address, value;
  } cases[] = {{kCpuid, 0x410FC241u}, {kIcsr, 0}, {kVtor, 0}, {kAircr, 0xFA050000u}, {kCcr, 0x200u},
               {kShcsr, 0}, {kCfsr, 0}, {kHfsr, 0}, {kCpacr, 0}, {kFpccr, 0xC0000000u}};
  for (const auto& c : cases) EXPECT_EQ(read(c.address), c.value) << std::hex << c.address;
}

TEST_F(ScbRegisters, AircrTakesOnlyKeyedWrites) {
  const struct {
    const char* what;
    std::uint32_t value;
    unsigned size;
    unsigned grouping;
  } cases[] = {
      {"no key", 0x00000700u, 4, 0},
      {"wrong key", 0x05FB0700u, 4, 0},
      {"the key read back is not the write key", 0xFA050700u, 4, 0},
      {"keyed", 0x05FA0700u, 4, 7},
      {"keyed, other grouping", 0x05FA0300u, 4, 3},
      {"half-word without the key half", 0x0500u, 2, 3},
  };
  for (const auto& c : cases) {
    write(kAircr, c.value, c.size);
    EXPECT_EQ(chip.scb.priority_grouping(), c.grouping) << c.what;
    EXPECT_EQ(read(kAircr), 0xFA050000u | (c.grouping << 8)) << c.what;
  }
  EXPECT_FALSE(chip.scb.reset_requested());
  write(kAircr, 0x05FA0004u);
  EXPECT_TRUE(chip.scb.reset_requested());
}

TEST_F(ScbRegisters, SystemHandlerPrioritiesByByte) {
  write(kShpr3 + 3, 0xFF, 1);  // SysTick
  write(kShpr3 + 2, 0x5A, 1);  // PendSV
  write(kShpr1 + 3, 0xFF, 1);  // exception 7 is reserved: no byte there
  write(kShpr1, 0x30201000u);  // MemManage, BusFault, UsageFault
  EXPECT_EQ(chip.scb.system_priority(15), 0xF0);
  EXPECT_EQ(chip.scb.system_priority(14), 0x50);
  EXPECT_EQ(chip.scb.system_priority(7), 0x00);
  EXPECT_EQ(read(kShpr1), 0x00201000u);
  EXPECT_EQ(read(kShpr3), 0xF0500000u);
  EXPECT_THROW(chip.scb.system_priority(3), std::out_of_range);
  EXPECT_THROW(chip.scb.system_priority(16), std::out_of_range);
}

TEST_F(ScbRegisters, CoprocessorAccessOpensTheFpu) {
  write(kCpacr, 0xFFFFFFFFu);
  EXPECT_EQ(read(kCpacr), 0x00F00000u);  // only CP10 and CP11 exist
  EXPECT_TRUE(chip.scb.fpu_enabled());
  write(kCpacr, 0x00300000u);  // CP10 alone
  EXPECT_FALSE(chip.scb.fpu_enabled());
  write(kCpacr, 0x00500000u);  // privileged access to both
  EXPECT_TRUE(chip.scb.fpu_enabled());
}

TEST_F(ScbRegisters, VectorTableBaseIsAligned) {
  write(kVtor, 0x08000000u);
  EXPECT_EQ(chip.scb.vtor(), 0x08000000u);
  write(kVtor, 0x2000017Fu);
  EXPECT_EQ(read(kVtor), 0x20000100u);
}

TEST_F(ScbRegisters, FaultStatusIsClearedByWritingOne) {
  chip.scb.record_fault(board::Scb::kUndefInstr | board::Scb::kPreciseErr);
  chip.scb.record_bus_fault_address(0x40080000u);
  chip.scb.record_hard_fault(board::Scb::kForced);
  EXPECT_EQ(read(kCfsr), board::Scb::kUndefInstr | board::Scb::kPreciseErr | board::Scb::kBfarValid);
  EXPECT_EQ(read(kBfar), 0x40080000u);
  EXPECT_EQ(read(kHfsr), board::Scb::kForced);

  write(kCfsr, board::Scb::kPreciseErr);
  EXPECT_EQ(read(kCfsr), board::Scb::kUndefInstr | board::Scb::kBfarValid);
  write(kCfsr, 0);  // zeros change nothing
  EXPECT_EQ(read(kCfsr), board::Scb::kUndefInstr | board::Scb::kBfarValid);
  write(kHfsr, 0xFFFFFFFFu);
  EXPECT_EQ(read(kHfsr), 0u);
}

TEST_F(ScbRegisters, IcsrShowsWhatIsPending) {
  write(kIcsr, 1u << 28);  // PENDSVSET
  EXPECT_TRUE(chip.scb.pendsv_pending());
  EXPECT_EQ(read(kIcsr), (1u << 28) | (14u << 12));
  write(kIcsr, 1u << 27);  // PENDSVCLR
  EXPECT_FALSE(chip.scb.pendsv_pending());

  write(kIcsr, 1u << 26);  // PENDSTSET reaches SysTick
  EXPECT_TRUE(chip.systick.exception_pending());
  write(kIcsr, 1u << 25);
  EXPECT_FALSE(chip.systick.exception_pending());

  chip.nvic.set_pending(50);  // pending but disabled: ISRPENDING only
  EXPECT_EQ(read(kIcsr), 1u << 22);
  chip.nvic.write(board::Nvic::ISER + 4, 1u << 18, 0xFFFFFFFFu);
  EXPECT_EQ(read(kIcsr), (1u << 22) | (66u << 12));

  chip.scb.set_vector_active(66, true);
  EXPECT_EQ(read(kIcsr) & 0xFFFu, 66u | (1u << 11));
}

}  // namespace
