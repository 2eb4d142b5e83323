// The run controller on a fake board, ticked by the test: commands apply at
// tick boundaries and are logged, a change's steps count from it and a wave
// carries on the phase it finds, each segment is judged against its own
// change's wave, pause and step hold the run loop until another thread or a
// stop signal lets it go, and snapshots reach other threads.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include "cli/input_error.h"
#include "cli/stop_signals.h"
#include "control/controller.h"
#include "trace/tick_rate.h"

namespace {

using control::Command;
using control::Controller;
using control::Source;

class FakeBoard final : public control::BoardAccess {
 public:
  void drive_reference(std::unique_ptr<trace::SignalSource> s) override {
    source = std::move(s);
    held.reset();
    ++installs;
  }
  void hold_reference(bool level) override {
    source.reset();
    held = level;
    ++installs;
  }
  std::array<std::string, 2> display() const override { return {"Fin=   1000 Hz", ""}; }
  std::optional<long> shown_hz() const override { return 1000; }
  std::optional<std::int32_t> k() const override { return 655; }
  bool pin(char, unsigned) const override { return false; }
  std::optional<std::uint64_t> pe8_cycles() const override { return std::nullopt; }
  std::optional<TickBudget> tick_budget() const override { return std::nullopt; }
  std::uint32_t stack_bytes() const override { return 0; }

  std::unique_ptr<trace::SignalSource> source;
  std::optional<bool> held;
  int installs = 0;
};

constexpr double kTick = static_cast<double>(trace::kTickSeconds);

control::Reference checked(std::initializer_list<std::pair<control::Field, const char*>> given) {
  control::ReferenceFields f;
  for (const auto& [field, value] : given) f[field] = value;
  return control::check_reference(f, control::bare_name);
}

Command change(control::Reference r, Source source = Source::page, std::optional<double> due = std::nullopt) {
  return Command{control::SetReference{std::move(r), "a change"}, source, due};
}

// A controller on a fake board with the test's own ticks, one every tick period from tick 1.
class Ticked : public ::testing::Test {
 protected:
  explicit Ticked(Controller::Options options = {}) : controller(board, std::move(options)) {}

  void run_ticks(std::uint64_t n, std::int32_t k = 655, std::int32_t dk = 0) {
    for (std::uint64_t i = 0; i < n; ++i) {
      trace::TickRecord r;
      r.tick = ++tick;
      r.k = k;
      r.dk = dk;
      controller.at_tick(now(), r);
    }
  }
  double now() const { return static_cast<double>(tick) * kTick; }

  FakeBoard board;
  Controller controller;
  std::uint64_t tick = 0;
};

TEST_F(Ticked, AChangeAppliesAtTheNextTickBoundaryAndIsLogged) {
  controller.start(checked({{control::Field::hz, "1000"}}), "square wave 1000 Hz, duty 0.5");
  ASSERT_EQ(board.installs, 1);
  run_ticks(10);
  controller.post(change(checked({{control::Field::level, "1"}}), Source::page));
  EXPECT_EQ(board.installs, 1) << "nothing happens between boundaries";
  run_ticks(1);
  ASSERT_EQ(controller.changes().size(), 2u);
  const control::Change& c = controller.changes().back();
  EXPECT_DOUBLE_EQ(c.at, 11 * kTick);
  EXPECT_EQ(c.tick, 11u);
  EXPECT_EQ(c.source, Source::page);
  EXPECT_EQ(board.held, true);
  EXPECT_EQ(controller.changes().front().source, Source::command_line);
}

TEST_F(Ticked, ACommandWithADueTimeWaitsForTheFirstTickAtOrAfterIt) {
  controller.start(checked({{control::Field::level, "0"}}), "held low");
  const double due = 20.5 * kTick;
  controller.post(change(checked({{control::Field::hz, "2000"}}), Source::scenario, due));
  run_ticks(20);
  EXPECT_EQ(controller.changes().size(), 1u);
  run_ticks(1);
  ASSERT_EQ(controller.changes().size(), 2u);
  EXPECT_DOUBLE_EQ(controller.changes().back().at, 21 * kTick);
  EXPECT_EQ(controller.changes().back().source, Source::scenario);
}

// Before the first tick (the firmware's start-up) a page's change applies at
// the machine's scheduling points; one with a due time waits for the ticks,
// so that where it lands does not depend on where those points fall.
TEST_F(Ticked, BeforeTheFirstTickOnlyCommandsWithoutADueTimeApply) {
  controller.start(checked({{control::Field::level, "0"}}), "held low");
  controller.post(change(checked({{control::Field::hz, "3000"}}), Source::scenario, 0.1));
  controller.post(change(checked({{control::Field::hz, "2000"}}), Source::page));
  controller.at_service(0.3);
  ASSERT_EQ(controller.changes().size(), 2u);
  EXPECT_DOUBLE_EQ(controller.changes()[1].at, 0.3);
  tick = 40'000;  // the first tick, 0.4 s in
  run_ticks(1);
  ASSERT_EQ(controller.changes().size(), 3u);
  EXPECT_DOUBLE_EQ(controller.changes()[2].at, now());
}

// A change's steps count from the moment it applies; a new change drops
// the old one's steps still to come.
TEST_F(Ticked, StepsCountFromTheChangeAndALaterChangeEndsThem) {
  controller.start(checked({{control::Field::hz, "1000"}}), "square wave 1000 Hz, duty 0.5");
  run_ticks(1000);
  const double t0 = now();
  controller.post(change(checked({{control::Field::steps, "0:1000,0.5:2000"}})));
  run_ticks(1);
  const auto& s = controller.segments();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_DOUBLE_EQ(s[1].at, t0 + kTick);
  EXPECT_DOUBLE_EQ(s[2].at, t0 + kTick + 0.5);
  EXPECT_TRUE(s[1].first);
  EXPECT_FALSE(s[2].first);
  controller.post(change(checked({{control::Field::hz, "4000"}})));
  run_ticks(1);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_DOUBLE_EQ(s[2].hertz, 4000);
  EXPECT_EQ(s[2].change, 2u);
}

// A wave installed during the run starts at that moment: without a phase of
// its own at the phase the last wave had there (no glitch), with one at it.
TEST(Controller, ANewWaveStartsWhereItTakesOver) {
  const double t0 = 26 * kTick;
  const double old_phase = t0 * 1000;  // 1 kHz from phase 0: 0.26 of a cycle, high
  struct Case {
    control::Reference reference;
    bool high;          // at t0
    double edge_after;  // seconds from t0 to its first edge
  } cases[] = {
      {checked({{control::Field::hz, "1000"}}), true, (0.5 - old_phase) / 1000},
      {checked({{control::Field::hz, "1000"}, {control::Field::phase, "0"}}), true, 0.5e-3},
      {checked({{control::Field::hz, "1000"}, {control::Field::phase, "0.75"}}), false, 0.25e-3},
  };
  for (Case& c : cases) {
    FakeBoard board;
    Controller controller(board, {});
    controller.start(checked({{control::Field::hz, "1000"}}), "square wave 1000 Hz, duty 0.5");
    trace::TickRecord r;
    for (int t = 1; t <= 25; ++t) controller.at_tick(t * kTick, r);
    controller.post(change(c.reference));
    controller.at_tick(t0, r);
    ASSERT_TRUE(board.source);
    EXPECT_EQ(board.source->initial_level(), c.high);
    const auto edge = board.source->next_edge(t0);
    ASSERT_TRUE(edge);
    EXPECT_NEAR(static_cast<double>(edge->at) - t0, c.edge_after, 1e-9);
    EXPECT_EQ(edge->level, !c.high);
  }
}

// A loop that holds K at a frequency's own word locks; each segment is
// judged against the wave of its own change, on that change's clock.
TEST_F(Ticked, EachSegmentIsJudgedAgainstItsOwnChangesWave) {
  const double hz_655 = 655 * trace::kTickRate / 65536, hz_1310 = 1310 * trace::kTickRate / 65536;
  controller.start(checked({{control::Field::hz, "1000"}}), "square wave 1000 Hz, duty 0.5");
  run_ticks(5'000, 900);  // not locked
  // Steps from the change: 655's frequency for 0.1 s, then 1310's; were the
  // wave read on the run's clock, its second step would be taken for the first.
  const std::string steps = fmt::format("0:{:.9f},0.1:{:.9f}", hz_655, hz_1310);
  controller.post(change(checked({{control::Field::steps, steps.c_str()}}), Source::gdb));
  run_ticks(1, 900);
  const double second_step = now() + 0.1;
  run_ticks(300, 700);  // settling
  while (now() + kTick < second_step) run_ticks(1, 655);
  run_ticks(100, 1000);
  run_ticks(20'000, 1310);
  const auto answers = controller.finish_locks();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_FALSE(answers[0].lock.verdict.locked);
  EXPECT_EQ(answers[1].segment.change, 1u);
  EXPECT_TRUE(answers[1].segment.first);
  EXPECT_TRUE(answers[1].lock.verdict.locked) << answers[1].lock.verdict.error_ppm;
  EXPECT_EQ(answers[1].lock.lock_ticks, 300u);
  EXPECT_FALSE(answers[2].segment.first);
  EXPECT_TRUE(answers[2].lock.verdict.locked) << answers[2].lock.verdict.error_ppm;
  EXPECT_EQ(answers[2].lock.lock_ticks, 100u);
  EXPECT_NEAR(answers[2].lock.nco_hz, hz_1310, 1e-6);
}

// A change applies after the tick at its boundary, which the wave before it
// sampled: that tick ends the segment before, judged against the old wave
// (it was judged against the new one's start, 0 of the reference).
TEST_F(Ticked, TheTickAtAChangeEndsTheSegmentBefore) {
  const double hz_655 = 655 * trace::kTickRate / 65536;
  controller.start(checked({{control::Field::hz, fmt::format("{:.9f}", hz_655).c_str()}}), "a wave K 655 locks to");
  controller.post(change(checked({{control::Field::hz, "4000"}}), Source::scenario, 20'000.5 * kTick));
  run_ticks(30'000, 655);
  const auto answers = controller.finish_locks();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_DOUBLE_EQ(answers[1].segment.at, 20'001 * kTick);
  EXPECT_TRUE(answers[0].lock.verdict.locked) << answers[0].lock.verdict.ratio;
  EXPECT_NEAR(answers[0].lock.verdict.ratio, 1, 1e-6);
}

TEST_F(Ticked, ALevelFromTheRunIsNoWaveToJudge) {
  controller.start(checked({{control::Field::hz, "1000"}}), "square wave 1000 Hz, duty 0.5");
  run_ticks(100);
  controller.post(change(checked({{control::Field::level, "1"}})));
  run_ticks(100);
  const auto answers = controller.finish_locks();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[1].segment.wave);
  EXPECT_FALSE(answers[1].lock.judged);
  EXPECT_EQ(controller.reference_hz(now()), std::nullopt);
}

// Pause holds the run loop at the boundary until another thread resumes it;
// step runs that many ticks and pauses again.
TEST_F(Ticked, PauseAndStepHoldTheRunLoop) {
  Controller c(board, {.judge_locks = true, .ticks = true, .speed = std::nullopt, .snapshots = true,
                       .snapshot_interval = std::chrono::milliseconds(1), .end_run = {}});
  c.start(checked({{control::Field::level, "0"}}), "held low");
  std::atomic<int> released{0};
  const auto paused_at = [&c](std::uint64_t ticks) {
    while (true) {
      const auto s = c.snapshot();
      if (s && s->paused && s->ticks == ticks) return;
      std::this_thread::yield();
    }
  };
  std::thread page([&] {
    paused_at(1);
    released = 1;
    c.post({control::Step{2}, Source::page, std::nullopt});
    paused_at(3);
    released = 2;
    c.post({control::Resume{}, Source::page, std::nullopt});
  });
  c.post({control::Pause{}, Source::page, std::nullopt});
  trace::TickRecord r;
  c.at_tick(kTick, r);  // pauses here
  EXPECT_EQ(released, 1);
  c.at_tick(2 * kTick, r);
  c.at_tick(3 * kTick, r);  // the step's last tick: paused again
  EXPECT_EQ(released, 2);
  c.at_tick(4 * kTick, r);
  page.join();
  EXPECT_FALSE(c.paused());
  EXPECT_GT(c.pacing().paused_wall_seconds, 0);
}

TEST_F(Ticked, StopEndsTheRunAndSaysWho) {
  int ended = 0;
  Controller c(board, {.judge_locks = true, .ticks = true, .speed = std::nullopt, .snapshots = false,
                       .snapshot_interval = std::chrono::milliseconds(33), .end_run = [&ended] { ++ended; }});
  c.start(checked({{control::Field::level, "0"}}), "held low");
  c.post({control::Stop{}, Source::scenario, 2 * kTick});
  trace::TickRecord r;
  c.at_tick(kTick, r);
  EXPECT_EQ(ended, 0);
  c.at_tick(2 * kTick, r);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(c.stopped_by(), Source::scenario);
}

// gdb changes PE15 while it holds the core: at once, unless the levels come tick by tick.
TEST_F(Ticked, AChangeFromTheHaltedCoreAppliesAtOnce) {
  controller.start(checked({{control::Field::hz, "1000"}}), "square wave 1000 Hz, duty 0.5");
  run_ticks(10);
  controller.apply_now(change(checked({{control::Field::hz, "2500"}}), Source::gdb), 10.5 * kTick);
  ASSERT_EQ(controller.changes().size(), 2u);
  EXPECT_DOUBLE_EQ(controller.changes().back().at, 10.5 * kTick);
  EXPECT_EQ(controller.changes().back().tick, 10u);

  FakeBoard other;
  Controller per_tick(other, {});
  per_tick.start_per_tick("the levels of bits.txt, one before each sample tick");
  EXPECT_FALSE(per_tick.takes_reference_changes());
  EXPECT_THROW(per_tick.apply_now(change(checked({{control::Field::hz, "2500"}}), Source::gdb), 0.1), cli::InputError);
}

// A stop signal ends a pause as it ends every other wait. (In a child: the
// request lasts for the rest of the process.)
TEST(ControllerStop, ASignalEndsAPause) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeBoard board;
        Controller c(board, {.judge_locks = false, .ticks = true, .speed = std::nullopt, .snapshots = true,
                             .snapshot_interval = std::chrono::milliseconds(1), .end_run = {}});
        c.start(checked({{control::Field::level, "0"}}), "held low");
        std::thread signal([&c] {
          while (!(c.snapshot() && c.snapshot()->paused)) std::this_thread::yield();
          std::raise(SIGTERM);
        });
        c.post({control::Pause{}, Source::page, std::nullopt});
        c.at_tick(kTick, trace::TickRecord{});
        signal.join();
        std::exit(cli::stop_requested() && c.paused() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Snapshots for other threads: the board as read at a boundary, the ticks
// since the last one, whole while the run loop publishes more.
TEST_F(Ticked, SnapshotsReachOtherThreadsWhole) {
  Controller c(board, {.judge_locks = true, .ticks = true, .speed = std::nullopt, .snapshots = true,
                       .snapshot_interval = std::chrono::milliseconds(0), .end_run = {}});
  c.start(checked({{control::Field::hz, "1000"}}), "square wave 1000 Hz, duty 0.5");
  std::atomic<bool> done{false};
  std::uint64_t seen = 0;
  std::thread reader([&] {
    while (!done) {
      if (const auto s = c.snapshot()) {
        EXPECT_EQ(s->lcd[0], "Fin=   1000 Hz");
        EXPECT_LE(s->recent.size(), control::Snapshot::kRecent);
        if (!s->recent.empty()) {
          EXPECT_EQ(s->recent.back().tick, s->ticks);
        }
        seen = std::max(seen, s->ticks);
      }
    }
  });
  trace::TickRecord r;
  for (std::uint64_t t = 1; t <= 100'000; ++t) {
    r.tick = t;
    c.at_tick(static_cast<double>(t) * kTick, r);
  }
  done = true;
  reader.join();
  const auto last = c.snapshot();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->ref_hz, 1000);
  EXPECT_EQ(last->changes, 1u);
  EXPECT_GT(seen, 0u);
}

}  // namespace
