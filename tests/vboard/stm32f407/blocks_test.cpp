// The STM32F407 board's blocks under small images on the machine: the ones a
// small firmware touches first answer, the cycle counter counts as board
// time does under every timing model, an expired watchdog resets the chip.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vboard/elf_image.h"
#include "vboard/machine.h"
#include "vboard/stm32f407_board.h"

namespace {

namespace fs = std::filesystem;

std::optional<vboard::ElfImage> load(const char* name) {
  const fs::path file = fs::path(TONELOCK_VBOARD_IMAGES) / fmt::format("{}.elf", name);
  if (!fs::exists(file)) return std::nullopt;
  return vboard::ElfImage::load(file);
}

// A board that notes the time of the accesses at chosen addresses.
class TimedAccessBoard final : public vboard::Board {
 public:
  explicit TimedAccessBoard(std::vector<board::Address> watched) : watched_(std::move(watched)) {}
  struct Access {
    board::Address address;
    std::uint64_t cycle;
    std::uint32_t value;
  };
  const std::vector<Access>& accesses() const { return accesses_; }
  vboard::Stm32f407Board& inner() { return chip_; }

  std::span<const board::memory_map::Region> memory_map() const override { return chip_.memory_map(); }
  std::uint32_t read(board::Address address, unsigned size) override {
    const std::uint32_t value = chip_.read(address, size);
    note(address, value);
    return value;
  }
  std::uint32_t peek(board::Address address, unsigned size) const override { return chip_.peek(address, size); }
  bool write(board::Address address, std::uint32_t value, unsigned size) override {
    note(address, value);
    return chip_.write(address, value, size);
  }
  const board::BoardTime& time() const override { return chip_.time(); }
  void advance(board::Cycles cycles) override { chip_.advance(cycles); }
  board::Cycles cycles_to_next_event() const override { return chip_.cycles_to_next_event(); }
  board::Hertz core_clock() const override { return chip_.core_clock(); }
  vboard::CoreSystem core_system() override { return chip_.core_system(); }
  void reset() override { chip_.reset(); }
  bool take_reset_request() override { return chip_.take_reset_request(); }
  std::uint32_t flash_acr() const override { return chip_.flash_acr(); }
  std::optional<board::Hertz> apb_clock(board::Address address) const override { return chip_.apb_clock(address); }

 private:
  void note(board::Address address, std::uint32_t value) {
    if (std::find(watched_.begin(), watched_.end(), address) != watched_.end())
      accesses_.push_back({address, chip_.time().cycles().value, value});
  }
  std::vector<board::Address> watched_;
  std::vector<Access> accesses_;
  vboard::Stm32f407Board chip_;
};

// Before, the first access to TIM2, USART2 or the DWT was a bus fault. Now
// TIM2's interrupt toggles PD12, USART2 sends its bytes, and every CYCCNT
// read gives the board cycles from the enabling write to the read's own
// instruction, under each timing model.
TEST(Blocks, TimerSerialPortAndCycleCounterOfASmallFirmware) {
  const auto image = load("peripherals");
  if (!image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  constexpr board::Address kDwtCtrl = 0xE0001000u, kCyccnt = 0xE0001004u;
  for (const vboard::Timing timing : {vboard::Timing::instruction, vboard::Timing::cortex_m4, vboard::Timing::chip}) {
    SCOPED_TRACE(static_cast<int>(timing));
    TimedAccessBoard board({kDwtCtrl, kCyccnt});
    std::string sent;
    board.inner().chip().usart2.transmitted().connect([&](const board::SentByte& b) { sent += static_cast<char>(b.value); });
    unsigned pd12_edges = 0;
    board.inner().chip().gpiod.pins().connect([&](std::uint16_t before, std::uint16_t after) {
      pd12_edges += ((before ^ after) >> 12) & 1u;
    });
    vboard::Machine machine(board, *image, {timing, true});
    const auto result = machine.run(0.002L);
    ASSERT_EQ(result.outcome, vboard::Outcome::completed) << result.report;
    EXPECT_EQ(sent, "hi");
    const std::uint32_t ticks = machine.peek(image->symbol("ticks").address, 4).value_or(0);
    EXPECT_GE(ticks, 19u) << "an update every 100 us for 2 ms";
    EXPECT_EQ(pd12_edges, ticks);
    // CYCCNT written 0, the enabling write, then the eight reads.
    const auto& accesses = board.accesses();
    ASSERT_EQ(accesses.size(), 10u);
    ASSERT_EQ(accesses[1].address, kDwtCtrl);
    const std::uint64_t enabled = accesses[1].cycle;
    for (std::size_t i = 2; i < accesses.size(); ++i) {
      EXPECT_EQ(accesses[i].value, accesses[i].cycle - enabled) << "read " << i - 1;
      EXPECT_EQ(machine.peek(image->symbol("cycles").address + 4 * static_cast<std::uint32_t>(i - 2), 4),
                accesses[i].value);
    }
    EXPECT_GT(accesses[9].value, accesses[2].value + 7 * 200) << "a hundred passes of the loop between reads";
  }
}

// Each watchdog, never reloaded, resets the chip; the image starts again and
// finds the watchdog's flag among the reset flags, and the summary's line
// says which reset the chip and when.
TEST(Blocks, AnExpiredWatchdogResetsTheChip) {
  struct Case {
    const char* image;
    std::uint32_t flag;
    const char* line;
  };
  for (const Case& c : {Case{"watchdog", 1u << 29, "the independent watchdog (IWDG) reset the chip at 0.000"},
                        Case{"window_watchdog", 1u << 30, "the window watchdog (WWDG) reset the chip at 0.000"}}) {
    SCOPED_TRACE(c.image);
    const auto image = load(c.image);
    if (!image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
    vboard::Stm32f407Board board;
    vboard::Machine machine(board, *image, {vboard::Timing::instruction, true});
    const auto result = machine.run(0.001L);
    ASSERT_EQ(result.outcome, vboard::Outcome::completed) << result.report;
    EXPECT_EQ(machine.resets(), 1u);
    const std::uint32_t flags = machine.peek(image->symbol("flags").address, 4).value_or(0);
    EXPECT_EQ(flags & (c.flag | (1u << 26)), c.flag | (1u << 26)) << std::hex << flags;
    EXPECT_FALSE(board.chip().iwdg.started());
    EXPECT_FALSE(board.chip().wwdg.activated());
    const std::string report = board.checks().report();
    EXPECT_NE(report.find(std::string("watchdog reset:    ") + c.line), std::string::npos) << report;
    EXPECT_EQ(report.find("times in all"), std::string::npos) << report;
  }
}

}  // namespace
