// The timers' kinds and channels: which registers each kind has, the
// compare flag at the match, the reference level of every compare mode
// counted clock by clock and in one step (whole periods at once give the
// same), compare preload, the advanced timers' repetition counter and main
// output enable, the trigger output, the events announced, and the modes
// that are the board's limit.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/timer.h"

namespace {

using board::Timer;
using board::TimerRegisters;

constexpr std::uint32_t kWord = 0xFFFFFFFFu;

template <typename Model>
bool has_register(const char* name) {
  for (const auto& row : Model::kRegisters.rows())
    if (std::string(row.name) == name) return true;
  return false;
}

struct KindCase {
  const char* kind;
  bool (*has)(const char*);
  std::vector<const char*> present, absent;
  std::uint32_t cr1_writable;
};

// TIM6 and TIM7 have no channels, TIM9 and TIM12 two, TIM10, TIM11, TIM13
// and TIM14 one; only TIM1 and TIM8 count repetitions and have a break and
// dead-time register; only the general-purpose and advanced timers count down.
const KindCase kKinds[] = {
    {"general", &has_register<Timer>, {"CR2", "SMCR", "CCMR2", "CCR4", "DCR", "OR"}, {"RCR", "BDTR"}, 0x3FFu},
    {"basic",
     &has_register<board::BasicTimer>,
     {"CR1", "CR2", "DIER", "SR", "EGR", "CNT", "PSC", "ARR"},
     {"SMCR", "CCMR1", "CCER", "CCR1"},
     0x8Fu},
    {"two channels", &has_register<board::TwoChannelTimer>, {"SMCR", "CCMR1", "CCR2"}, {"CR2", "CCMR2", "CCR3"}, 0x38Fu},
    {"one channel", &has_register<board::OneChannelTimer>, {"CCMR1", "CCR1", "OR"}, {"SMCR", "CR2", "CCR2"}, 0x38Fu},
    {"advanced", &has_register<board::AdvancedTimer>, {"CR2", "RCR", "CCR4", "BDTR"}, {"OR"}, 0x3FFu},
};

TEST(TimerKinds, EachKindHasItsOwnRegisters) {
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.kind);
    for (const char* name : c.present) EXPECT_TRUE(c.has(name)) << name;
    for (const char* name : c.absent) EXPECT_FALSE(c.has(name)) << name;
  }
  EXPECT_EQ(Timer::kRegisters.writable("CR1"), kKinds[0].cr1_writable);
  EXPECT_EQ(board::BasicTimer::kRegisters.writable("CR1"), kKinds[1].cr1_writable);
  EXPECT_EQ(board::TwoChannelTimer::kRegisters.writable("CR1"), kKinds[2].cr1_writable);
  EXPECT_EQ(board::OneChannelTimer::kRegisters.writable("CR1"), kKinds[3].cr1_writable);
  EXPECT_EQ(board::AdvancedTimer::kRegisters.writable("CR1"), kKinds[4].cr1_writable);
  // A basic timer's registers past ARR are not there.
  board::BasicTimer basic{"TIM6"};
  EXPECT_THROW(basic.read(TimerRegisters::CCR1), board::UnmodelledRegister);
}

// PSC 0, reload 9 (a period of 10 clocks), channel 1's compare value 4.
class Channel : public ::testing::Test {
 protected:
  void write(std::uint32_t offset, std::uint32_t value) { t.write(offset, value, kWord); }
  void set_up(std::uint32_t ocm, std::uint32_t ccr = 4, std::uint32_t arr = 9, std::uint32_t psc = 0) {
    write(Timer::ARR, arr);
    write(Timer::PSC, psc);
    write(Timer::CCR1, ccr);
    write(Timer::CCMR1, ocm << 4);
    write(Timer::EGR, Timer::kUg);
    write(Timer::SR, 0);
    write(Timer::CR1, Timer::kCen);
  }
  Timer t{"TIM2"};
};

TEST_F(Channel, CompareFlagRisesAsTheCounterReachesTheValue) {
  set_up(0, 4, 9, 1);  // two timer clocks a count: the counter reaches 4 after 8
  t.advance(7);
  EXPECT_EQ(t.cnt(), 3u);
  EXPECT_EQ(t.sr() & 2u, 0u);
  t.advance(1);
  EXPECT_EQ(t.cnt(), 4u);
  EXPECT_EQ(t.sr(), 2u) << "CC1IF, and no update yet";
  t.write(Timer::SR, ~2u, kWord);
  t.advance(20);  // one period on: the next match
  EXPECT_EQ(t.sr() & 2u, 2u);
  // A compare value above the reload never matches.
  Timer never{"TIM2"};
  never.write(Timer::ARR, 9, kWord);
  never.write(Timer::CCR1, 10, kWord);
  never.write(Timer::SR, 0, kWord);
  never.write(Timer::CR1, Timer::kCen, kWord);
  never.advance(100);
  EXPECT_EQ(never.sr() & 2u, 0u);
}

struct ModeCase {
  const char* name;
  std::uint32_t ocm;
  bool start;                        // the reference level before counting
  std::function<bool(unsigned)> at;  // the level after t clocks
};

// With PSC 0 the counter is t mod 10 after t clocks; it reaches 4 at t = 4, 14, 24, ...
const ModeCase kModes[] = {
    {"frozen", 0, false, [](unsigned) { return false; }},
    {"active on match", 1, false, [](unsigned t) { return t >= 4; }},
    {"inactive on match", 2, true, [](unsigned t) { return t < 4; }},
    {"toggle", 3, false, [](unsigned t) { return t >= 4 && ((t - 4) / 10) % 2 == 0; }},
    {"forced inactive", 4, false, [](unsigned) { return false; }},
    {"forced active", 5, true, [](unsigned) { return true; }},
    {"PWM mode 1", 6, true, [](unsigned t) { return t % 10 < 4; }},
    {"PWM mode 2", 7, false, [](unsigned t) { return t % 10 >= 4; }},
};

TEST_F(Channel, ReferenceLevelOfEachModeClockByClockAndAtOnce) {
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.name);
    for (const unsigned end : {3u, 4u, 13u, 14u, 57u, 1000u, 1004u}) {
      Timer step{"TIM2"}, once{"TIM2"};
      for (Timer* timer : {&step, &once}) {
        if (!m.start) timer->write(Timer::CCMR1, 4u << 4, kWord);  // from a known level
        if (m.start) timer->write(Timer::CCMR1, 5u << 4, kWord);
        timer->write(Timer::ARR, 9, kWord);
        timer->write(Timer::CCR1, 4, kWord);
        timer->write(Timer::CCMR1, m.ocm << 4, kWord);
        timer->write(Timer::EGR, Timer::kUg, kWord);
        timer->write(Timer::CR1, Timer::kCen, kWord);
      }
      ASSERT_EQ(step.reference(0), m.start);
      for (unsigned c = 0; c < end; ++c) step.advance(1);
      once.advance(end);
      EXPECT_EQ(step.reference(0), m.at(end)) << "clock by clock to " << end;
      EXPECT_EQ(once.reference(0), m.at(end)) << "at once to " << end;
      EXPECT_EQ(once.cnt(), step.cnt());
      EXPECT_EQ(once.sr(), step.sr());
    }
  }
}

TEST_F(Channel, OutputFollowsReferenceWithPolarityAndEnable) {
  set_up(6);  // PWM mode 1: high until the counter reaches 4
  std::vector<bool> seen;
  t.channel_output(0).connect([&](bool, bool level) { seen.push_back(level); });
  EXPECT_FALSE(t.channel_output(0).value()) << "disabled, it is low";
  write(Timer::CCER, 1);  // CC1E
  EXPECT_TRUE(t.channel_output(0).value());
  t.advance(4);
  EXPECT_FALSE(t.channel_output(0).value());
  write(Timer::CCER, 3);  // CC1P: active low
  EXPECT_TRUE(t.channel_output(0).value());
  t.advance(6);  // the update: the reference rises, the output falls
  EXPECT_FALSE(t.channel_output(0).value());
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
}

TEST_F(Channel, CompareValueWithPreloadCountsFromTheUpdate) {
  set_up(6);
  write(Timer::CCMR1, (6u << 4) | (1u << 3));  // PWM 1, OC1PE
  t.advance(2);
  write(Timer::CCR1, 8);
  EXPECT_EQ(t.active_compare(0), 4u);
  t.advance(2);
  EXPECT_FALSE(t.reference(0)) << "this period still ends its pulse at 4";
  t.advance(6);
  EXPECT_EQ(t.active_compare(0), 8u);
  t.advance(7);
  EXPECT_TRUE(t.reference(0));
  t.advance(1);
  EXPECT_FALSE(t.reference(0));
  // Without preload the new value counts at once.
  write(Timer::CCMR1, 6u << 4);
  write(Timer::CCR1, 9);
  EXPECT_TRUE(t.reference(0)) << "the counter, at 8, is below 9 again";
}

// An interrupt-enabled channel's match is an event, announced to the clock.
TEST(TimerEvents, ComparesWithTheirInterruptAreEventsAtTheirClock) {
  // Three clocks a count, reload 19, channel 1 at 6, CC1IE: from any point
  // the next event (the match or the update) comes exactly when announced.
  for (const std::uint64_t from : {0u, 5u, 17u, 30u, 59u}) {
    Timer fresh{"TIM2"};
    fresh.write(Timer::ARR, 19, kWord);
    fresh.write(Timer::PSC, 2, kWord);
    fresh.write(Timer::CCR1, 6, kWord);
    fresh.write(Timer::EGR, Timer::kUg, kWord);
    fresh.write(Timer::DIER, 2, kWord);
    fresh.write(Timer::CR1, Timer::kCen, kWord);
    fresh.advance(from);
    const std::uint64_t n = fresh.clocks_to_next_event();
    const std::uint64_t before = fresh.events();
    fresh.advance(n - 1);
    EXPECT_EQ(fresh.events(), before) << "from " << from;
    fresh.advance(1);
    EXPECT_GT(fresh.events(), before) << "from " << from;
  }
}

TEST(AdvancedTimer, RepetitionCounterSpacesTheUpdatesAndMainOutputGatesThePins) {
  board::AdvancedTimer t{"TIM1"};
  t.write(Timer::ARR, 9, kWord);
  t.write(Timer::RCR, 2, kWord);  // an update every third overflow
  t.write(Timer::CCR1, 4, kWord);
  t.write(Timer::CCMR1, 6u << 4, kWord);
  t.write(Timer::CCER, 1, kWord);
  t.write(Timer::EGR, Timer::kUg, kWord);
  t.write(Timer::SR, 0, kWord);
  t.write(Timer::CR1, Timer::kCen, kWord);
  EXPECT_EQ(t.clocks_to_next_update(), 30u);
  EXPECT_EQ(t.advance(29), 0u);
  EXPECT_EQ(t.sr() & Timer::kUif, 0u);
  EXPECT_NE(t.sr() & 2u, 0u) << "the channel matched in each period";
  EXPECT_EQ(t.advance(1), 1u);
  EXPECT_EQ(t.advance(300), 10u);
  // The pins stay low until MOE.
  EXPECT_TRUE(t.reference(0));
  EXPECT_FALSE(t.channel_output(0).value());
  t.write(Timer::BDTR, 1u << 15, kWord);
  EXPECT_TRUE(t.channel_output(0).value());
  // Its four lines: break, update, trigger and commutation, capture/compare.
  t.write(Timer::DIER, 1, kWord);
  EXPECT_TRUE(t.interrupt_line(1).level());
  EXPECT_FALSE(t.interrupt_line(3).level());
  t.write(Timer::DIER, 2, kWord);
  EXPECT_FALSE(t.interrupt_line(1).level());
  EXPECT_TRUE(t.interrupt_line(3).level());
}

TEST(TimerTrigger, PulsesOnUpdatesOrOnUpdateGeneration) {
  board::BasicTimer t{"TIM6"};
  t.write(Timer::ARR, 9, kWord);
  t.write(Timer::CR2, Timer::kMmsUpdate << 4, kWord);
  t.write(Timer::CR1, Timer::kCen, kWord);
  const std::uint32_t before = t.trigger_output().value();
  t.advance(25);
  EXPECT_EQ(t.trigger_output().value() - before, 2u);
  EXPECT_EQ(t.clocks_to_next_trigger(), 5u);
  t.write(Timer::CR2, Timer::kMmsReset << 4, kWord);
  t.advance(100);
  EXPECT_EQ(t.trigger_output().value() - before, 2u) << "reset mode: no pulse on updates";
  EXPECT_EQ(t.clocks_to_next_trigger(), Timer::kNever);
  t.write(Timer::EGR, Timer::kUg, kWord);
  EXPECT_EQ(t.trigger_output().value() - before, 3u);
}

struct LimitCase {
  const char* what;
  std::function<void(Timer&)> set;
  const char* message;
};

TEST(TimerLimits, UnmodelledModesAreTheBoardsLimitOnceCounting) {
  const LimitCase cases[] = {
      {"input capture",
       [](Timer& t) {
         t.write(Timer::CCMR1, 1, kWord);
         t.write(Timer::CCER, 1, kWord);
       },
       "captures an input on channel 1"},
      {"slave mode", [](Timer& t) { t.write(Timer::SMCR, 4, kWord); }, "slave mode 4"},
      {"external clock", [](Timer& t) { t.write(Timer::SMCR, 1u << 14, kWord); }, "external trigger input"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    Timer t{"TIM3", 16};
    c.set(t);
    t.write(Timer::ARR, 9, kWord);
    t.advance(5);  // stopped: nothing to refuse yet
    t.write(Timer::CR1, Timer::kCen, kWord);
    try {
      t.advance(1);
      ADD_FAILURE() << "no limit";
    } catch (const board::ModelLimit& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  board::AdvancedTimer t{"TIM8"};
  t.write(Timer::CCER, 1u << 2, kWord);  // CC1NE
  t.write(Timer::BDTR, 1u << 15, kWord);
  t.write(Timer::CR1, Timer::kCen, kWord);
  EXPECT_THROW(t.advance(1), board::ModelLimit);
}

}  // namespace
