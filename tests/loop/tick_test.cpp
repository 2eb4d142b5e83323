// Single sample ticks: what one run of the handler does to the loop state,
// the outputs and the bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "first_ticks.h"  // tests/support
#include "hostboard/firmware.h"
#include "sim/loop_sim.h"
#include "outputs/tick_csv.h"

namespace {

using hostboard::BusAccess;

constexpr std::uint32_t kGpioeIdr = 0x40021010, kGpioeOdr = 0x40021014, kGpioeBsrr = 0x40021018;
constexpr std::uint32_t kTim5Sr = 0x40000C10, kDacDhr12r1 = 0x40007408, kDacDhr12r2 = 0x40007414;

struct Outcome {
  int in_pat, dk, k, ptr_table, pe10;
  std::uint32_t dac1, dac2;
};

void expect_outcome(const trace::TickRecord& r, const Outcome& want, const std::string& where) {
  EXPECT_EQ(r.in_pat, want.in_pat) << where;
  EXPECT_EQ(r.dk, want.dk) << where;
  EXPECT_EQ(r.k, want.k) << where;
  EXPECT_EQ(r.ptr_table, want.ptr_table) << where;
  EXPECT_EQ(r.pe10, want.pe10) << where;
  EXPECT_EQ(r.dac1, want.dac1) << where;
  EXPECT_EQ(r.dac2, want.dac2) << where;
}

TEST(Tick, FirstTickWithTheReferenceLow) {
  sim::LoopSim loop;
  expect_outcome(loop.tick(false), {0, 0, 655, 4751, 0, 2859, 163}, "tick 1");
}

TEST(Tick, ReferenceHighForThreeTicksThenLow) {
  sim::LoopSim loop;
  for (std::size_t t = 0; t < tonelock_test::kFirstTicks; ++t) {
    std::string row;
    outputs::append_csv_row(row, loop.tick(tonelock_test::kFirstTicksRef[t]));
    EXPECT_EQ(row, std::string(tonelock_test::kFirstTicksRows[t]) + "\n");
  }
}

struct SetState {
  const char* name;
  std::int32_t k, dk;
  std::uint8_t in_pat;
  std::int32_t ptr_table;
  bool ref;
  Outcome after;
};

// The frequency-word output holds full scale (4095) where the raw K >> 2 would
// exceed the converter's 12 bits.
const SetState kSetStates[] = {
    {"LowerClampWithMinusOneHeld", 128, -1, 1, 32768, false, {5, -1, 128, 32640, 1, 2070, 32}},
    {"UpperClampWithPlusOneHeld", 32768, 1, 2, 0, true, {10, 1, 32768, 33024, 0, 2003, 4095}},
    {"PhaseStepsBackPastZero", 128, 0, 3, 50, true, {14, -1, 128, 65458, 0, 2034, 32}},
    {"PhaseWrapsForward", 1000, 0, 3, 65000, true, {15, 0, 1000, 464, 1, 2130, 250}},
    {"BothChangedMinusOneKept", 700, -1, 1, 100, true, {6, -1, 699, 543, 0, 2141, 174}},
    {"BothChangedPlusOneKept", 700, 1, 2, 40000, false, {9, 1, 701, 40957, 1, 742, 175}},
};

void PrintTo(const SetState& s, std::ostream* os) { *os << s.name; }

class TickFromSetState : public ::testing::TestWithParam<SetState> {};

TEST_P(TickFromSetState, GivesTheListedResult) {
  const SetState& s = GetParam();
  sim::LoopSim loop;
  K = s.k;
  dK = s.dk;
  InPat = s.in_pat;
  ptrTable = s.ptr_table;
  expect_outcome(loop.tick(s.ref), s.after, s.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, TickFromSetState, ::testing::ValuesIn(kSetStates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tick, FrequencyWordOutputSaturatesAtFullScale) {
  struct Case {
    std::int32_t k;
    std::uint32_t dac2;
  };
  // K is set so that, with the reference and NCO both low, the tick keeps it.
  for (const Case c : {Case{16379, 4094}, Case{16380, 4095}, Case{16383, 4095}, Case{16384, 4095},
                       Case{24000, 4095}, Case{32768, 4095}, Case{128, 32}}) {
    sim::LoopSim loop;
    K = c.k;
    ptrTable = 0;
    const auto r = loop.tick(false);
    ASSERT_EQ(r.k, c.k);
    EXPECT_EQ(r.dac2, c.dac2) << "K " << c.k;
  }
}

TEST(Tick, TouchesTheRegistersInOrderAndOnlyThose) {
  sim::LoopSim loop;
  loop.board().record(true);
  loop.tick(true);
  std::vector<std::pair<BusAccess::Kind, std::uint32_t>> seen;
  for (const BusAccess& a : loop.board().accesses()) seen.emplace_back(a.kind, a.address);
  using K = BusAccess::Kind;
  EXPECT_THAT(seen, ::testing::ElementsAre(std::pair{K::write, kGpioeBsrr}, std::pair{K::write, kTim5Sr},
                                           std::pair{K::read, kGpioeIdr}, std::pair{K::read, kGpioeOdr},
                                           std::pair{K::write, kGpioeOdr}, std::pair{K::write, kDacDhr12r1},
                                           std::pair{K::write, kDacDhr12r2}, std::pair{K::write, kGpioeBsrr}));
  const auto& a = loop.board().accesses();
  EXPECT_EQ(a.front().value, 0x0100u);      // PE8 set
  EXPECT_EQ(a[1].value, ~1u);               // only UIF written 0
  EXPECT_EQ(a.back().value, 0x01000000u);   // PE8 reset
}

TEST(Tick, ProbeIsHighWhileTheTickRuns) {
  sim::LoopSim loop;
  std::vector<bool> probe_during;
  loop.board().on_access([&](const BusAccess&) { probe_during.push_back(loop.board().chip().gpioe.level(8)); });
  loop.tick(false);
  loop.board().on_access(nullptr);
  ASSERT_EQ(probe_during.size(), 8u);
  EXPECT_THAT(std::vector<bool>(probe_during.begin(), probe_during.end() - 1), ::testing::Each(true));
  EXPECT_FALSE(loop.board().chip().gpioe.level(8));
}

TEST(Tick, LeavesOtherPortPinsAndTimerFlagsAlone) {
  sim::LoopSim loop;
  auto& chip = loop.board().chip();
  chip.bus().write(0x40021000, 0x55555555u & ~(3u << 30), 4);  // every pin but PE15 an output
  chip.bus().write(kGpioeOdr, 0x7AFFu & ~0x0500u, 4);           // other outputs high, PE8/PE10 low
  chip.tim5.set_status(0x1Fu);                                  // UIF and four capture flags
  ptrTable = 0x8000;                                            // NCO bit high: PE10 rises
  loop.tick(false);
  EXPECT_EQ(chip.gpioe.odr(), (0x7AFFu & ~0x0500u) | 0x0400u);
  EXPECT_EQ(chip.tim5.sr(), 0x1Eu);
}

}  // namespace
