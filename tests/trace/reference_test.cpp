// The reference sources: the tick grid's exact wave against the old integer
// square wave and against the continuous-time wave, continuous phase across
// steps and ramps, jitter's edge order, and reproducible flips.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cli/input_error.h"
#include "control/reference_fields.h"
#include "trace/reference.h"
#include "trace/reference_signal.h"
#include "trace/signal_source.h"
#include "trace/tick_wave.h"

namespace {

using trace::Decimal;
using trace::Seconds;

Decimal dec(const char* text) { return *trace::parse_decimal(text); }

trace::ReferenceSignal signal_of(const char* steps, const char* duty = "0.5", const char* jitter = "", const char* flip = "",
                             std::uint64_t seed = 1) {
  control::ReferenceFields f;
  f.steps = steps;
  f.duty = duty;
  if (*jitter != '\0') f.jitter = jitter;
  if (*flip != '\0') f.flip = flip;
  f.seed = std::to_string(seed);
  return *control::check_reference(f, control::command_line_name).wave;
}

std::vector<bool> ticks(const std::function<bool()>& source, std::size_t n) {
  std::vector<bool> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = source();
  return out;
}

// The plain square wave must keep the levels the integer SquareWave gave.
TEST(TickWave, PlainWaveGivesTheOldIntegerLevels) {
  struct Case {
    const char *hz, *duty;
  } cases[] = {{"1000", "0.5"},   {"2500.5", "0.3"},        {"33333.333", "0.5"}, {"49940.5", "0.5"},
               {"99881.08", "0.5"}, {"1234.567891", "0.77"}, {"0.001", "0.5"},    {"10000", "0.05"},
               {"84000000", "0.5"}, {"7777.000000001", "0.123456789"},            {"1000", "0"}, {"1000", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hz) + " Hz, duty " + c.duty);
    trace::SquareWave old_wave(dec(c.hz), dec(c.duty));
    trace::TickWave wave({{dec("0"), dec(c.hz), false}}, dec(c.duty));
    for (int t = 1; t <= 300'000; ++t) ASSERT_EQ(wave.next(), old_wave.next()) << "tick " << t;
  }
}

// The two evaluators of one profile, exact on the tick grid and in long
// double on continuous time, agree at every tick (the frequencies keep the
// ticks off the edges).
TEST(TickWave, AgreesWithTheContinuousWaveAtEveryTick) {
  for (const char* steps : {"0:1000.3,0.0123457:2500.7,0.3:777.77", "0.01:3100.1,0.2:0,0.25:4100.3",
                            "0:1000.1,0.1:1000.1,0.6:~20000.3,0.8:~900.7", "0:20000.9,0.05:45000.3"}) {
    SCOPED_TRACE(steps);
    const auto signal = signal_of(steps, "0.37");
    const auto exact = ticks(trace::make_tick_source(signal), 100'000);
    trace::SampledSource sampled(trace::make_signal_source(signal));
    for (std::size_t t = 0; t < exact.size(); ++t) ASSERT_EQ(sampled.next(), exact[t]) << "tick " << t + 1;
  }
}

// Cycles at tick n (time (n - 1) tick periods), by hand: a step keeps the
// phase it reached, a ramp adds the mean of its frequencies times its length.
TEST(TickWave, PhaseRunsOnAcrossStepsAndRamps) {
  struct Case {
    const char* steps;
    std::uint64_t tick;
    long double cycles;
  } cases[] = {
      // 1 kHz for 1.5 ms (1.5 cycles), then 3 kHz.
      {"0:1000,0.0015:3000", 1001, 1.5L + 3000 * (1000 * trace::kTickSeconds - 0.0015L)},
      // 1 kHz to 2 kHz over 1 s: at t the phase is 1000 t + 500 t^2.
      {"0:1000,1:~2000", 50'001, 1000 * (50'000 * trace::kTickSeconds) + 500 * std::pow(50'000 * trace::kTickSeconds, 2)},
      // Held low until 0.1 s, then 500 Hz from phase 0.
      {"0.1:500", 20'001, 500 * (20'000 * trace::kTickSeconds - 0.1L)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    const auto signal = signal_of(c.steps);
    trace::TickWave wave(signal.profile, signal.duty);
    for (std::uint64_t t = 1; t < c.tick; ++t) wave.next();
    EXPECT_NEAR(static_cast<double>(wave.cycles_exact()), static_cast<double>(c.cycles), 1e-9);
  }
}

// Far from time 0 a time's rounding is larger than the phase's slack: the
// edge found at a crossing was found again from there, the same time over
// and over (found by the profile fuzzer, 10 Hz from 5.05e9 s).
TEST(SteppedSquareWave, EdgesStayStrictlyOrderedFarFromTimeZero) {
  for (const Seconds start : {5.05e9L, 1e11L, 999'999'999'999.0L}) {
    SCOPED_TRACE(static_cast<double>(start));
    trace::SteppedSquareWave wave({{start, 10}, {start + 1000, 84e6L}}, 0.5L);
    Seconds at = 0;
    bool level = wave.initial_level();
    for (int i = 0; i < 1000; ++i) {
      const auto e = wave.next_edge(at);
      ASSERT_TRUE(e);
      ASSERT_GT(e->at, at) << "edge " << i;
      ASSERT_NE(e->level, level) << "edge " << i;
      at = e->at;
      level = e->level;
    }
  }
}

TEST(JitteredSource, CrossingEdgesCollapseAndNeverReorder) {
  // Sigma far above the half period: many edges would cross.
  trace::JitteredSource jittered(std::make_unique<trace::SteppedSquareWave>(
                                     std::vector<trace::SteppedSquareWave::Step>{{0, 1000}}, 0.5L),
                                 400e-6L, 3);
  Seconds last = 0;
  bool level = jittered.initial_level();
  int collapsed = 0;
  for (int i = 0; i < 20'000; ++i) {
    const auto e = jittered.next_edge(last);
    ASSERT_TRUE(e);
    ASSERT_GE(e->at, last) << "edge " << i;
    ASSERT_NE(e->level, level) << "edge " << i;  // levels still alternate
    collapsed += e->at == last;
    last = e->at;
    level = e->level;
  }
  EXPECT_GT(collapsed, 100);
}

TEST(Reference, SameSeedSameLevelsOtherSeedOthers) {
  for (const auto& make : {+[](std::uint64_t seed) { return signal_of("0:1000", "0.5", "0.00002", "", seed); },
                           +[](std::uint64_t seed) { return signal_of("0:1000", "0.5", "", "0.01", seed); },
                           +[](std::uint64_t seed) { return signal_of("0:1000", "0.5", "0.00002", "0.01", seed); }}) {
    const auto a = ticks(trace::make_tick_source(make(7)), 200'000);
    EXPECT_EQ(a, ticks(trace::make_tick_source(make(7)), 200'000));
    EXPECT_NE(a, ticks(trace::make_tick_source(make(8)), 200'000));
    EXPECT_NE(a, ticks(trace::make_tick_source(signal_of("0:1000")), 200'000));  // the noise is there
  }
}

TEST(Reference, FlipsInvertTheirShareOfTicksAndMatchTheBoardsSlots) {
  const auto clean = ticks(trace::make_tick_source(signal_of("0:1234.5")), 400'000);
  const auto flipped = ticks(trace::make_tick_source(signal_of("0:1234.5", "0.5", "", "0.05", 9)), 400'000);
  std::size_t inverted = 0;
  for (std::size_t t = 0; t < clean.size(); ++t) inverted += clean[t] != flipped[t];
  EXPECT_NEAR(static_cast<double>(inverted) / clean.size(), 0.05, 0.002);
  // The board's flips cover one tick period each: sampled at the tick times
  // they give the sim's flipped ticks exactly.
  trace::SampledSource board(trace::make_signal_source(signal_of("0:1234.5", "0.5", "", "0.05", 9)));
  for (std::size_t t = 0; t < flipped.size(); ++t) ASSERT_EQ(board.next(), flipped[t]) << "tick " << t + 1;
  // Every tick inverted: the wave upside down.
  const auto all = ticks(trace::make_tick_source(signal_of("0:1234.5", "0.5", "", "1")), 1000);
  for (std::size_t t = 0; t < all.size(); ++t) ASSERT_NE(all[t], clean[t]);
}

TEST(Profile, ParsesStepsAndRampsAndRejectsBadOnes) {
  const auto points = trace::parse_profile("0:1000,0.5:~1200.5,2:0");
  ASSERT_EQ(points.size(), 3u);
  EXPECT_FALSE(points[0].ramp);
  EXPECT_TRUE(points[1].ramp);
  EXPECT_EQ(points[1].hertz.value(), 1200.5);
  EXPECT_EQ(points[2].at.value(), 2.0);
  for (const char* bad : {"", "1000", "0:abc", "0.5:100,0.2:200", "0:1000,0:2000", "0:1e3", "0:-5", "0:1000,",
                          "0:100000000", "0:~1000", "0:1000,1:~", "0:1000,1:~~5"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(trace::parse_profile(bad), cli::InputError);
  }
}

// Exact fractions from plain decimals. Twelve digits before the point and
// nine after once overflowed the numerator: "18446744073.709551617" became
// 1e-9 Hz.
TEST(Decimal, ParsesExactlyOrNotAtAll) {
  struct Good {
    const char* text;
    std::uint64_t numerator, denominator;
  } good[] = {
      {"0", 0, 1},           {"1000", 1000, 1},         {"0.25", 25, 100}, {"99881.5", 998815, 10}, {".5", 5, 10},
      {"7.", 7, 1},          {"000012", 12, 1},         {"0.000000001", 1, 1'000'000'000},
      {"999999999999", 999'999'999'999, 1},           {"9999999999.999999999", 9'999'999'999'999'999'999u, 1'000'000'000},
      {"18446744073.709551615", 18'446'744'073'709'551'615u, 1'000'000'000},  // the last that fits
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.text);
    const auto d = trace::parse_decimal(g.text);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->numerator, g.numerator);
    EXPECT_EQ(d->denominator, g.denominator);
  }
  for (const char* bad : {"", ".", "-1", "+1", "1e3", "1.2.3", " 1", "1 ", "0x10", "nan", "inf", "1,5",
                          "1000000000000", "0.0000000001", "18446744073.709551616", "18446744073.709551617",
                          "999999999999.999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(trace::parse_decimal(bad).has_value());
  }
}

}  // namespace
