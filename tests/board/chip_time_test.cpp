// Board time: SysTick on the core clock, TIM5 on the APB1 timer clock, and
// TIM5's request reaching the interrupt controller.
#include <gtest/gtest.h>

#include "chip_fixture.h"

namespace {

using board::Cycles;
using board_test::ChipTest;

class ChipTime : public ChipTest {
 protected:
  // TIM5 as the firmware sets it up: PSC 0, ARR 840, loaded by UG, flag cleared.
  void tim5_sample_timer(bool interrupt) {
    write(kTim5 + board::Timer::ARR, 840);
    write(kTim5 + board::Timer::PSC, 0);
    write(kTim5 + board::Timer::EGR, 1);
    write(kTim5 + board::Timer::SR, 0);
    if (interrupt) write(kTim5 + board::Timer::DIER, 1);
    write(kTim5 + board::Timer::CR1, 1);
  }
};

TEST_F(ChipTime, ResetClocksRunTheTimerAtTheCoreRate) {
  tim5_sample_timer(false);
  chip.advance(Cycles{841});  // 16 MHz core, APB1 undivided: timer clock = core clock
  EXPECT_EQ(chip.tim5.updates(), 2u);  // UG and one overflow
  EXPECT_EQ(chip.now(), Cycles{841});
}

TEST_F(ChipTime, OneSimulatedSecondAt168MHz) {
  clock_168mhz();
  ASSERT_EQ(chip.rcc.hclk().value, 168'000'000u);
  ASSERT_EQ(chip.rcc.apb1_timer_clock().value, 84'000'000u);
  tim5_sample_timer(false);
  write(kSysTick + board::SysTick::LOAD, 167'999);
  write(kSysTick + board::SysTick::VAL, 0);
  write(kSysTick + board::SysTick::CTRL, 5);
  const std::uint64_t before = chip.tim5.updates();

  chip.advance(Cycles{168'000'000});
  EXPECT_EQ(chip.tim5.updates() - before, 99'881u);
  EXPECT_EQ(chip.systick.wraps(), 1000u);
  EXPECT_FALSE(chip.systick.exception_pending());
}

// With the timer clock a quarter of the core clock, core cycles that are not
// a multiple of 4 leave a fraction that later advances must keep.
TEST_F(ChipTime, FractionsOfATimerClockAreKept) {
  clock_168mhz(6);  // APB1 /8: 21 MHz, timers 42 MHz
  ASSERT_EQ(chip.rcc.apb1_timer_clock().value * 4, chip.rcc.hclk().value);
  tim5_sample_timer(false);
  const std::uint64_t before = chip.tim5.updates();
  std::uint64_t cycles = 0;
  for (std::uint64_t step : {1u, 3u, 7u, 2u}) {
    while (cycles + step <= 4 * 841 * 5) {
      chip.advance(Cycles{step});
      cycles += step;
    }
  }
  chip.advance(Cycles{4 * 841 * 5 - cycles});
  EXPECT_EQ(chip.tim5.updates() - before, 5u);
  EXPECT_EQ(chip.tim5.cnt(), 0u);
}

// 0.25 s on the 16 MHz oscillator, then the PLL at 168 MHz for 0.5 s: the
// real time is the sum of both stretches, however the cycles were stepped.
TEST_F(ChipTime, RealTimeAddsUpAcrossAClockChangeWhateverTheSteps) {
  for (const std::uint64_t step : {std::uint64_t{4'000'000}, std::uint64_t{999'983}, std::uint64_t{7}}) {
    SCOPED_TRACE(step);
    board::Stm32f407 c;
    const auto run = [&](std::uint64_t cycles) {
      for (std::uint64_t done = 0; done < cycles; done += std::min(step, cycles - done))
        c.advance(Cycles{std::min(step, cycles - done)});
    };
    run(4'000'000);
    EXPECT_EQ(c.time().nanoseconds(), board::Nanoseconds{250'000'000});
    board_test::clock_168mhz(c);
    run(84'000'000);
    EXPECT_EQ(c.now(), Cycles{88'000'000});
    EXPECT_EQ(c.time().nanoseconds(), board::Nanoseconds{750'000'000});
    EXPECT_EQ(c.time().seconds(), 0.75L);
    // The next whole second is 0.25 s of 168 MHz cycles away.
    EXPECT_EQ(c.time().cycles_until(1, c.rcc.hclk()), Cycles{42'000'000});
    EXPECT_EQ(c.time().cycles_until(0.5L, c.rcc.hclk()), Cycles{0});
  }
}

TEST_F(ChipTime, CyclesToNextEventStopsExactlyAtTheUpdate) {
  clock_168mhz(6);
  tim5_sample_timer(false);
  chip.advance(Cycles{5});  // part-way into a timer clock
  const std::uint64_t before = chip.tim5.updates();
  const Cycles next = chip.cycles_to_next_event();
  EXPECT_EQ(next, Cycles{4 * 841 - 5});
  chip.advance(Cycles{next.value - 1});
  EXPECT_EQ(chip.tim5.updates(), before);
  chip.advance(Cycles{1});
  EXPECT_EQ(chip.tim5.updates(), before + 1);
  EXPECT_EQ(chip.cycles_to_next_event(), Cycles{4 * 841});
}

TEST_F(ChipTime, CyclesToNextEventTakesTheEarlierOfTimerAndSysTick) {
  clock_168mhz();
  EXPECT_EQ(chip.cycles_to_next_event(), Cycles{~std::uint64_t{0}});  // nothing runs
  tim5_sample_timer(false);
  EXPECT_EQ(chip.cycles_to_next_event(), Cycles{1682});
  write(kSysTick + board::SysTick::LOAD, 99);
  write(kSysTick + board::SysTick::CTRL, 5);
  EXPECT_EQ(chip.cycles_to_next_event(), Cycles{100});
}

TEST_F(ChipTime, Tim5RequestReachesTheNvicAsALevel) {
  clock_168mhz();
  tim5_sample_timer(true);
  EXPECT_FALSE(chip.nvic.pending(50));
  chip.advance(Cycles{1681});
  EXPECT_FALSE(chip.nvic.pending(50));
  chip.advance(Cycles{1});
  EXPECT_TRUE(chip.nvic.request(50));
  EXPECT_TRUE(chip.nvic.pending(50));

  // The handler runs and clears the flag: nothing pends on return.
  chip.nvic.set_active(50, true);
  write(kTim5 + board::Timer::SR, ~1u);
  chip.nvic.set_active(50, false);
  EXPECT_FALSE(chip.nvic.request(50));
  EXPECT_FALSE(chip.nvic.pending(50));

  // A handler that leaves the flag set is entered again.
  chip.advance(Cycles{1682});
  chip.nvic.set_active(50, true);
  chip.nvic.set_active(50, false);
  EXPECT_TRUE(chip.nvic.pending(50));
}

TEST_F(ChipTime, EnablingTheInterruptWithTheFlagSetRequestsAtOnce) {
  write(kTim5 + board::Timer::EGR, 1);  // UG raises the flag
  EXPECT_FALSE(chip.nvic.request(50));
  write(kTim5 + board::Timer::DIER, 1);
  EXPECT_TRUE(chip.nvic.request(50));
  EXPECT_TRUE(chip.nvic.pending(50));
}

// A derived clock counts exactly floor(cycles * hz / core_hz) clocks since its
// rates were set, however the cycles come, and cycles_until() names the
// first cycle the next clocks have passed; the shift it takes when the core
// clock is the derived one times a power of two must give the same counts
// as the division it takes otherwise.
TEST(DerivedClock, CountsTheExactRatioWhateverTheSteps) {
  using u128 = unsigned __int128;
  struct Rates {
    std::uint64_t core_hz, hz;
  };
  const Rates kRates[] = {{168'000'000, 84'000'000}, {168'000'000, 42'000'000}, {168'000'000, 168'000'000},
                          {16'000'000, 16'000'000},  {168'000'000, 32'000},     {168'000'000, 100'000'000},
                          {1u << 20, 1},             {3, 2},                     {168'000'000, 0},
                          {0, 84'000'000},           {std::uint64_t{1} << 40, std::uint64_t{1} << 34}};
  std::uint64_t seed = 0x9E3779B97F4A7C15u;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  board::DerivedClock clock;
  for (int round = 0; round < 3; ++round) {
    for (const Rates& r : kRates) {
      u128 cycles = 0, clocks = 0;
      for (int i = 0; i < 2000; ++i) {
        // Mostly short steps, some long ones (past 32 bits), a few near the top of 64.
        const std::uint64_t kind = next() % 16;
        const std::uint64_t step = kind < 11 ? next() % 600 : kind < 15 ? next() >> 24 : ~std::uint64_t{0} - next() % 9;
        if (step > (std::uint64_t{1} << 40) && r.hz > (std::uint64_t{1} << 24)) continue;  // keep the sums in 128 bits
        // A few clocks, or (now and then) so many that the cycles pass 64 bits.
        const std::uint64_t want_next = r.core_hz == 0 || r.hz == 0 ? ~std::uint64_t{0}
                                        : next() % 8 != 0     ? 1 + next() % 5
                                                              : 1 + (next() >> (next() % 64));
        const std::uint64_t until = clock.cycles_until(want_next, r.core_hz, r.hz);
        if (want_next != ~std::uint64_t{0}) {
          const u128 goal = (clocks + want_next) * r.core_hz;  // (cycles + c) * hz >= goal
          const u128 at = (goal - cycles * r.hz + r.hz - 1) / r.hz;
          const std::uint64_t expected = at < ~std::uint64_t{0} ? static_cast<std::uint64_t>(at) : ~std::uint64_t{0};
          ASSERT_EQ(until, expected) << r.core_hz << '/' << r.hz << " step " << i;
        } else {
          ASSERT_EQ(until, ~std::uint64_t{0});
        }
        const std::uint64_t got = clock.advance(step, r.core_hz, r.hz);
        cycles += step;
        const u128 total = r.core_hz == 0 ? 0 : cycles * r.hz / r.core_hz;
        ASSERT_EQ(got, static_cast<std::uint64_t>(total - clocks)) << r.core_hz << '/' << r.hz << " step " << i;
        clocks = total;
      }
    }
    clock.reset();
  }
}

}  // namespace
