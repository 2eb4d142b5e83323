// The waveform table as main's fill leaves it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "hostboard/firmware.h"
#include "sim/loop_sim.h"

namespace {

class FilledTable : public ::testing::Test {
 protected:
  sim::LoopSim loop;  // runs the fill
};

TEST_F(FilledTable, LeavesTheLoopInItsStartState) {
  EXPECT_EQ(ptrTable, 4096);
  EXPECT_EQ(K, 655);
  EXPECT_EQ(dK, 0);
  EXPECT_EQ(InPat, 0);
  EXPECT_EQ(PortE, 0);
  EXPECT_EQ(f_VCO, 0);
}

TEST_F(FilledTable, MatchesTheSelectedEntries) {
  struct Entry {
    int index, value;
  };
  constexpr Entry kEntries[] = {{0, 0},       {1, 2},       {2, 5},     {3, 8},       {100, 282},  {256, 707},
                                {512, 1308},  {768, 1709},  {1000, 1848}, {1024, 1850}, {2047, 2},   {2048, 0},
                                {2049, -2},   {2560, -1308}, {3072, -1850}, {4095, -2}};
  for (const Entry& e : kEntries) EXPECT_EQ(Table[e.index], e.value) << "entry " << e.index;
}

TEST_F(FilledTable, PeaksAndZerosOccurOnlyWhereTheyShould) {
  for (int i = 0; i < 4096; ++i) {
    if (i != 1024) {
      EXPECT_LT(Table[i], 1850) << i;
    }
    if (i != 3072) {
      EXPECT_GT(Table[i], -1850) << i;
    }
    if (i != 0 && i != 2048) {
      EXPECT_NE(Table[i], 0) << i;
    }
    const bool next_to_peak = (i >= 1003 && i <= 1023) || (i >= 1025 && i <= 1045);
    const bool next_to_trough = (i >= 3051 && i <= 3071) || (i >= 3073 && i <= 3093);
    EXPECT_EQ(Table[i] == 1849, next_to_peak) << i;
    EXPECT_EQ(Table[i] == -1849, next_to_trough) << i;
  }
}

TEST_F(FilledTable, IsSymmetric) {
  for (int i = 0; i < 2048; ++i) EXPECT_EQ(Table[i + 2048], -Table[i]) << i;
  for (int i = 1; i < 1024; ++i) EXPECT_EQ(Table[1024 + i], Table[1024 - i]) << i;
  for (int i = 1; i < 2048; ++i) EXPECT_EQ(Table[4096 - i], -Table[i]) << i;
}

TEST_F(FilledTable, HasTheKnownSums) {
  std::int64_t sum = 0, abs_sum = 0, square_sum = 0;
  for (const std::int32_t v : Table) {
    sum += v;
    abs_sum += v < 0 ? -v : v;
    square_sum += static_cast<std::int64_t>(v) * v;
  }
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(abs_sum, 4'822'008);
  EXPECT_EQ(square_sum, 7'004'458'564);
}

TEST_F(FilledTable, IsTheSameWithTrueCircleConstant) {
  for (int i = 0; i < 4096; ++i) {
    const double phase = static_cast<double>(static_cast<float>(i)) / 2048.0 * std::numbers::pi;
    EXPECT_EQ(Table[i], static_cast<std::int32_t>(std::sin(phase) * 1850.0)) << i;
  }
}

TEST_F(FilledTable, FitsTheConverterAroundMidScale) {
  for (const std::int32_t v : Table) {
    EXPECT_GE(v + 2048, 198);
    EXPECT_LE(v + 2048, 3898);
  }
}

}  // namespace
