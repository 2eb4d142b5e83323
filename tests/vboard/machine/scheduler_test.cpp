// The scheduler on a stand-in board: where the next scheduling point falls,
// the end of a run as the core clock changes, board time brought up to the
// core's cycles and never back, and the passes of a busy wait that fit
// before the next point.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "stand_ins.h"
#include "vboard/exceptions.h"
#include "vboard/memory.h"
#include "vboard/scheduler.h"
#include "vboard/timing.h"

namespace {

using vboard::Scheduler;

struct Parts {
  vboard_test::StandInBoard board;
  vboard_test::StandInCpu cpu;
  vboard::Memory memory{board.memory_map()};
  std::unique_ptr<vboard::TimingModel> timing = vboard::make_timing_model(vboard::Timing::instruction, board, memory);
  vboard::Exceptions exceptions{cpu, board.core_system(), board.memory_map()};
  Scheduler scheduler{board, *timing, exceptions, cpu};

  // An enabled interrupt pending while PRIMASK holds it off.
  void mask_a_pending_interrupt() {
    board.nvic.write(board::Nvic::ISER, 1, 0xFFFFFFFFu);
    board.nvic.set_pending(0);
    cpu.set_reg(vboard::Reg::primask, 1);
    exceptions.masks_may_change();
  }
};

TEST(Budget, IsTheNearestOfTheNextEventTheEndOfTheRunAndTheLongestSlice) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> next_event;
    std::optional<vboard::Seconds> until;
    bool masked_pending;
    std::uint64_t budget;
  } cases[] = {
      {"nothing comes", std::nullopt, std::nullopt, false, Scheduler::kMaxSlice},
      {"an event", 500, std::nullopt, false, 500},
      {"the end of the run (10 us at 16 MHz)", std::nullopt, 10e-6L, false, 160},
      {"the end before an event", 500, 10e-6L, false, 160},
      {"an event before the end", 100, 10e-6L, false, 100},
      {"an event due now: at least one cycle", 0, std::nullopt, false, 1},
      {"a masked interrupt is looked at again", std::nullopt, std::nullopt, true, Scheduler::kMaskedPoll},
      {"an event before that look", 300, std::nullopt, true, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parts p;
    p.board.next_event = c.next_event;
    if (c.masked_pending) p.mask_a_pending_interrupt();
    p.scheduler.begin_run(c.until, false);
    EXPECT_EQ(p.scheduler.budget(), c.budget);
  }
}

// The end of a run is a time; in cycles it lands where the clock of the moment puts it.
TEST(Budget, TheEndOfTheRunMovesWithTheCoreClock) {
  Parts p;
  p.scheduler.begin_run(1e-3L, false);
  EXPECT_EQ(p.scheduler.budget(), 16'000u);
  p.scheduler.pass_idle(8'000);
  p.scheduler.catch_up();
  EXPECT_EQ(p.scheduler.budget(), 8'000u);
  p.board.clock = board::Hertz{168'000'000};  // the half millisecond left, at 168 MHz
  EXPECT_EQ(p.scheduler.budget(), 84'000u);
  p.scheduler.pass_idle(84'000);
  p.scheduler.catch_up();
  EXPECT_TRUE(p.scheduler.at_end());
}

TEST(Sync, BringsTheBoardUpToTheCoreButNeverBack) {
  Parts p;
  p.scheduler.pass_idle(1'000);
  EXPECT_EQ(p.board.time().cycles().value, 0u);
  p.scheduler.catch_up();
  EXPECT_EQ(p.board.time().cycles().value, 1'000u);
  p.scheduler.sync(400);
  EXPECT_EQ(p.board.time().cycles().value, 1'000u);
}

TEST(Sync, AModelThatCannotGoOnStopsBoardTimeAndIsToldOnce) {
  Parts p;
  unsigned told = 0;
  p.scheduler.on_board_limit([&](const board::ModelLimit&) { ++told; });
  p.board.limit_at = 100;
  p.scheduler.sync(50);
  p.scheduler.sync(200);
  EXPECT_EQ(told, 1u);
  EXPECT_TRUE(p.scheduler.board_limited());
  EXPECT_EQ(p.board.time().cycles().value, 50u);
  p.board.limit_at.reset();
  p.scheduler.sync(300);
  EXPECT_EQ(told, 1u);
  EXPECT_EQ(p.board.time().cycles().value, 50u) << "board time stands still from the limit on";
}

// Every block of the passes counted starts before the next scheduling point; one more pass would not.
TEST(PassesInTime, AreThoseWhoseEveryBlockStartsBeforeTheNextPoint) {
  struct Case {
    std::uint64_t slice, last_start, pass;
  } cases[] = {{100, 0, 10}, {100, 5, 10}, {100, 95, 10}, {100, 99, 7}, {100, 100, 10}, {100, 250, 10}, {1, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "slice " << c.slice << ", last block at " << c.last_start << ", pass "
                                      << c.pass);
    Parts p;
    p.scheduler.start_slice(c.slice);
    const std::uint64_t n = p.scheduler.passes_in_time(c.last_start, c.pass);
    if (n > 0) {
      EXPECT_LT((n - 1) * c.pass + c.last_start, c.slice);
    }
    EXPECT_GE(n * c.pass + c.last_start, c.slice);
  }
}

TEST(Deadlines, ComeAtTheNearerOfTwo) {
  Parts p;
  p.scheduler.start_slice(1'000);
  p.board.next_event = 50;
  p.scheduler.bring_forward();
  p.scheduler.pass_idle(49);
  EXPECT_FALSE(p.scheduler.due());
  p.scheduler.pass_idle(1);
  EXPECT_TRUE(p.scheduler.due());

  p.scheduler.start_slice(10);
  p.board.next_event.reset();
  p.scheduler.bring_forward();  // never later
  p.scheduler.pass_idle(10);
  EXPECT_TRUE(p.scheduler.due());
}

// A slice is counted from board time: the core's cycles may be ahead of it within a block.
TEST(Deadlines, AreCountedFromBoardTime) {
  Parts p;
  p.scheduler.pass_idle(300);
  p.scheduler.start_slice(500);
  p.scheduler.pass_idle(199);
  EXPECT_FALSE(p.scheduler.due());
  p.scheduler.pass_idle(1);
  EXPECT_TRUE(p.scheduler.due());
}

TEST(Stop, EndsTheRunAtTheNextBlock) {
  Parts p;
  p.scheduler.start_slice(1'000);
  p.scheduler.stop();
  EXPECT_TRUE(p.scheduler.stopping());
  EXPECT_TRUE(p.scheduler.due());
  EXPECT_EQ(p.cpu.stops, 1u);
}

TEST(Idle, SomethingComesOnlyWithAnEventOrAnEnd) {
  Parts p;
  p.scheduler.begin_run(std::nullopt, false);
  EXPECT_FALSE(p.scheduler.something_comes());
  p.board.next_event = 10;
  EXPECT_TRUE(p.scheduler.something_comes());
  p.board.next_event.reset();
  p.scheduler.begin_run(1e-3L, false);
  EXPECT_TRUE(p.scheduler.something_comes());
}

}  // namespace
