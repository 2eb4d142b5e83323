// A memory fault names the instruction that made the access, wherever it is
// in its block (the engine reports the block's first PC): a load of
// unmapped memory through a register the block computed, a store to flash
// at an address the block fixed, and a load at the start of its block.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "vboard/elf_image.h"
#include "vboard/machine.h"
#include "vboard/stm32f407_board.h"

namespace {

namespace fs = std::filesystem;

TEST(FaultLocation, AMemoryFaultNamesItsInstruction) {
  struct Case {
    const char* image;
    const char* symbol;  // the instruction
    unsigned offset;     // ... from it
    vboard::Address address;
  };
  for (const Case& c : {Case{"unmapped_far", "faulting", 0, 0x30000008}, Case{"flash_store", "faulting", 0, 0x08000004},
                        Case{"unmapped", "Reset_Handler", 4, 0x30000000}}) {
    SCOPED_TRACE(c.image);
    const fs::path file = fs::path(TONELOCK_VBOARD_IMAGES) / fmt::format("{}.elf", c.image);
    if (!fs::exists(file)) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
    const auto image = vboard::ElfImage::load(file);
    for (const vboard::Timing timing : {vboard::Timing::instruction, vboard::Timing::chip}) {
      vboard::Stm32f407Board board;
      vboard::Machine machine(board, image, {timing, true});
      const auto result = machine.run(0.01L);
      ASSERT_EQ(result.outcome, vboard::Outcome::bus_fault) << result.report;
      const vboard::Address at = (image.symbol(c.symbol).address & ~1u) + c.offset;
      EXPECT_EQ(result.pc, at);
      EXPECT_NE(result.report.find(fmt::format("at address 0x{:08X} (PC 0x{:08X}", c.address, at)), std::string::npos)
          << result.report;
    }
  }
}

}  // namespace
