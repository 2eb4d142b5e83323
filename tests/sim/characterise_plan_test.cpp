// The datasheet's searches end to end on a made-up loop: every point gets a
// verdict from a rule written here instead of a run of the firmware, so the
// whole plan (scans, bisections, the hold range's ramps) runs in a moment
// and its findings can be checked against the rule.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "sim/characterise.h"
#include "sim/datasheet_files.h"

namespace {

using sim::Characterisation;
using sim::Datasheet;
using sim::PlannedPoint;
using sim::PointResult;
using sim::Scale;

constexpr double kTop = sim::kHalfTickHz;

struct Loop {
  std::function<bool(double hz, double phase)> acquires = [](double hz, double) { return hz >= 400; };
  std::function<bool(double hz)> holds = [](double hz) { return hz >= 400; };  // a hold's target
};

PointResult judge(const Loop& loop, const PlannedPoint& p) {
  PointResult r;
  r.locked = true;
  r.ratio = 1;
  r.k_min = r.k_max = 655;
  r.lock_ticks = 700;
  if (p.group == "static" || p.group == "map" || p.group == "power_up") r.locked = loop.acquires(p.hz, p.phase);
  if (p.group == "hold") {
    r.locked = loop.holds(p.hz);
    r.slip_hz = r.locked ? -1 : p.hz;
  }
  if (p.group == "duty") r.locked = p.duty >= 0.2 - 1e-9 && p.duty <= 0.8 + 1e-9;
  if (p.group == "jitter") r.locked = p.jitter_us <= (p.seed == 2 ? 8 : 12);
  if (p.group == "flip") r.locked = p.flip <= 0.01;
  if (p.group == "no_signal") r.locked = false;
  if (!r.locked) r.ratio = 0.5, r.lock_ticks = -1;
  return r;
}

struct Outcome {
  Datasheet sheet;
  std::vector<PlannedPoint> points;
  unsigned rounds = 0;
};

Outcome characterise(const Loop& loop, bool quick) {
  Characterisation c(Scale::of(quick));
  for (auto round = c.next_round(); !round.empty(); round = c.next_round()) {
    std::vector<PointResult> results;
    for (const PlannedPoint& p : round) results.push_back(judge(loop, p));
    c.record(results);
  }
  return {c.datasheet(), c.points(), c.rounds()};
}

// Within the search's resolution, 0.1 %: a passing point at or inside the
// true edge, a failing one beyond it, at most 0.1 % apart.
void expect_edge(const sim::Edge& e, double truth, bool rising) {
  SCOPED_TRACE(truth);
  ASSERT_GT(e.beyond, 0);
  EXPECT_LE(std::max(e.at, e.beyond) / std::min(e.at, e.beyond), 1.001 + 1e-9) << e.at << " " << e.beyond;
  if (rising) {
    EXPECT_TRUE(e.at >= truth && e.beyond < truth) << e.at << " " << e.beyond;
  } else {
    EXPECT_TRUE(e.at <= truth && e.beyond > truth) << e.at << " " << e.beyond;
  }
}

// An unlocked island between two locking stretches, at one phase of the
// eight only: the full run reports it with its extent, and the lock range
// ends where it starts.
TEST(CharacterisePlan, AnIslandAtOnePhaseEndsTheLockRangeAndIsListed) {
  Loop loop;
  loop.acquires = [](double hz, double phase) {
    return hz >= 400 && hz <= 30000 && !(phase == 0.5 && hz >= 20000 && hz <= 20300);
  };
  const Outcome full = characterise(loop, false);
  const Datasheet& d = full.sheet;
  expect_edge(d.lock_low, 400, true);
  expect_edge(d.lock_high, 20000, false);
  ASSERT_EQ(d.islands.size(), 1u);
  EXPECT_TRUE(d.islands[0].from >= 20000 && d.islands[0].from / d.lock_high.at <= 1.001 + 1e-9);
  EXPECT_TRUE(d.islands[0].to <= 20300 && d.islands[0].to > 20300 / 1.001);
  ASSERT_EQ(d.locked_outside.size(), 1u);
  EXPECT_LE(d.locked_outside[0].to, 30000);
  // Above 30 kHz nothing locks: no island, since nothing locks beyond it.
  EXPECT_EQ(d.sweep.back().locks, false);
  EXPECT_EQ(d.sweep.back().to, kTop);
  const std::string md = sim::datasheet_md(d, sim::RunFacts{});
  EXPECT_NE(md.find("**no lock**: an unlocked island"), std::string::npos);
  EXPECT_NE(md.find("No other island as wide as 0.25 %"), std::string::npos);

  // The quick run judges phase 0 alone, where there is no island: it says
  // so in its resolution, and finds the rest the same.
  const Datasheet q = characterise(loop, true).sheet;
  EXPECT_TRUE(q.islands.empty());
  expect_edge(q.lock_low, 400, true);
  expect_edge(q.lock_high, 30000, false);
}

// The top of the grid is the loop's clamp, half the tick rate: a verdict
// that holds up to it is no edge, and the hold range cannot go past it.
TEST(CharacterisePlan, AnEdgeAtTheClampIsTheEndOfTheSearch) {
  Loop loop;  // locks from 400 Hz to the top
  loop.holds = [](double hz) { return hz >= 380; };
  const Datasheet d = characterise(loop, false).sheet;
  EXPECT_EQ(d.lock_range.high, kTop);
  EXPECT_LT(d.lock_high.beyond, 0);
  EXPECT_EQ(d.hold_range.high, kTop);
  EXPECT_LT(d.hold_high_loss.hz, 0);
  EXPECT_TRUE(d.islands.empty());
  // The hold range reaches below the lock range, to its own edge.
  expect_edge(d.hold_low, 380, true);
  EXPECT_EQ(d.hold_low_loss.failed, 8u);
  EXPECT_EQ(d.hold_low_loss.runs, 8u);
  const std::string md = sim::datasheet_md(d, sim::RunFacts{});
  EXPECT_NE(md.find("At the top it locks up to half the tick rate"), std::string::npos);
  EXPECT_NE(md.find("at the bottom the hold range reaches 5."), std::string::npos) << md;
  EXPECT_NE(md.find("% below the lock range"), std::string::npos) << md;
}

TEST(CharacterisePlan, DutyWindowsAndNoiseLimitsToTheirResolution) {
  const Datasheet d = characterise(Loop{}, false).sheet;
  for (const char* hz : {"1000", "10000"}) {
    SCOPED_TRACE(hz);
    const auto& w = d.duty_windows.at(hz);
    EXPECT_NEAR(w.window.low, 0.2, 1e-9);
    EXPECT_NEAR(w.window.high, 0.8, 1e-9);
    EXPECT_NEAR(w.low.beyond, 0.195, 1e-9);
    EXPECT_NEAR(w.high.beyond, 0.805, 1e-9);
    EXPECT_TRUE(w.locked_outside.empty());
  }
  for (const char* hz : {"1000", "10000", "40000"}) {
    SCOPED_TRACE(hz);
    // Seed 2 fails past 8 us: every seed must lock, so that is the limit.
    const auto& j = d.jitter_limits_us.at(hz);
    EXPECT_TRUE(j.limit <= 8 && j.first_fail > 8);
    EXPECT_LE(j.first_fail / j.limit, 1.025 + 1e-9);
    const auto& f = d.flip_limits.at(hz);
    EXPECT_TRUE(f.limit <= 0.01 && f.first_fail > 0.01);
    EXPECT_LE(f.first_fail / f.limit, 1.025 + 1e-9);
  }
}

// --quick runs the full run's measurements, only fewer of them: every kind
// of point it runs, with the same lengths and windows, the full run runs
// too, at phases and seeds the full run also uses.
TEST(CharacterisePlan, TheQuickRunDiffersOnlyInResolution) {
  const Outcome full = characterise(Loop{}, false), quick = characterise(Loop{}, true);
  using Shape = std::tuple<std::uint64_t, std::uint64_t, double, std::uint64_t>;  // ticks, window, phase, seed
  std::map<std::string, std::set<Shape>> full_shapes;
  for (const PlannedPoint& p : full.points)
    if (p.group != "hold") full_shapes[p.group].insert({p.plan.ticks, p.plan.window, p.phase, p.seed});
  std::set<std::string> quick_groups;
  for (const PlannedPoint& p : quick.points) {
    quick_groups.insert(p.group);
    if (p.group == "hold") continue;  // its length follows the frequency it ramps to
    EXPECT_TRUE(full_shapes[p.group].contains(Shape{p.plan.ticks, p.plan.window, p.phase, p.seed}))
        << p.group << " " << p.reference;
  }
  std::set<std::string> full_groups;
  for (const auto& [group, shapes] : full_shapes) full_groups.insert(group);
  full_groups.insert("hold");
  EXPECT_EQ(quick_groups, full_groups);
  EXPECT_LT(quick.points.size() * 5, full.points.size());
  // The same findings, here where the rule has no feature finer than the quick run's grid.
  EXPECT_NEAR(quick.sheet.lock_range.low / full.sheet.lock_range.low, 1, 0.001);
  EXPECT_NEAR(quick.sheet.hold_range.low / full.sheet.hold_range.low, 1, 0.001);
  EXPECT_EQ(quick.sheet.duty_windows.at("1000").window.low, full.sheet.duty_windows.at("1000").window.low);
}

}  // namespace
