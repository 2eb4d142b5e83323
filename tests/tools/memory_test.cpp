// Input without end and runs without end take the same memory as short ones:
// the reference levels are read as the ticks need them, and bench makes its
// levels a block at a time. (Before, an endless stream grew the tools
// without limit and bench --ticks N allocated N bytes up front.)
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

}  // namespace
