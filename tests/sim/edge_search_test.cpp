// The searches behind the datasheet's edges, on verdicts worked out by hand:
// what they find, to what resolution, and what a scan of a given stride can
// and cannot see.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "sim/edge_search.h"

namespace {

using sim::EdgeSearch;
using sim::Grid;
using sim::ReachSearch;
using sim::Stretch;

// Runs a search to its end against a verdict; the number of points judged.
template <typename Search>
unsigned run(Search& search, const std::function<bool(long)>& passes) {
  unsigned judged = 0;
  for (auto round = search.next(); !round.empty(); round = search.next()) {
    for (const long i : round) {
      search.record(i, passes(i));
      ++judged;
    }
  }
  EXPECT_TRUE(search.done());
  return judged;
}

std::function<bool(long)> fails_on(long first, long last) {
  return [=](long i) { return i < first || i > last; };
}

TEST(Grid, EndsAreExactAndNeighboursAtMostOneUnitApart) {
  struct Case {
    Grid grid;
    double from, to, unit;
    long units;
  } cases[] = {
      // ln(49940.5 / 150) / ln(1.0005) = 11618.8: 11619 units.
      {Grid::logarithmic(150, 49940.5, 0.0005), 150, 49940.5, 0.0005, 11619},
      {Grid::linear(0.05, 0.95, 0.005), 0.05, 0.95, 0.005, 180},
      // ln(200 / 0.2) / ln(1.025) = 279.7: 280 units.
      {Grid::logarithmic(0.2, 200, 0.025), 0.2, 200, 0.025, 280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    const Grid& g = c.grid;
    EXPECT_EQ(g.units(), c.units);
    EXPECT_EQ(g.value(0), c.from);
    EXPECT_EQ(g.value(g.units()), c.to);
    EXPECT_LE(g.unit(), c.unit * (1 + 1e-12));
    for (long i = 0; i < g.units(); ++i) {
      const double step = g.is_logarithmic() ? g.value(i + 1) / g.value(i) - 1 : g.value(i + 1) - g.value(i);
      ASSERT_NEAR(step, g.unit(), 1e-9 * c.unit) << i;
      ASSERT_EQ(g.nearest(g.value(i)), i);
    }
  }
  EXPECT_NEAR(Grid::linear(0.05, 0.95, 0.005).value(90), 0.5, 1e-12);
  EXPECT_EQ(Grid::linear(0.05, 0.95, 0.005).nearest(2), 180);  // clamped
}

// An unlocked island between two locking points: the scan lands in it and
// each of its two edges is bisected down to neighbouring points.
TEST(EdgeSearch, FindsAnIslandBetweenTwoPassingPointsToTheResolution) {
  EdgeSearch exact(1000, 25, 1);
  const unsigned judged = run(exact, fails_on(400, 430));
  EXPECT_EQ(exact.stretches(), (std::vector<Stretch>{{0, 399, true}, {400, 430, false}, {431, 1000, true}}));
  // 41 scan points and two bisections of 25 units (5 points each at most).
  EXPECT_LE(judged, 41u + 2 * 5);

  EdgeSearch coarse(1000, 25, 4);
  run(coarse, fails_on(400, 430));
  const auto s = coarse.stretches();
  ASSERT_EQ(s.size(), 3u);
  // Every judged point has the verdict it should, and each edge is pinned
  // between a passing and a failing point at most 4 units apart.
  EXPECT_TRUE(s[0].passes && !s[1].passes && s[2].passes);
  EXPECT_LE(s[1].first - s[0].last, 4);
  EXPECT_LE(s[2].first - s[1].last, 4);
  EXPECT_TRUE(s[0].last < 400 && s[1].first >= 400 && s[1].last <= 430 && s[2].first > 430);
}

// What "no other island" means: any failing stretch at least one stride
// wide holds a scan point, wherever it lies; a narrower one between two scan
// points goes unseen.
TEST(EdgeSearch, SeesEveryIslandAtLeastOneStrideWideAndCanMissANarrowerOne) {
  constexpr long kStride = 25;
  for (long offset = 0; offset < kStride; ++offset) {
    SCOPED_TRACE(offset);
    EdgeSearch search(1000, kStride, 1);
    run(search, fails_on(300 + offset, 300 + offset + kStride - 1));
    EXPECT_EQ(search.stretches(), (std::vector<Stretch>{{0, 299 + offset, true},
                                                        {300 + offset, 299 + offset + kStride, false},
                                                        {300 + offset + kStride, 1000, true}}));
  }
  EdgeSearch search(1000, kStride, 1);
  run(search, fails_on(301, 324));  // between the scan points 300 and 325
  EXPECT_EQ(search.stretches(), (std::vector<Stretch>{{0, 1000, true}}));
}

// An edge at the end of the grid (the clamp) or at its start: nothing is
// bisected past the ends, and a verdict that changes only at the last point
// is pinned there.
TEST(EdgeSearch, EdgesAtTheEndsOfTheGrid) {
  struct Case {
    const char* what;
    std::function<bool(long)> passes;
    std::vector<Stretch> stretches;
  } cases[] = {
      {"passes up to and with the clamp", [](long) { return true; }, {{0, 1000, true}}},
      {"fails only at the clamp", [](long i) { return i < 1000; }, {{0, 999, true}, {1000, 1000, false}}},
      {"fails from the start up", [](long i) { return i > 37; }, {{0, 37, false}, {38, 1000, true}}},
      {"fails everywhere", [](long) { return false; }, {{0, 1000, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EdgeSearch search(1000, 30, 1);  // 1000 is no multiple of 30: the end is a scan point of its own
    run(search, c.passes);
    EXPECT_EQ(search.stretches(), c.stretches);
  }
}

// A limit (how far a verdict holds from the start of the grid) refines only
// the first change; later ones stay as the scan left them.
TEST(EdgeSearch, AFirstChangeSearchRefinesOnlyTheEndOfTheFirstStretch) {
  const auto passes = [](long i) { return i <= 100 || (i > 150 && i < 600); };
  EdgeSearch limit(1000, 40, 1, EdgeSearch::Refine::first_change);
  run(limit, passes);
  const auto s = limit.stretches();
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(s[0], (Stretch{0, 100, true}));
  EXPECT_EQ(s[1].first, 101);
  EXPECT_GT(s[2].first - s[1].last, 1);  // the second change is not bisected

  EdgeSearch below(1000, 40, 1, EdgeSearch::Refine::first_change);
  const unsigned judged = run(below, [](long i) { return i > 500; });
  EXPECT_EQ(judged, 26u);  // the scan alone: the verdict fails from the start
}

TEST(ReachSearch, FollowsAVerdictFromItsStartToWhereItIsLost) {
  struct Case {
    const char* what;
    long start, end, resolution;
    std::function<bool(long)> passes;
    long reach;
    std::optional<long> failure;
  } cases[] = {
      {"up, lost at 138", 10, 1000, 1, [](long i) { return i <= 137; }, 137, 138},
      {"down, lost at 320", 500, 0, 1, [](long i) { return i >= 321; }, 321, 320},
      {"held to the end", 10, 60, 1, [](long) { return true; }, 60, std::nullopt},
      {"lost at the first step", 10, 1000, 1, [](long i) { return i <= 10; }, 10, 11},
      {"start at the end", 60, 60, 1, [](long) { return false; }, 60, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReachSearch search(c.start, c.end, 1, c.resolution);
    const unsigned judged = run(search, c.passes);
    EXPECT_EQ(search.reach(), c.reach);
    EXPECT_EQ(search.failure(), c.failure);
    // Doubling steps out, then a bisection: a handful of points, never a walk.
    EXPECT_LE(judged, 2 * static_cast<unsigned>(std::log2(std::abs(c.end - c.start) + 1) + 1));
  }
  // A coarser resolution pins the loss between points at most that far apart.
  ReachSearch coarse(10, 1000, 2, 4);
  run(coarse, [](long i) { return i <= 137; });
  ASSERT_TRUE(coarse.failure());
  EXPECT_LE(*coarse.failure() - coarse.reach(), 4);
  EXPECT_TRUE(coarse.reach() <= 137 && *coarse.failure() > 137);
}

}  // namespace
