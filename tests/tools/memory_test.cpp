// Input without end and runs without end take the same memory as short ones:
// the reference levels are read as the ticks need them, bench makes its
// levels a block at a time, and the lock after each change of the
// reference is judged over a window that is kept, not over every tick.
// (Before, an endless stream grew the tools without limit, bench --ticks N
// allocated N bytes up front, and a minute with a reference took 129 MB
// against 37 MB for 10 s.)
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run_tool.h"  // tests/support

namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  std::string command;  // {vboard}, {sim}, {elf} stand for the programs and the image
  const char* expect;   // in standard output
};

// 800 MB of levels, 400 million ticks: whatever reads it all holds hundreds of megabytes.
constexpr const char* kStream = "yes 0 | head -c 800000000 | ";
constexpr long kBoundKib = 64 * 1024;

class BoundedMemory : public ::testing::TestWithParam<Case> {};

TEST_P(BoundedMemory, StaysSmall) {
  const Case& c = GetParam();
  if (c.command.find("{elf}") != std::string::npos && !fs::exists(TONELOCK_FIRMWARE_ELF))
    GTEST_SKIP() << "no firmware image at " << TONELOCK_FIRMWARE_ELF;
  tonelock_test::ScratchDir dir(std::string("memory-") + c.name);
  const std::string command = fmt::format(fmt::runtime(c.command), fmt::arg("vboard", TONELOCK_VBOARD),
                                          fmt::arg("sim", TONELOCK_SIM), fmt::arg("elf", TONELOCK_FIRMWARE_ELF));
  long peak_kib = 0;
  const auto r = tonelock_test::run_measuring_memory(dir, "sh -c '" + command + "'", peak_kib);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out.substr(0, 2000);
  ASSERT_GT(peak_kib, 0);
  EXPECT_LT(peak_kib, kBoundKib);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BoundedMemory,
    ::testing::Values(
        Case{"sim_trace_from_a_stream", std::string(kStream) + "{sim} trace --ref-bits /dev/stdin --ticks 1000",
             "\n1000,0,"},
        Case{"vboard_from_a_stream",
             std::string(kStream) + "{vboard} {elf} --ref-bits /dev/stdin --ticks 100 --no-progress",
             "sample ticks:      100 "},
        Case{"sim_bench_long", "{sim} bench --ticks 100000000", "ticks: 100000000\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A soak: a minute of board time with a reference and the streamed outputs
// takes the memory of 10 s, within 10 %.
TEST(BoundedMemory, AMinuteWithAReferenceTakesTheMemoryOfTenSeconds) {
  if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "no firmware image at " << TONELOCK_FIRMWARE_ELF;
  tonelock_test::ScratchDir dir("memory-soak");
  long peak_kib[2] = {0, 0};
  const char* seconds[2] = {"10", "60"};
  for (int i = 0; i < 2; ++i) {
    const auto r = tonelock_test::run_measuring_memory(
        dir,
        fmt::format("{} {} --ref-hz 1000 --seconds {} --csv /dev/null --vcd /dev/null --no-progress", TONELOCK_VBOARD,
                    TONELOCK_FIRMWARE_ELF, seconds[i]),
        peak_kib[i]);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("locked after"), std::string::npos) << r.out;
    ASSERT_GT(peak_kib[i], 0);
  }
  EXPECT_LE(peak_kib[1], peak_kib[0] + peak_kib[0] / 10) << "10 s: " << peak_kib[0] << " KiB, 60 s: " << peak_kib[1] << " KiB";
}

}  // namespace
