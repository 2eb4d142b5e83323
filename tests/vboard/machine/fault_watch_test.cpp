// The fault watch on a stand-in board: reports that name where the core
// was, the first failure kept, a core that stays in HardFault, a lockup
// with the faults before it, a stopped core clock.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "board/scb.h"
#include "stand_ins.h"
#include "vboard/elf_image.h"
#include "vboard/exceptions.h"
#include "vboard/fault_watch.h"
#include "vboard/memory.h"
#include "vboard/scheduler.h"
#include "vboard/timing.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vboard::Outcome;

std::optional<vboard::ElfImage> debug_image() {
  const fs::path file = fs::path(TONELOCK_VBOARD_IMAGES) / "debug.elf";
  if (!fs::exists(file)) return std::nullopt;
  return vboard::ElfImage::load(file);
}

struct Parts {
  explicit Parts(const vboard::ElfImage& image) : faults(image, exceptions, board, scheduler) {
    // HardFault's vector, and a stack in RAM to take it on.
    cpu.write_word(4 * vboard::Exceptions::kHardFault, 0x08000101u);
    cpu.set_reg(vboard::Reg::sp, 0x30001000u);
    cpu.set_reg(vboard::Reg::msp, 0x30001000u);
  }
  // Board time passes as the core idles.
  void let_pass(vboard::Seconds s) {
    scheduler.pass_idle(static_cast<std::uint64_t>(s * static_cast<vboard::Seconds>(board.clock.value)));
    scheduler.catch_up();
  }

  vboard_test::StandInBoard board;
  vboard_test::StandInCpu cpu;
  vboard::Memory memory{board.memory_map()};
  std::unique_ptr<vboard::TimingModel> timing = vboard::make_timing_model(vboard::Timing::instruction, board, memory);
  vboard::Exceptions exceptions{cpu, board.core_system(), board.memory_map()};  // NOLINT(bugprone-throw-keyword-missing): the core's exception model
  vboard::Scheduler scheduler{board, *timing, exceptions, cpu};
  vboard::FaultWatch faults;
};

TEST(FaultWatch, WhereNamesTheFunctionOrTheLabelThere) {
  const auto image = debug_image();
  if (!image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  Parts p(*image);
  const vboard::Address reset = image->symbol("Reset_Handler").address;  // a function with a size
  const vboard::Address hard_fault = image->symbol("HardFault_Handler").address;  // a label without a size
  EXPECT_EQ(p.faults.where(reset + 2), fmt::format("0x{:08X} (Reset_Handler+0x2)", reset + 2));
  EXPECT_EQ(p.faults.where(hard_fault), fmt::format("0x{:08X} (HardFault_Handler)", hard_fault));
  EXPECT_EQ(p.faults.where(0x20000000u), "0x20000000");
}

TEST(FaultWatch, TheFirstFailureStaysAndEachEndsTheRun) {
  const auto image = debug_image();
  if (!image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  Parts p(*image);
  EXPECT_FALSE(p.faults.failed());
  EXPECT_EQ(p.faults.result().outcome, Outcome::completed);
  p.faults.fail(Outcome::bus_fault, "the first", 0x100);
  p.faults.fail(Outcome::firmware_fault, "the second", 0x200);
  const vboard::RunResult r = p.faults.result();
  EXPECT_EQ(r.outcome, Outcome::bus_fault);
  EXPECT_EQ(r.report, "the first");
  EXPECT_EQ(r.pc, 0x100u);
  EXPECT_TRUE(p.scheduler.stopping());
  EXPECT_EQ(p.cpu.stops, 2u);
}

// A fault handler that loops other than with "b ." would otherwise run for ever.
TEST(FaultWatch, ACoreThatStaysInHardFaultForASecondEndsTheRun) {
  const auto image = debug_image();
  if (!image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  Parts p(*image);
  EXPECT_FALSE(p.faults.stalled(0x08000100u));  // in thread mode: nothing to watch
  ASSERT_FALSE(p.exceptions.fault("undefined instruction", 0x08000080u, board::Scb::kUndefInstr).has_value());
  ASSERT_EQ(p.exceptions.current(), vboard::Exceptions::kHardFault);
  EXPECT_FALSE(p.faults.stalled(0x08000100u));
  p.let_pass(0.5L);
  EXPECT_FALSE(p.faults.stalled(0x08000100u));
  p.let_pass(0.5L);
  ASSERT_TRUE(p.faults.stalled(0x08000100u));
  EXPECT_EQ(p.faults.result().outcome, Outcome::firmware_fault);
  EXPECT_THAT(p.faults.result().report, HasSubstr("stayed in HardFault for 1 s of simulated time (PC 0x08000100)"));
  EXPECT_THAT(p.faults.result().report, HasSubstr("; after undefined instruction at PC 0x08000080"));

  // A debugger that takes the failure over watches the core afresh.
  EXPECT_TRUE(p.faults.take().has_value());
  EXPECT_FALSE(p.faults.failed());
  EXPECT_FALSE(p.faults.stalled(0x08000100u));
  p.let_pass(0.9L);
  EXPECT_FALSE(p.faults.stalled(0x08000100u));
}

TEST(FaultWatch, ALockupReportsTheFaultsTakenBeforeIt) {
  const auto image = debug_image();
  if (!image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  Parts p(*image);
  ASSERT_FALSE(p.exceptions.fault("undefined instruction", 0x08000080u, board::Scb::kUndefInstr).has_value());
  const auto lockup = p.exceptions.fault("undefined instruction", 0x08000102u, board::Scb::kUndefInstr);
  ASSERT_TRUE(lockup.has_value());
  p.faults.lockup(*lockup);
  EXPECT_TRUE(p.faults.locked_up());
  const vboard::RunResult r = p.faults.result();
  EXPECT_EQ(r.outcome, Outcome::firmware_fault);
  EXPECT_EQ(r.pc, 0x08000102u);
  EXPECT_THAT(r.report, HasSubstr("lockup: undefined instruction in HardFault: the core locks up; after undefined "
                                  "instruction at PC 0x08000080 (PC 0x08000102)"));
  p.faults.reset();
  EXPECT_FALSE(p.faults.locked_up());
  EXPECT_FALSE(p.faults.failed());
}

TEST(FaultWatch, AStoppedCoreClockEndsTheRun) {
  const auto image = debug_image();
  if (!image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  Parts p(*image);
  EXPECT_FALSE(p.faults.clock_stopped(0x08000100u));
  p.board.clock = board::Hertz{0};
  EXPECT_TRUE(p.faults.clock_stopped(0x08000100u));
  EXPECT_THAT(p.faults.result().report, HasSubstr("the core clock has stopped (0 Hz) at 0x08000100"));
}

}  // namespace
