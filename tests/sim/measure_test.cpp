// The datasheet's measures on cases worked out by hand, and the worker
// processes against one process.
#include <gtest/gtest.h>

#include <vector>

#include "control/reference_fields.h"
#include "hostboard/firmware.h"
#include "sim/loop_sim.h"
#include "sim/measure.h"
#include "sim/workers.h"
#include "trace/reference_signal.h"
#include "trace/signal_source.h"
#include "trace/step_locks.h"
#include "trace/tick_wave.h"

namespace {

trace::ReferenceSignal reference(const char* hz, const char* duty = "0.5", const char* steps = "") {
  control::ReferenceFields f;
  if (*steps != '\0') {
    f.steps = steps;
  } else {
    f.hz = hz;
  }
  f.duty = duty;
  return *control::check_reference(f, control::command_line_name).wave;
}

sim::PointPlan point(trace::ReferenceSignal r, std::uint64_t ticks, std::uint64_t window, std::uint64_t change = 0) {
  sim::PointPlan p;
  p.reference = std::move(r);
  p.ticks = ticks;
  p.window = window;
  p.change_tick = change;
  return p;
}

// 1 kHz: from tick 799 on K stays within 655..657 (ideal 656.14), so over any
// later window the loop is locked; the display shows 999 (K 655) to 1002 (K 657).
TEST(Measure, OneKilohertzLocksWithKWithinOneOfIdeal) {
  const auto r = sim::measure(point(reference("1000"), 100'000, 50'000));
  EXPECT_TRUE(r.locked);
  EXPECT_EQ(r.k_min, 655);
  EXPECT_EQ(r.k_max, 657);
  EXPECT_NEAR(r.k_mean, 1000 * 65536 / sim::kTickRate, 0.01);
  EXPECT_EQ(r.display_min, 999);
  EXPECT_EQ(r.display_max, 1002);
  EXPECT_NEAR(r.ref_hz, 1000, 1e-6);
  EXPECT_LT(std::fabs(r.error_ppm), sim::kLockPpm);
  EXPECT_NEAR(r.ratio, 1, 1e-4);
  EXPECT_LE(std::fabs(r.phase_offset), 1);  // PE10 follows the sampled reference within a tick
  // K peaks at 727 on the way in and is inside 654..658 for good by tick 799.
  EXPECT_GT(r.lock_ticks, 0);
  EXPECT_LE(r.lock_ticks, 798);
}

// 150 Hz needs K = 98, below the clamp: K sits at 128 and the display at 195.
TEST(Measure, BelowTheClampNeverLocks) {
  const auto r = sim::measure(point(reference("150"), 100'000, 50'000));
  EXPECT_FALSE(r.locked);
  EXPECT_EQ(r.k_min, 128);
  EXPECT_EQ(r.k_max, 128);
  EXPECT_EQ(r.display_max, 195);
  EXPECT_EQ(r.lock_ticks, -1);
}

// 10 kHz at duty 0.2: the NCO settles on half the input, 5 kHz.
TEST(Measure, UnevenDutyLocksOnHalfTheFrequency) {
  const auto r = sim::measure(point(reference("10000", "0.2"), 200'000, 100'000));
  EXPECT_FALSE(r.locked);
  EXPECT_NEAR(r.ratio, 0.5, 1e-4);
  EXPECT_NEAR(r.nco_hz, 5000, 1);
  EXPECT_NEAR(r.k_mean, 5000 * 65536 / sim::kTickRate, 0.5);
}

// A step's lock time, against the definition worked through on the raw trace:
// the final band is K's range over the last ticks, widened by one; the lock
// time is the last tick outside it, counted from the step.
TEST(Measure, StepLockTimeIsTheLastExitFromTheFinalBand) {
  // 1 kHz, then 2 kHz from 0.2 s: tick 19977 is the first at or after it
  // (19976 * 841 / 84e6 = 0.19999 s < 0.2 <= 19977 ticks).
  const auto signal = reference("", "0.5", "0:1000,0.2:2000");
  constexpr std::uint64_t kBefore = 19976, kTicks = 50'000, kWindow = 8'000;
  ASSERT_LT(kBefore * 841 / 84e6, 0.2);
  ASSERT_GE((kBefore + 1) * 841 / 84e6, 0.2);
  const auto r = sim::measure(point(signal, kTicks, kWindow, kBefore));
  ASSERT_TRUE(r.locked);

  sim::LoopSim loop;
  trace::TickWave wave(signal.profile, signal.duty);
  std::vector<std::int32_t> k;
  for (std::uint64_t t = 0; t < kTicks; ++t) k.push_back(loop.tick(wave.next()).k);
  const auto [lo, hi] = std::minmax_element(k.end() - kWindow, k.end());
  std::uint64_t last_outside = kBefore;
  for (std::uint64_t t = kBefore + 1; t <= kTicks; ++t)
    if (k[t - 1] < *lo - 1 || k[t - 1] > *hi + 1) last_outside = t;
  EXPECT_EQ(r.k_min, *lo);
  EXPECT_EQ(r.k_max, *hi);
  EXPECT_EQ(r.lock_ticks, static_cast<std::int64_t>(last_outside - kBefore));
  EXPECT_GT(r.lock_ticks, 500);  // K has to climb about 656 units at one a tick
}

// The summaries' answer per change and the datasheet's measure are one
// definition: fed the same ticks, StepLocks finds the datasheet's lock time,
// band and verdict for each stretch of a profile.
TEST(StepLocks, EachChangeIsJudgedAsTheDatasheetJudgesAStep) {
  struct Case {
    const char* steps;
    std::uint64_t ticks;
    std::vector<bool> locked;
  } cases[] = {
      // Stretches long enough for 50 ppm to be seen (a quarter of 3 s at 1 kHz is 750 cycles).
      {"0:1000,3:2000", 600'000, {true, true}},
      {"0:1000,3:5000,6:300", 900'000, {true, true, false}},  // 300 Hz is below the lock range
      {"0:20000,3:1000", 600'000, {true, true}},
      {"0:1000,0.2:2000", 50'000, {true, true}},  // 50 cycles before the step: 50 ppm is a quarter tick of phase
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    const auto signal = reference("", "0.5", c.steps);
    const auto wave = trace::make_signal_source(signal);
    const auto* stepped = dynamic_cast<const trace::SteppedSquareWave*>(wave.get());
    ASSERT_NE(stepped, nullptr);
    std::vector<trace::StepLocks::Change> changes;
    for (const auto& p : signal.profile) changes.push_back({p.at.value(), p.hertz.value()});
    trace::StepLocks locks(changes, [&](double t) { return stepped->phase_at(t); });

    std::vector<std::uint64_t> first_tick;  // ticks before each stretch
    {
      sim::LoopSim loop;  // one bound host board at a time: gone before measure() binds its own
      trace::TickWave levels(signal.profile, signal.duty);
      for (std::uint64_t t = 1; t <= c.ticks; ++t) {
        const double at = static_cast<double>(t - 1) * 841 / 84e6;  // tick t samples at (t - 1) periods
        while (first_tick.size() < changes.size() && at >= changes[first_tick.size()].at) first_tick.push_back(t - 1);
        const auto r = loop.tick(levels.next());
        locks.tick(at, r.k, r.dk);
      }
    }
    const auto answers = locks.finish();
    ASSERT_EQ(answers.size(), changes.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      SCOPED_TRACE(i);
      const std::uint64_t end = i + 1 < first_tick.size() ? first_tick[i + 1] : c.ticks;
      const std::uint64_t stretch = end - first_tick[i];
      // The same point for the datasheet: the profile up to this change, run to
      // the stretch's end and judged over its last quarter (so the next change
      // does not reach into the window through the tick after it).
      std::string upto = c.steps;
      for (std::size_t commas = 0, at = 0; (at = upto.find(',', at)) != std::string::npos; ++at)
        if (commas++ == i) upto.resize(at);
      const auto r = sim::measure(point(reference("", "0.5", upto.c_str()), end, stretch / 4, first_tick[i]));
      EXPECT_EQ(answers[i].ticks, stretch);
      EXPECT_EQ(answers[i].verdict.locked, r.locked);
      EXPECT_EQ(r.locked, c.locked[i]);
      EXPECT_EQ(answers[i].band.low, r.k_min);
      EXPECT_EQ(answers[i].band.high, r.k_max);
      // (one tick's advance fewer: the window ends at its last sample, not after it)
      EXPECT_NEAR(answers[i].nco_hz, r.nco_hz, 2e-5 * r.nco_hz + 1e-9);
      if (r.locked) {
        EXPECT_EQ(static_cast<std::int64_t>(answers[i].lock_ticks), r.lock_ticks);
      }
      EXPECT_NEAR(answers[i].tick_seconds, 841 / 84e6, 1e-15);
    }
  }
}

TEST(Workers, ProcessesGiveTheSameResultsAsOneProcess) {
  std::vector<sim::PointPlan> points;
  for (const char* hz : {"300", "700", "1500", "4000", "9000", "20000"}) points.push_back(point(reference(hz), 30'000, 10'000));
  const auto run = [&](std::size_t i) { return sim::measure(points[i]); };
  std::size_t last = 0;
  const auto one = sim::run_points(points.size(), 1, run, [](std::size_t) {});
  const auto many = sim::run_points(points.size(), 3, run, [&](std::size_t done) { last = done; });
  ASSERT_EQ(one.size(), many.size());
  for (std::size_t i = 0; i < one.size(); ++i)
    EXPECT_TRUE(one[i] == many[i]) << "point " << i;
  EXPECT_EQ(last, points.size());
}

TEST(Workers, AFailingPointFailsTheRun) {
  const auto run = [](std::size_t i) -> sim::PointResult {
    if (i == 3) throw std::runtime_error("point 3 went wrong");
    return {};
  };
  for (const unsigned jobs : {1u, 2u}) {
    try {
      sim::run_points(8, jobs, run, [](std::size_t) {});
      ADD_FAILURE() << "no error with " << jobs << " jobs";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "point 3 went wrong");
    }
  }
}

}  // namespace
