// The timer's up-counting time base: prescaler, reload with and without
// preload, the update event and its flag, and the interrupt request.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/nvic.h"
#include "board/timer.h"

namespace {

using board::Timer;

class TimerTest : public ::testing::Test {
 protected:
  void write(std::uint32_t offset, std::uint32_t value) { t.write(offset, value, 0xFFFFFFFFu); }
  // As the firmware's set-up leaves it: reload and prescaler loaded by UG.
  void init(std::uint32_t psc, std::uint32_t arr, std::uint32_t cr1 = 0) {
    write(Timer::CR1, cr1);
    write(Timer::ARR, arr);
    write(Timer::PSC, psc);
    write(Timer::EGR, Timer::kUg);
    write(Timer::SR, 0);
  }
  void start() { write(Timer::CR1, t.cr1() | Timer::kCen); }

  Timer t{"TIM5"};
};

struct PeriodCase {
  std::uint32_t psc, arr;
  std::uint64_t period;
};

class TimerPeriod : public TimerTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(TimerPeriod, OneUpdateEveryPrescalerTimesReloadPlusOne) {
  const PeriodCase& c = GetParam();
  init(c.psc, c.arr);
  start();
  EXPECT_EQ(t.clocks_to_next_update(), c.period);
  EXPECT_EQ(t.advance(c.period - 1), 0u);
  EXPECT_EQ(t.sr() & Timer::kUif, 0u);
  EXPECT_EQ(t.cnt(), c.arr);
  EXPECT_EQ(t.advance(1), 1u);
  EXPECT_EQ(t.cnt(), 0u);
  EXPECT_NE(t.sr() & Timer::kUif, 0u);
  EXPECT_EQ(t.clocks_to_next_update(), c.period);
  EXPECT_EQ(t.advance(10 * c.period + 1), 10u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimerPeriod,
                         ::testing::Values(PeriodCase{0, 840, 841}, PeriodCase{1, 840, 1682}, PeriodCase{3, 9, 40},
                                           PeriodCase{0, 1, 2}, PeriodCase{65535, 1, 131072}),
                         [](const auto& info) {
                           return "psc" + std::to_string(info.param.psc) + "_arr" + std::to_string(info.param.arr);
                         });

TEST_F(TimerTest, SampleRateAt84MHz) {
  init(0, 840);
  start();
  EXPECT_EQ(t.advance(84'000'000), 99'881u);
}

TEST_F(TimerTest, ResetStopsTheCounterAndRestoresThePowerOnRegisters) {
  board::Nvic nvic;
  t.interrupt_lines()[0].connect(nvic, 50);
  init(3, 99, Timer::kArpe);
  write(Timer::DIER, Timer::kUie);
  start();
  t.advance(1000);
  ASSERT_TRUE(t.interrupt_request());
  ASSERT_TRUE(nvic.request(50));
  t.reset();
  for (std::uint32_t offset = 0; offset <= Timer::OR; offset += 4) {
    if (offset == Timer::RCR || offset == Timer::BDTR || offset == Timer::DMAR) continue;
    EXPECT_EQ(t.read(offset), Timer{"TIM5"}.read(offset)) << offset;
  }
  EXPECT_EQ(t.active_prescaler(), 0u);
  EXPECT_EQ(t.active_reload(), 0xFFFFFFFFu);
  EXPECT_EQ(t.updates(), 0u);
  EXPECT_EQ(t.clocks_to_next_update(), Timer::kNever);
  EXPECT_FALSE(nvic.request(50)) << "the request falls with the flag";
}

// What a write of all ones leaves in each register of the table, for a
// 32-bit and a 16-bit timer: the bits of its read-write fields (flags that
// clear by writing 0 and write-only bits stay 0), the counter, the reload
// value and the compare values within the counter's width; the
// advanced-timer registers are not there.
TEST(TimerRegisters, WritableBitsAndAbsentRegisters) {
  for (const unsigned bits : {32u, 16u}) {
    const std::uint32_t top = bits == 32 ? 0xFFFFFFFFu : 0xFFFFu;
    for (const auto& row : Timer::kRegisters.rows()) {
      Timer t{"TIM", bits};
      t.write(row.offset, 0xFFFFFFFFu, 0xFFFFFFFFu);
      std::uint32_t expected = board::FieldMasks::of(row).copy;
      if (row.offset == Timer::CNT || row.offset == Timer::ARR || (row.offset >= Timer::CCR1 && row.offset <= Timer::CCR4))
        expected &= top;
      EXPECT_EQ(t.read(row.offset), expected) << bits << "-bit, " << row.name;
    }
    Timer t{"TIM", bits};
    EXPECT_EQ(t.read(Timer::ARR), top);  // the reset reload is the counter's top
    const std::uint32_t absent_offsets[] = {Timer::RCR, Timer::BDTR, Timer::DMAR, 0x54u, 0x3FCu};
    for (const std::uint32_t absent : absent_offsets) {
      EXPECT_FALSE(Timer::kRegisters.has(absent)) << absent;
      EXPECT_THROW(t.read(absent), board::UnmodelledRegister) << absent;
      EXPECT_THROW(t.write(absent, 0, 0xFFFFFFFFu), board::UnmodelledRegister) << absent;
    }
  }
}

TEST_F(TimerTest, ClocksToNextUpdateIsExactFromAnyPoint) {
  init(2, 6);  // period 21
  start();
  for (std::uint64_t step : {1u, 2u, 5u, 13u, 20u, 21u, 22u}) {
    t.advance(step);
    const std::uint64_t n = t.clocks_to_next_update();
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, 21u);
    EXPECT_EQ(t.advance(n - 1), 0u) << "after " << step;
    EXPECT_EQ(t.advance(1), 1u) << "after " << step;
  }
}

TEST_F(TimerTest, StoppedOrBlockedCounterMakesNoUpdates) {
  init(0, 840);
  EXPECT_EQ(t.clocks_to_next_update(), Timer::kNever);
  EXPECT_EQ(t.advance(10'000), 0u);
  EXPECT_EQ(t.cnt(), 0u);
  init(0, 0);  // a reload value of 0 blocks the counter
  start();
  EXPECT_EQ(t.clocks_to_next_update(), Timer::kNever);
  EXPECT_EQ(t.advance(10'000), 0u);
}

TEST_F(TimerTest, PrescalerTakesEffectAtTheNextUpdate) {
  init(0, 9);
  start();
  t.advance(3);
  write(Timer::PSC, 1);
  EXPECT_EQ(t.clocks_to_next_update(), 7u);  // still the old prescaler
  EXPECT_EQ(t.advance(7), 1u);
  EXPECT_EQ(t.active_prescaler(), 1u);
  EXPECT_EQ(t.clocks_to_next_update(), 20u);

  write(Timer::PSC, 3);
  write(Timer::EGR, Timer::kUg);  // UG loads it at once and restarts the count
  EXPECT_EQ(t.cnt(), 0u);
  EXPECT_EQ(t.clocks_to_next_update(), 40u);
}

TEST_F(TimerTest, ReloadWithAndWithoutPreload) {
  init(0, 99);
  start();
  t.advance(10);
  write(Timer::ARR, 49);  // no preload: the new reload counts at once
  EXPECT_EQ(t.clocks_to_next_update(), 40u);

  init(0, 99, Timer::kArpe);
  start();
  t.advance(10);
  write(Timer::ARR, 49);  // preloaded: this period still ends at 99
  EXPECT_EQ(t.arr(), 49u);
  EXPECT_EQ(t.active_reload(), 99u);
  EXPECT_EQ(t.clocks_to_next_update(), 90u);
  EXPECT_EQ(t.advance(90), 1u);
  EXPECT_EQ(t.clocks_to_next_update(), 50u);
}

TEST_F(TimerTest, UpdateGenerationAgainstUdisAndUrs) {
  const struct {
    const char* name;
    std::uint32_t cr1;
    bool flag, loads;
  } cases[] = {
      {"plain", 0, true, true},
      {"urs: loads, no flag", Timer::kUrs, false, true},
      {"udis: neither", Timer::kUdis, false, false},
  };
  for (const auto& c : cases) {
    Timer fresh{"TIM5"};
    fresh.write(Timer::CR1, c.cr1, 0xFFFFFFFFu);
    fresh.write(Timer::PSC, 7, 0xFFFFFFFFu);
    fresh.write(Timer::CNT, 123, 0xFFFFFFFFu);
    fresh.write(Timer::EGR, Timer::kUg, 0xFFFFFFFFu);
    EXPECT_EQ(fresh.cnt(), 0u) << c.name;  // the counter restarts in every case
    EXPECT_EQ((fresh.sr() & Timer::kUif) != 0, c.flag) << c.name;
    EXPECT_EQ(fresh.active_prescaler(), c.loads ? 7u : 0u) << c.name;
  }
}

TEST_F(TimerTest, OverflowSetsTheFlagUnderUrsButNotUnderUdis) {
  init(0, 9, Timer::kUrs);
  start();
  EXPECT_EQ(t.advance(10), 1u);
  EXPECT_NE(t.sr() & Timer::kUif, 0u);

  init(0, 9, Timer::kUdis);
  start();
  EXPECT_EQ(t.clocks_to_next_update(), Timer::kNever);
  EXPECT_EQ(t.advance(25), 0u);
  EXPECT_EQ(t.sr() & Timer::kUif, 0u);
  EXPECT_EQ(t.cnt(), 5u);  // it still wraps
}

TEST_F(TimerTest, OnePulseModeStopsAtTheUpdate) {
  init(0, 9, Timer::kOpm);
  start();
  EXPECT_EQ(t.advance(100), 1u);
  EXPECT_FALSE(t.counting());
  EXPECT_EQ(t.cnt(), 0u);
}

// The line to the interrupt controller follows the flag and its enable,
// from register writes and from counting, and reaches the NVIC's input.
TEST_F(TimerTest, InterruptLineFollowsFlagAndEnable) {
  board::Nvic nvic;
  t.interrupt_lines()[0].connect(nvic, 50);
  std::vector<bool> levels;
  const auto step = [&](const std::function<void()>& f) {
    f();
    EXPECT_EQ(nvic.request(50), t.interrupt_line().level());
    levels.push_back(t.interrupt_line().level());
  };
  init(0, 9);
  start();
  step([&] { write(Timer::DIER, Timer::kUie); });
  step([&] { t.advance(10); });
  step([&] { t.advance(10); });
  step([&] { write(Timer::SR, ~Timer::kUif); });
  step([&] { write(Timer::EGR, Timer::kUg); });
  step([&] { write(Timer::DIER, 0); });
  EXPECT_EQ(levels, (std::vector<bool>{false, true, true, false, true, false}));
  // The request pended the interrupt once, on its rise.
  nvic.set_active(50, true);
  nvic.set_active(50, false);
  EXPECT_FALSE(nvic.pending(50));
}

TEST_F(TimerTest, StatusFlagsClearByWritingZero) {
  write(Timer::EGR, board::FieldMasks::of(Timer::kRegisters.row("EGR")).write_only);  // UG, CC1G-CC4G, TG
  EXPECT_EQ(t.sr(), board::FieldMasks::of(Timer::kRegisters.row("EGR")).write_only);
  t.write(Timer::SR, 0x00, 0xFFu);
  EXPECT_EQ(t.sr(), 0u);
  write(Timer::EGR, 0x03);
  write(Timer::SR, ~0x2u);  // the others written 1 keep their state
  EXPECT_EQ(t.sr(), 0x1u);
}

// A mode the model does not have is the board's limit, said as such.
TEST_F(TimerTest, DownAndCentreAlignedCountingAreTheModelsLimit) {
  for (const std::uint32_t mode : {Timer::kDir, 1u << 5, 3u << 5}) {
    SCOPED_TRACE(mode);
    init(0, 9, mode);
    start();
    EXPECT_THROW(t.advance(1), board::ModelLimit);
  }
}

}  // namespace
