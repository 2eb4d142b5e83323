// The machine's scheduling on small images: an exception becomes due when
// its source is set up, not at the machine's next look at the wall clock;
// hints are not faults.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "stand_ins.h"
#include "vboard/elf_image.h"
#include "vboard/machine.h"
#include "vboard/stm32f407_board.h"

namespace {

namespace fs = std::filesystem;

class SmallImage : public ::testing::Test {
 protected:
  std::optional<vboard::ElfImage> load(const char* name) {
    const fs::path file = fs::path(TONELOCK_VBOARD_IMAGES) / fmt::format("{}.elf", name);
    if (!fs::exists(file)) return std::nullopt;
    return vboard::ElfImage::load(file);
  }
};

// Before, the timer enabled while the core ran was first looked at up to
// 4,000,000 cycles later (a quarter of a second at 16 MHz).
TEST_F(SmallImage, SysTickEnabledWhileRunningComesOnTime) {
  const auto image = load("systick_first");
  if (!image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  vboard::Stm32f407Board board;
  vboard::Machine machine(board, *image, {vboard::Timing::instruction, true});
  const auto result = machine.run(0.01L);
  ASSERT_EQ(result.outcome, vboard::Outcome::completed) << result.report;
  // Two instructions a pass, 16,000 cycles from the enabling store.
  const auto spins = machine.peek(image->symbol("first").address, 4);
  ASSERT_TRUE(spins.has_value());
  EXPECT_GE(*spins, 7'990u);
  EXPECT_LE(*spins, 8'000u);
}

TEST_F(SmallImage, WaitForEventAndYieldAreHints) {
  const auto image = load("hints");
  if (!image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  vboard::Stm32f407Board board;
  vboard::Machine machine(board, *image, {vboard::Timing::instruction, true});
  const auto result = machine.run(0.01L);
  EXPECT_EQ(result.outcome, vboard::Outcome::completed) << result.report;
  EXPECT_GE(machine.peek(image->symbol("count").address, 4).value_or(0), 3u);
}

// A board whose core clock has stopped: no time would pass, so a run to a
// time limit would never end.
class StoppedClockBoard final : public vboard::Board {
 public:
  std::span<const board::memory_map::Region> memory_map() const override { return chip_.memory_map(); }
  std::uint32_t read(board::Address address, unsigned size) override { return chip_.read(address, size); }
  std::uint32_t peek(board::Address address, unsigned size) const override { return chip_.peek(address, size); }
  bool write(board::Address address, std::uint32_t value, unsigned size) override {
    return chip_.write(address, value, size);
  }
  const board::BoardTime& time() const override { return chip_.time(); }
  void advance(board::Cycles cycles) override { chip_.advance(cycles); }
  board::Cycles cycles_to_next_event() const override { return chip_.cycles_to_next_event(); }
  board::Hertz core_clock() const override { return board::Hertz{0}; }
  vboard::CoreSystem core_system() override { return chip_.core_system(); }
  void reset() override { chip_.reset(); }
  bool take_reset_request() override { return chip_.take_reset_request(); }
  std::uint32_t flash_acr() const override { return chip_.flash_acr(); }
  std::optional<board::Hertz> apb_clock(board::Address address) const override { return chip_.apb_clock(address); }

 private:
  vboard::Stm32f407Board chip_;
};

TEST_F(SmallImage, ACoreClockOfZeroEndsTheRun) {
  const auto image = load("hints");
  if (!image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  StoppedClockBoard board;
  vboard::Machine machine(board, *image, {vboard::Timing::instruction, true});
  unsigned points = 0;
  machine.on_service([&] {
    if (++points == 10'000) machine.stop();  // what would otherwise go on for ever
  });
  const auto result = machine.run(0.01L);
  EXPECT_LT(points, 10'000u);
  EXPECT_EQ(result.outcome, vboard::Outcome::firmware_fault);
  EXPECT_THAT(result.report, ::testing::HasSubstr("the core clock has stopped (0 Hz)"));
}

// The machine takes its memories, its windows and its start from the board:
// on a map unlike the STM32F407's the image runs, and its accesses reach the
// board's own registers.
TEST(OtherBoard, RunsTheImageOnItsMap) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("tonelock-vboard-machine-{}", static_cast<long>(::getpid()));
  fs::create_directories(dir);
  vboard_test::write_copying_image(dir / "copy.elf");
  const auto image = vboard::ElfImage::load(dir / "copy.elf");
  fs::remove_all(dir);
  vboard_test::StandInBoard board;
  board.registers = {{0x50000010u, 0xCAFEF00Du}, {0x50000014u, 0}};
  vboard::Machine machine(board, image, {vboard::Timing::instruction, true});
  const auto result = machine.run(1e-3L);
  ASSERT_EQ(result.outcome, vboard::Outcome::completed) << result.report;
  EXPECT_EQ(board.registers[0x50000014u], 0xCAFEF00Du);
  EXPECT_EQ(machine.cycles(), 16'000u);  // 1 ms at the stand-in's 16 MHz, the wait in "b ." included
  EXPECT_EQ(machine.pc(), 0x0800000Eu);
  EXPECT_EQ(machine.access_pc(), 0x0800000Cu);
}

}  // namespace
