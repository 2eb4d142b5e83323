// The continuous-time reference sources the virtual board drives PE15 from:
// a square wave's edges through frequency steps, the step-list parser, edge
// jitter, and flips.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "cli/input_error.h"
#include "trace/reference.h"
#include "trace/signal_source.h"

namespace {

using trace::Seconds;

std::vector<trace::Edge> edges(trace::SignalSource& s, unsigned n) {
  std::vector<trace::Edge> out;
  Seconds t = 0;
  for (unsigned i = 0; i < n; ++i) {
    const auto e = s.next_edge(t);
    if (!e) break;
    out.push_back(*e);
    t = e->at;
  }
  return out;
}

TEST(SteppedSquareWave, EdgesFollowFrequencyDutyAndSteps) {
  struct Case {
    const char* name;
    std::vector<trace::SteppedSquareWave::Step> steps;
    long double duty;
    bool initial;
    std::vector<trace::Edge> expected;
  } cases[] = {
      {"1 kHz", {{0, 1000}}, 0.5L, true, {{0.0005L, false}, {0.001L, true}, {0.0015L, false}, {0.002L, true}}},
      {"duty 0.25", {{0, 1000}}, 0.25L, true, {{0.00025L, false}, {0.001L, true}, {0.00125L, false}}},
      // The phase runs on: at 2.5 ms the 1 kHz wave is half-way, so 2 kHz rises 0.25 ms later.
      {"step up", {{0, 1000}, {0.0025L, 2000}}, 0.5L, true,
       {{0.0005L, false}, {0.001L, true}, {0.0015L, false}, {0.002L, true}, {0.0025L, false}, {0.00275L, true},
        {0.003L, false}}},
      {"low until the first step", {{0.001L, 500}}, 0.5L, false, {{0.001L, true}, {0.002L, false}, {0.003L, true}}},
      {"stopped by a zero frequency", {{0, 1000}, {0.0012L, 0}}, 0.5L, true,
       {{0.0005L, false}, {0.001L, true}, {0.0012L, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace::SteppedSquareWave wave(c.steps, c.duty);
    EXPECT_EQ(wave.initial_level(), c.initial);
    const auto got = edges(wave, static_cast<unsigned>(c.expected.size()) + 1);
    ASSERT_GE(got.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_NEAR(static_cast<double>(got[i].at), static_cast<double>(c.expected[i].at), 1e-12) << "edge " << i;
      EXPECT_EQ(got[i].level, c.expected[i].level) << "edge " << i;
    }
  }
}

TEST(SteppedSquareWave, ParsesStepListsAndRejectsBadOnes) {
  const auto steps = trace::parse_steps("0:1000,0.5:1200.5");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1].at, 0.5L);
  EXPECT_EQ(steps[1].hertz, 1200.5L);
  for (const char* bad : {"", "1000", "0:abc", "0.5:100,0.2:200", "0:1000,0:2000", "0:1e3", "0:-5", "0:1000,",
                          "0:100000000"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(trace::parse_steps(bad), cli::InputError);
  }
}

TEST(JitteredSource, MovesEdgesWithinThreeSigmaAndKeepsTheirOrder) {
  const Seconds sigma = 20e-6L;
  trace::JitteredSource jittered(std::make_unique<trace::SteppedSquareWave>(
                                      std::vector<trace::SteppedSquareWave::Step>{{0, 1000}}, 0.5L),
                                  sigma, 7);
  trace::SteppedSquareWave ideal({{0, 1000}}, 0.5L);
  const auto got = edges(jittered, 2000);
  const auto want = edges(ideal, 2000);
  ASSERT_EQ(got.size(), want.size());
  bool moved = false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_LE(std::fabs(static_cast<double>(got[i].at - want[i].at)), static_cast<double>(3 * sigma) + 1e-12);
    EXPECT_EQ(got[i].level, want[i].level);
    if (i > 0) {
      EXPECT_GE(got[i].at, got[i - 1].at);
    }
    moved = moved || got[i].at != want[i].at;
  }
  EXPECT_TRUE(moved);
}

// Every slot flipped (probability 1) is the wave inverted: a line that
// never changes stays so, inverted, instead of the search for its next edge
// running through slots for ever (found by the reference fields fuzzer:
// "--duty 1 --flip 1" hung the board).
TEST(FlippedSource, EverySlotFlippedIsTheWaveInverted) {
  struct Case {
    double duty;
    bool level;            // the flipped line's, from time 0
    std::size_t edges;     // in the first 3 ms
  } cases[] = {{1.0, false, 0}, {0.0, true, 0}, {0.5, false, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duty);
    trace::SteppedSquareWave wave({{0, 1000}}, c.duty);
    trace::FlippedSource flipped(std::make_unique<trace::SteppedSquareWave>(wave), 1.0, 3);
    EXPECT_EQ(flipped.initial_level(), c.level);
    std::vector<trace::Edge> got;
    for (const trace::Edge& e : edges(flipped, 100))
      if (e.at < 3e-3L) got.push_back(e);
    const auto want = edges(wave, 100);
    ASSERT_EQ(got.size(), c.edges);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].at, want[i].at);
      EXPECT_EQ(got[i].level, !want[i].level);
    }
  }
}

}  // namespace
