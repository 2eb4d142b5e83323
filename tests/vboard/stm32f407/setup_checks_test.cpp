// Set-ups the chip would reject, each committed by a small image: the board
// warns once for each kind (with how often it came), models what the chip
// does (a block without its clock reads 0, SYSRESETREQ resets) and goes on.
// One image does all of it right and draws no warning.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "vboard/elf_image.h"
#include "vboard/machine.h"
#include "vboard/probes.h"
#include "vboard/setup_checks.h"
#include "vboard/stm32f407_board.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Fault {
  int image;  // setup_<image>.elf
  const char* what;
  std::vector<const char*> warnings;  // each the start of one warning's message, in order
  std::uint64_t first_count;          // how often the first came
  const char* report;                 // in the summary's lines besides the warnings; "" for none
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.what; }

class SetupFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(SetupFaults, AreReportedOnceEachAndTheRunGoesOn) {
  const Fault& f = GetParam();
  const fs::path file = fs::path(TONELOCK_VBOARD_IMAGES) / fmt::format("setup_{}.elf", f.image);
  if (!fs::exists(file)) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  const auto image = vboard::ElfImage::load(file);
  vboard::Stm32f407Board board;
  vboard::Machine machine(board, image, {vboard::Timing::chip, true});
  // A read that did not give 0 where the chip does ends in an undefined instruction, a fault.
  const auto result = machine.run(0.001L);
  ASSERT_EQ(result.outcome, vboard::Outcome::completed) << result.report;

  const auto warnings = board.checks().warnings();
  ASSERT_EQ(warnings.size(), f.warnings.size()) << board.checks().report();
  for (std::size_t i = 0; i < warnings.size(); ++i)
    EXPECT_EQ(warnings[i].message.rfind(f.warnings[i], 0), 0u) << warnings[i].message;
  if (!warnings.empty()) {
    EXPECT_EQ(warnings[0].count, f.first_count);
  }
  const std::string report = board.checks().report();
  if (*f.report != '\0') {
    EXPECT_THAT(report, HasSubstr(f.report));
  } else if (f.warnings.empty()) {
    EXPECT_EQ(report, "");
  }
}

const Fault kFaults[] = {
    {0, "none", {}, 0, ""},
    {1, "gpio_clock_off", {"GPIOB used while its clock is off (RCC_AHB1ENR bit 1)"}, 2, "first a write to 0x40020400"},
    {2, "vco_too_low", {"the main PLL runs outside the datasheet's limits: PLLN 40 (50 to 432), VCO 40 MHz"}, 1, ""},
    {3, "no_wait_states", {"too few flash wait states: FLASH->ACR LATENCY 0 with HCLK 168 MHz at 3.3 V, which needs 5"}, 1, ""},
    {4, "sysresetreq", {"SYSRESETREQ written"}, 1, ""},
    {5, "vtor_misaligned", {"VTOR 0x08000080 is not aligned to 512 bytes"}, 1, ""},
    {6, "dac_outside_range", {}, 0, "channel 1 50.0 % of 4 samples outside 0.2 V to VDDA - 0.2 V (codes 249 to 3847"},
    {7, "overclocked",
     {"the main PLL runs outside the datasheet's limits: P output 180 MHz", "bus clocks above the datasheet's limits: HCLK 180 MHz",
      "HCLK 180 MHz is more than the flash can be read at"},
     1, "PCLK1 90 MHz (at most 42 MHz)"},
};

INSTANTIATE_TEST_SUITE_P(Images, SetupFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.what); });

// One of the images run for 1 ms under the chip's timing, with the tick probe.
class SetupImage : public ::testing::Test {
 protected:
  // False when the images could not be assembled.
  bool run(int fault) {
    const fs::path file = fs::path(TONELOCK_VBOARD_IMAGES) / fmt::format("setup_{}.elf", fault);
    if (!fs::exists(file)) return false;
    image.emplace(vboard::ElfImage::load(file));
    machine.emplace(board, *image, vboard::Machine::Options{vboard::Timing::chip, true});
    ticks.emplace(*machine, board, vboard::LoopSymbols::find(*image, board.memory_map()));
    const auto result = machine->run(0.001L);
    EXPECT_EQ(result.outcome, vboard::Outcome::completed) << result.report;
    return true;
  }
  vboard::Stm32f407Board board;
  std::optional<vboard::ElfImage> image;
  std::optional<vboard::Machine> machine;
  std::optional<vboard::SampleTicks> ticks;
};

// The image counts its starts in RAM, which a reset keeps, and resets on the first.
TEST_F(SetupImage, SysResetReqStartsTheFirmwareAgainOnAChipAsAfterReset) {
  if (!run(4)) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  EXPECT_EQ(machine->resets(), 1u);
  EXPECT_EQ(machine->peek(image->symbol("starts").address, 4), 2u);
}

// A block whose clock is off loses the write: GPIOB's MODER is still at its reset value after the run.
TEST_F(SetupImage, AWriteToABlockWithoutItsClockIsLost) {
  if (!run(1)) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  EXPECT_EQ(board.chip().gpiob.moder(), 0x00000280u);
}

// A handler of about 300 cycles for an update every 100: every tick overruns its period.
TEST_F(SetupImage, ATickLongerThanItsPeriodIsCountedAsAnOverrun) {
  if (!run(8)) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  ASSERT_GT(ticks->count(), 10u);
  EXPECT_EQ(ticks->overruns(), ticks->count());
  EXPECT_GT(ticks->budget().min, 250u);
}

// The flash's wait states against HCLK and the supply: the reference
// manual's table, at the edges of its steps.
struct Latency {
  double vdd;
  unsigned n;  // PLLN from 1 MHz, P /2: HCLK = n / 2 MHz
  unsigned latency;
  bool warns;
};

class FlashLatency : public ::testing::TestWithParam<Latency> {};

TEST_P(FlashLatency, IsCheckedAgainstTheSupplyRange) {
  const Latency& c = GetParam();
  vboard::Stm32f407Board board(::board::Supply{c.vdd});
  auto& bus = board.chip().bus();
  bus.write(0x40023C00u, c.latency, 4);                          // FLASH ACR
  bus.write(0x40023800u, 1u << 16, 4);                           // RCC CR: HSEON
  bus.write(0x40023804u, (1u << 22) | (c.n << 6) | 8u | (4u << 24), 4);  // PLLCFGR: HSE / 8, N, P 2, Q 4
  bus.write(0x40023800u, (1u << 16) | (1u << 24), 4);            // PLLON
  bus.write(0x40023808u, (4u << 13) | (5u << 10) | 2u, 4);       // CFGR: APB2 /2, APB1 /4, SW = PLL
  ASSERT_EQ(board.chip().rcc.hclk().value, c.n * 500'000u);
  board.checks().clock_tree(board.chip(), 0);
  bool warned = false;
  for (const auto& w : board.checks().warnings()) warned |= w.message.find("flash") != std::string::npos;
  EXPECT_EQ(warned, c.warns) << board.checks().report();
}

const Latency kLatencies[] = {
    {3.3, 336, 5, false}, {3.3, 336, 4, true},  {3.3, 300, 4, false},  // 150 MHz: 4 is enough at 2.7 V and up
    {2.5, 288, 5, false}, {2.5, 290, 5, true},                         // 144 and 145 MHz at 2.4 to 2.7 V
    {2.2, 240, 5, false}, {2.2, 240, 4, true},                         // 120 MHz at 2.1 to 2.4 V
    {1.9, 320, 7, false}, {1.9, 336, 7, true},                         // 160 MHz is the top below 2.1 V
};

INSTANTIATE_TEST_SUITE_P(Steps, FlashLatency, ::testing::ValuesIn(kLatencies),
                         [](const auto& info) {
                           const Latency& c = info.param;
                           return fmt::format("vdd{}_hclk{}_ws{}", static_cast<int>(c.vdd * 10), c.n / 2, c.latency);
                         });

}  // namespace
