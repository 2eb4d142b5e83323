// The watchdogs in their own clocks: the independent watchdog's timeout from
// PR and RLR, its reload and the write protection of its registers; the
// window watchdog's early wakeup, its reset at 0x3F, a refresh outside the
// window and one that clears T6.
#include <gtest/gtest.h>

#include <functional>

#include "board/nvic.h"
#include "board/watchdogs.h"

namespace {

using board::IndependentWatchdog;
using board::WindowWatchdog;

constexpr std::uint32_t kWord = 0xFFFFFFFFu;

struct TimeoutCase {
  std::uint32_t pr, rlr;
  std::uint64_t lsi_clocks;  // (RLR + 1) x 4 << PR, at most x 256
};

const TimeoutCase kTimeouts[] = {{0, 0, 4}, {0, 99, 400}, {3, 9, 320}, {6, 0xFFF, 4096 * 256}, {7, 1, 2 * 256}};

TEST(IndependentWatchdog, ExpiresRlrPlusOnePrescaledClocksAfterAReload) {
  for (const TimeoutCase& c : kTimeouts) {
    SCOPED_TRACE(::testing::Message() << "PR " << c.pr << ", RLR " << c.rlr);
    IndependentWatchdog w;
    w.write(IndependentWatchdog::KR, IndependentWatchdog::kStart, kWord);
    w.write(IndependentWatchdog::KR, IndependentWatchdog::kUnlock, kWord);
    w.write(IndependentWatchdog::PR, c.pr, kWord);
    w.write(IndependentWatchdog::RLR, c.rlr, kWord);
    w.write(IndependentWatchdog::KR, IndependentWatchdog::kReload, kWord);
    EXPECT_EQ(w.clocks_to_next_event(), c.lsi_clocks);
    w.advance(c.lsi_clocks - 1);
    EXPECT_FALSE(w.reset_request());
    w.advance(1);
    EXPECT_EQ(w.reset_request(), board::ResetCause::independent_watchdog);
    EXPECT_EQ(w.clocks_to_next_event(), board::kNoClocks);
  }
}

TEST(IndependentWatchdog, ReloadsPostponeItAndLockedRegistersKeepTheirValues) {
  IndependentWatchdog w;
  w.advance(1'000'000);
  EXPECT_FALSE(w.reset_request()) << "not started";
  w.write(IndependentWatchdog::KR, IndependentWatchdog::kStart, kWord);
  EXPECT_EQ(w.clocks_to_next_event(), 4096u * 4) << "from 0xFFF at /4";
  w.write(IndependentWatchdog::PR, 6, kWord);  // locked: ignored
  w.write(IndependentWatchdog::RLR, 1, kWord);
  EXPECT_EQ(w.read(IndependentWatchdog::PR), 0u);
  EXPECT_EQ(w.read(IndependentWatchdog::RLR), 0xFFFu);
  w.write(IndependentWatchdog::KR, IndependentWatchdog::kUnlock, kWord);
  w.write(IndependentWatchdog::RLR, 9, kWord);
  w.write(IndependentWatchdog::KR, IndependentWatchdog::kReload, kWord);  // relocks
  w.write(IndependentWatchdog::RLR, 1, kWord);
  EXPECT_EQ(w.read(IndependentWatchdog::RLR), 9u);
  // A reload restarts the count, not the prescaler: reloads a whole number
  // of counts apart keep the timeout whole.
  for (int i = 0; i < 10; ++i) {
    w.advance(36);
    w.write(IndependentWatchdog::KR, IndependentWatchdog::kReload, kWord);
  }
  EXPECT_FALSE(w.reset_request());
  w.advance(40);
  EXPECT_TRUE(w.reset_request());
}

// PCLK1 / 4096 (WDGTB 0): a count every 4096 bus clocks.
class Window : public ::testing::Test {
 protected:
  void SetUp() override { w.interrupt_lines()[0].connect(nvic, 0); }
  WindowWatchdog w;
  board::Nvic nvic;
};

TEST_F(Window, EarlyWakeupAt0x40ThenResetAt0x3F) {
  w.write(WindowWatchdog::CFR, WindowWatchdog::kEwi | 0x7F, kWord);
  w.write(WindowWatchdog::CR, WindowWatchdog::kWdga | 0x42, kWord);
  EXPECT_EQ(w.clocks_to_next_event(), 2u * 4096);
  w.advance(2 * 4096 - 1);
  EXPECT_FALSE(nvic.request(0));
  w.advance(1);
  EXPECT_EQ(w.counter(), 0x40u);
  EXPECT_TRUE(nvic.request(0));
  EXPECT_FALSE(w.reset_request());
  w.write(WindowWatchdog::CFR, 0x7F, kWord);
  EXPECT_NE(w.read(WindowWatchdog::CFR) & WindowWatchdog::kEwi, 0u) << "EWI stays until a reset";
  w.write(WindowWatchdog::SR, 0, kWord);
  EXPECT_FALSE(nvic.request(0));
  w.advance(4095);
  EXPECT_FALSE(w.reset_request());
  w.advance(1);
  EXPECT_EQ(w.reset_request(), board::ResetCause::window_watchdog);
  // The prescaler WDGTB stretches a count to 4096 << WDGTB clocks.
  WindowWatchdog slow;
  slow.write(WindowWatchdog::CFR, (3u << 7) | 0x7F, kWord);
  slow.write(WindowWatchdog::CR, WindowWatchdog::kWdga | 0x40, kWord);
  EXPECT_EQ(slow.clocks_to_next_event(), 4096u * 8);
}

struct RefreshCase {
  const char* what;
  std::uint32_t window, counter_at_refresh, written;
  bool resets;
};

TEST(WindowWatchdog, RefreshOutsideTheWindowOrClearingT6Resets) {
  const RefreshCase cases[] = {
      {"inside the window", 0x50, 0x4F, 0x7F, false},
      {"above the window", 0x50, 0x60, 0x7F, true},
      {"at the window", 0x50, 0x50, 0x7F, false},
      {"writing T6 = 0", 0x7F, 0x70, 0x3F, true},
  };
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(c.what);
    WindowWatchdog w;
    w.write(WindowWatchdog::CFR, c.window, kWord);
    w.write(WindowWatchdog::CR, WindowWatchdog::kWdga | 0x7F, kWord);
    w.advance(std::uint64_t{0x7F - c.counter_at_refresh} * 4096);
    ASSERT_EQ(w.counter(), c.counter_at_refresh);
    ASSERT_FALSE(w.reset_request());
    w.write(WindowWatchdog::CR, WindowWatchdog::kWdga | c.written, kWord);
    EXPECT_EQ(w.reset_request().has_value(), c.resets);
  }
  WindowWatchdog w;
  w.write(WindowWatchdog::CR, WindowWatchdog::kWdga | 0x7F, kWord);
  w.write(WindowWatchdog::CR, 0x7F, kWord);
  EXPECT_TRUE(w.activated()) << "only a reset stops it";
  w.reset();
  EXPECT_FALSE(w.activated());
}

}  // namespace
