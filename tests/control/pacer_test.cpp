// Pacing's arithmetic on a clock of the test's own: when a slice may go on,
// behind, re-anchored after a fall far behind, and at a new speed.
#include <gtest/gtest.h>

#include <chrono>

#include "control/pacer.h"

namespace {

using control::Pacer;
using namespace std::chrono_literals;

const Pacer::Clock::time_point kT0{std::chrono::seconds(1000)};

TEST(Pacer, SimulatedTimeFollowsWallTimeTimesTheFactor) {
  Pacer p(2.0);  // 2 simulated seconds a wall second
  EXPECT_EQ(p.due(0.0, kT0), std::nullopt);  // anchors here
  EXPECT_EQ(p.due(1.0, kT0), kT0 + 500ms);
  EXPECT_EQ(p.due(1.0, kT0 + 200ms), kT0 + 500ms);
  // Late by less than the slack: go on at once, the anchor stays.
  EXPECT_EQ(p.due(1.0, kT0 + 550ms), std::nullopt);
  EXPECT_EQ(p.due(2.0, kT0 + 550ms), kT0 + 1000ms);
  EXPECT_EQ(p.behind(), 1u);
  EXPECT_EQ(p.slices(), 4u);
}

TEST(Pacer, FarBehindItStartsAfreshRatherThanRaceToCatchUp) {
  Pacer p(1.0);
  p.anchor(0.0, kT0);
  EXPECT_EQ(p.due(1.0, kT0 + 1500ms), std::nullopt);  // half a second behind
  EXPECT_EQ(p.due(1.25, kT0 + 1500ms), kT0 + 1750ms);
}

TEST(Pacer, ASpeedChangeAndAPauseAnchorAgain) {
  Pacer p(1.0);
  p.anchor(0.0, kT0);
  p.set_speed(10.0, 2.0, kT0 + 5s);  // after three seconds paused
  EXPECT_EQ(p.due(3.0, kT0 + 5s), kT0 + 5100ms);
  p.anchor(3.0, kT0 + 60s);
  EXPECT_EQ(p.due(4.0, kT0 + 60s), kT0 + 60100ms);
}

TEST(Pacer, FlatOutHasNothingToWaitFor) {
  Pacer p;
  EXPECT_EQ(p.due(1.0, kT0), std::nullopt);
  EXPECT_EQ(p.slices(), 0u);
  p.set_speed(1.0, 1.0, kT0);
  EXPECT_EQ(p.due(1.5, kT0), kT0 + 500ms);
  p.set_speed(std::nullopt, 1.5, kT0);
  EXPECT_EQ(p.due(100.0, kT0), std::nullopt);
}

}  // namespace
