// The clock controller's PLL and system clock switch: a PLL configured with
// dividers the reference manual calls a wrong configuration never locks, so
// the core keeps the clock it has; the clock the core runs on cannot be
// switched off.
#include <gtest/gtest.h>

#include "chip_fixture.h"

namespace {

using board_test::ChipTest;
using board_test::kRccCfgr;
using board_test::kRccCr;
using board_test::kRccPllcfgr;

constexpr std::uint32_t kHsiOn = 1u << 0, kHseOn = 1u << 16, kPllOn = 1u << 24, kPllRdy = 1u << 25;
constexpr std::uint32_t kPllSrcHse = 1u << 22;

struct PllCase {
  const char* name;
  std::uint32_t m, n;
  std::uint64_t sysclk;  // after the switch to the PLL: the PLL's output, or the HSI's 16 MHz when it never locks
};

class PllConfiguration : public ChipTest, public ::testing::WithParamInterface<PllCase> {};

// The 0 Hz and 4 GHz clocks those dividers once gave made board time stop or crawl.
TEST_P(PllConfiguration, LocksOnlyWithValidDividers) {
  const PllCase& c = GetParam();
  write(kRccPllcfgr, (c.n << 6) | c.m);  // HSI, P /2
  write(kRccCr, read(kRccCr) | kPllOn);
  write(kRccCfgr, 2u);  // SW = PLL
  const bool locks = c.sysclk != board::Rcc::kHsiHz;
  EXPECT_EQ((read(kRccCr) & kPllRdy) != 0, locks);
  EXPECT_EQ((read(kRccCfgr) >> 2) & 3u, locks ? 2u : 0u) << "SWS";
  EXPECT_EQ(chip.rcc.sysclk().value, c.sysclk);
  EXPECT_EQ(chip.rcc.hclk().value, c.sysclk);
  EXPECT_EQ(chip.rcc.pll_misconfigured().has_value(), !locks);
}

INSTANTIATE_TEST_SUITE_P(Dividers, PllConfiguration,
                         ::testing::Values(PllCase{"n_zero", 8, 0, 16'000'000}, PllCase{"n_one", 8, 1, 16'000'000},
                                           PllCase{"n_49", 8, 49, 16'000'000}, PllCase{"n_433", 8, 433, 16'000'000},
                                           PllCase{"m_zero", 0, 336, 16'000'000},
                                           PllCase{"m_one_n_511", 1, 511, 16'000'000},  // 4.088 GHz
                                           PllCase{"n_50", 8, 50, 50'000'000}, PllCase{"n_432", 16, 432, 216'000'000},
                                           PllCase{"m_63", 63, 336, 42'666'666}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChipTest, TheSystemClocksSourceStaysOn) {
  // The HSI at reset.
  write(kRccCr, 0);
  EXPECT_EQ(read(kRccCr) & kHsiOn, kHsiOn);
  EXPECT_EQ(chip.rcc.hclk().value, 16'000'000u);
  // The PLL from the crystal: neither the PLL nor the crystal can go off; the HSI can.
  clock_168mhz();
  ASSERT_EQ(chip.rcc.hclk().value, 168'000'000u);
  ASSERT_NE(read(kRccPllcfgr) & kPllSrcHse, 0u);
  write(kRccCr, 0);
  EXPECT_EQ(read(kRccCr) & (kHsiOn | kHseOn | kPllOn | kPllRdy), kHseOn | kPllOn | kPllRdy);
  EXPECT_EQ(chip.rcc.hclk().value, 168'000'000u);
  // The crystal directly: the PLL can go off now, the crystal cannot.
  write(kRccCfgr, (read(kRccCfgr) & ~3u) | 1u);
  write(kRccCr, 0);
  EXPECT_EQ(read(kRccCr) & (kHseOn | kPllOn), kHseOn);
  EXPECT_EQ(chip.rcc.hclk().value, 8'000'000u);
}

}  // namespace
