// Long runs of the tick against simple references: clamping, exact lock, and
// the 1 kHz reference at the true tick rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/loop_sim.h"
#include "trace/reference.h"

namespace {

using Reference = std::function<bool(std::uint64_t tick)>;  // level at tick t, from 1

std::vector<trace::TickRecord> run(const Reference& ref, std::uint64_t ticks) {
  sim::LoopSim loop;
  std::vector<trace::TickRecord> rows;
  rows.reserve(ticks);
  for (std::uint64_t t = 1; t <= ticks; ++t) rows.push_back(loop.tick(ref(t)));
  return rows;
}

Reference constant(bool level) {
  return [level](std::uint64_t) { return level; };
}
// Square wave of `period` ticks, half high, starting high or low at tick 1.
Reference square(std::uint64_t period, bool starts_high) {
  return [=](std::uint64_t t) { return (((t - 1) % period) < period / 2) == starts_high; };
}

std::uint64_t first_tick_with_k(const std::vector<trace::TickRecord>& rows, std::int32_t k) {
  const auto it = std::find_if(rows.begin(), rows.end(), [k](const auto& r) { return r.k == k; });
  return it == rows.end() ? 0 : it->tick;
}

std::uint64_t last_tick_with_nonzero_dk(const std::vector<trace::TickRecord>& rows) {
  const auto it = std::find_if(rows.rbegin(), rows.rend(), [](const auto& r) { return r.dk != 0; });
  return it == rows.rend() ? 0 : it->tick;
}

void expect_invariants(const std::vector<trace::TickRecord>& rows) {
  for (const auto& r : rows) {
    ASSERT_LE(r.in_pat, 15) << r.tick;
    ASSERT_TRUE(r.dk >= -1 && r.dk <= 1) << r.tick;
    ASSERT_TRUE(r.k >= 128 && r.k <= 32768) << r.tick;
    ASSERT_TRUE(r.ptr_table >= 0 && r.ptr_table <= 65535) << r.tick;
    ASSERT_LE(r.dac2, 4095u) << r.tick;
  }
}

struct ClampCase {
  const char* name;
  Reference ref;
  std::uint64_t ticks;
  std::int32_t k;             // the clamp value reached
  std::uint64_t first_tick;   // when K first reaches it
  std::uint32_t dac2;         // the frequency-word output from then on (full scale where K >> 2 exceeds 12 bits)
  bool detector_quiet;        // dK is 0 on every tick after the first at the clamp
};

void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.name; }

class ClampRun : public ::testing::TestWithParam<ClampCase> {};

// Once at a clamp K stays there for the rest of the run.
TEST_P(ClampRun, ReachesTheClampOnTheListedTickAndStays) {
  const ClampCase& c = GetParam();
  const auto rows = run(c.ref, c.ticks);
  expect_invariants(rows);
  EXPECT_EQ(first_tick_with_k(rows, c.k), c.first_tick);
  for (std::uint64_t t = c.first_tick; t <= c.ticks; ++t) {
    const auto& r = rows[t - 1];
    ASSERT_EQ(r.k, c.k) << "tick " << t;
    ASSERT_EQ(r.dac2, c.dac2) << "tick " << t;
    if (c.detector_quiet && t > c.first_tick) {
      ASSERT_EQ(r.dk, 0) << "tick " << t;
    }
  }
}

const ClampCase kClampCases[] = {
    {"HeldLow", constant(false), 1000, 128, 707, 32, false},
    {"HeldHigh", constant(true), 1000, 128, 759, 32, false},
    // A reference toggled every tick is at the NCO's highest frequency: K climbs to the upper clamp.
    {"TogglingFromLow", square(2, false), 66000, 32768, 64288, 4095, true},
    {"TogglingFromHigh", square(2, true), 66000, 32768, 63445, 4095, true},
    // A period of 1024 ticks (about 98 Hz) is below the lowest frequency word.
    {"Period1024FromHigh", square(1024, true), 5000, 128, 800, 32, false},
    {"Period1024FromLow", square(1024, false), 5000, 128, 809, 32, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ClampRun, ::testing::ValuesIn(kClampCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Lock, SteadyReferenceSettlesIntoATwoTickAlternation) {
  struct Case {
    bool level;
    std::int32_t a, b;
  };
  for (const Case c : {Case{false, 32677, 32805}, Case{true, 65408, 0}}) {
    const auto rows = run(constant(c.level), 1100);
    for (std::uint64_t t = 1000; t <= 1100; ++t) {
      const auto& r = rows[t - 1];
      ASSERT_TRUE(r.ptr_table == c.a || r.ptr_table == c.b) << "tick " << t << " phase " << r.ptr_table;
      ASSERT_NE(r.ptr_table, rows[t - 2].ptr_table) << "tick " << t;
      ASSERT_NE(r.pe10, rows[t - 2].pe10) << "PE10 changes every tick, tick " << t;
    }
  }
}

TEST(Lock, PeriodOf128TicksLocksExactly) {
  struct Case {
    bool starts_high;
    std::uint64_t last_correction;
  };
  for (const Case c : {Case{true, 1345}, Case{false, 1217}}) {
    const auto rows = run(square(128, c.starts_high), 4000);
    expect_invariants(rows);
    ASSERT_EQ(last_tick_with_nonzero_dk(rows), c.last_correction) << "starting high " << c.starts_high;
    if (c.starts_high) {
      EXPECT_EQ(rows[c.last_correction - 1].dk, 1);
    }
    for (std::uint64_t t = c.last_correction; t <= rows.size(); ++t) {
      const auto& r = rows[t - 1];
      ASSERT_EQ(r.k, 512) << t;
      if (t > c.last_correction) {
        ASSERT_EQ(r.pe10, r.ref) << t;
      }
    }
  }
}

TEST(Lock, OneKilohertzAtTheTrueTickRate) {
  const Reference ref = [](std::uint64_t t) { return ((t - 1) * 841) % 84000 < 42000; };
  const auto rows = run(ref, 20000);
  expect_invariants(rows);
  const auto peak = std::max_element(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.k < b.k; });
  EXPECT_EQ(peak->k, 727);
  for (std::uint64_t t = 799; t <= rows.size(); ++t) {
    ASSERT_GE(rows[t - 1].k, 655) << t;
    ASSERT_LE(rows[t - 1].k, 657) << t;
  }
}

TEST(Lock, GeneratedSquareWaveMatchesTheIntegerDefinition) {
  trace::SquareWave wave(*trace::parse_decimal("1000"), *trace::parse_decimal("0.5"));
  for (std::uint64_t t = 1; t <= 200000; ++t)
    ASSERT_EQ(wave.next(), ((t - 1) * 841) % 84000 < 42000) << t;
}

}  // namespace
