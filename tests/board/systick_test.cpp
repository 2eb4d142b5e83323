// The SysTick counter: reload, COUNTFLAG, the exception request and the two
// clock sources, against the core cycles that pass.
#include <gtest/gtest.h>

#include <string>

#include "board/systick.h"

namespace {

using board::SysTick;

void write(SysTick& t, std::uint32_t offset, std::uint32_t value) { t.write(offset, value, 0xFFFFFFFFu); }

SysTick started(std::uint32_t load, std::uint32_t ctrl) {
  SysTick t;
  write(t, SysTick::LOAD, load);
  write(t, SysTick::VAL, 0);
  write(t, SysTick::CTRL, ctrl);
  return t;
}

TEST(SysTickCounting, FirstClockReloadsThenCountsDownToZero) {
  SysTick t = started(9, 5);
  t.advance(1);
  EXPECT_EQ(t.val(), 9u);
  EXPECT_EQ(t.wraps(), 0u);
  t.advance(8);
  EXPECT_EQ(t.val(), 1u);
  EXPECT_EQ(t.ctrl() & SysTick::kCountFlag, 0u);
  t.advance(1);  // 1 to 0
  EXPECT_EQ(t.val(), 0u);
  EXPECT_EQ(t.wraps(), 1u);
  EXPECT_NE(t.ctrl() & SysTick::kCountFlag, 0u);
  t.advance(1);
  EXPECT_EQ(t.val(), 9u);
}

struct WrapCase {
  const char* name;
  std::uint32_t load, ctrl;
  std::uint64_t cycles;
  std::uint64_t wraps;
  std::uint32_t val;
  bool exception;
};

class SysTickWraps : public ::testing::TestWithParam<WrapCase> {};

TEST_P(SysTickWraps, AfterCycles) {
  const WrapCase& c = GetParam();
  SysTick t = started(c.load, c.ctrl);
  t.advance(c.cycles);
  EXPECT_EQ(t.wraps(), c.wraps);
  EXPECT_EQ(t.val(), c.val);
  EXPECT_EQ(t.exception_pending(), c.exception);
  EXPECT_EQ((t.ctrl() & SysTick::kCountFlag) != 0, c.wraps != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SysTickWraps,
    ::testing::Values(
        // The firmware's 1 ms tick at 168 MHz, exception off: one wrap per 168,000 cycles.
        WrapCase{"one_second_at_168mhz", 167999, 5, 168'000'000, 1000, 0, false},
        WrapCase{"just_short_of_a_wrap", 167999, 5, 167'999, 0, 1, false},
        WrapCase{"tickint_requests_the_exception", 99, 7, 100, 1, 0, true},
        WrapCase{"part_way_into_a_period", 99, 5, 1234, 12, 66, false},
        // Without CLKSOURCE the counter runs on HCLK/8.
        WrapCase{"reference_clock_is_hclk_over_8", 99, 1, 800, 1, 0, false},
        WrapCase{"reference_clock_short", 99, 1, 799, 0, 1, false},
        WrapCase{"reload_zero_never_counts", 0, 7, 1000, 0, 0, false},
        WrapCase{"disabled", 99, 4, 1000, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SysTickRegisters, CountFlagClearsOnReadAndValWriteClearsBoth) {
  SysTick t = started(9, 5);
  t.advance(10);
  EXPECT_EQ(t.read(SysTick::CTRL), SysTick::kCountFlag | 5u);
  EXPECT_EQ(t.read(SysTick::CTRL), 5u);

  t.advance(15);  // 0 -> reload 9 -> ... -> 5
  ASSERT_EQ(t.val(), 5u);
  write(t, SysTick::VAL, 1234);
  EXPECT_EQ(t.val(), 0u);
  t.advance(10);
  write(t, SysTick::VAL, 0);
  EXPECT_EQ(t.ctrl() & SysTick::kCountFlag, 0u);
}

TEST(SysTickRegisters, FieldWidths) {
  SysTick t;
  write(t, SysTick::LOAD, 0xFFFFFFFFu);
  EXPECT_EQ(t.read(SysTick::LOAD), 0x00FFFFFFu);
  write(t, SysTick::CTRL, 0xFFFFFFFFu);
  EXPECT_EQ(t.read(SysTick::CTRL), 7u);
  EXPECT_EQ(t.read(SysTick::CALIB), SysTick::kCalib);
  EXPECT_THROW(t.read(0x10), board::UnmodelledRegister);
}

// A CPU loop stops at cycles_to_next_wrap(): one cycle less must not wrap,
// exactly that many must, from any point in the period and either clock.
TEST(SysTickRegisters, CyclesToNextWrapIsExact) {
  for (std::uint32_t ctrl : {5u, 1u}) {
    for (std::uint64_t offset : {0ull, 1ull, 3ull, 7ull, 50ull, 799ull}) {
      SysTick t = started(99, ctrl);
      t.advance(offset);
      const std::uint64_t wraps = t.wraps();
      const std::uint64_t n = t.cycles_to_next_wrap();
      ASSERT_GT(n, 0u);
      t.advance(n - 1);
      EXPECT_EQ(t.wraps(), wraps) << "ctrl " << ctrl << " offset " << offset;
      t.advance(1);
      EXPECT_EQ(t.wraps(), wraps + 1) << "ctrl " << ctrl << " offset " << offset;
    }
  }
  EXPECT_EQ(started(99, 4).cycles_to_next_wrap(), ~std::uint64_t{0});
}

}  // namespace
