// Pacing is a view, not a model: the same run paced and flat out writes the
// same trace, the same waveforms and the same summary but its speed line.
#pragma once

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "run_tool.h"  // tests/support

namespace vboard_test {

// Runs `args` on the firmware image at --speed `speed` and at --speed max.
inline void expect_pacing_changes_nothing(const tonelock_test::ScratchDir& dir, const std::string& args,
                                          const std::string& speed) {
  std::string out[2];
  for (const int paced : {1, 0}) {
    const std::filesystem::path folder = dir / (paced ? "paced" : "flat-out");
    std::filesystem::create_directories(folder);
    const auto r = tonelock_test::run(
        dir, fmt::format("{} {} --no-progress {} --speed {} --csv {} --vcd {}", TONELOCK_VBOARD, TONELOCK_FIRMWARE_ELF,
                         args, paced ? speed : "max", (folder / "ticks.csv").string(), (folder / "waves.vcd").string()));
    ASSERT_EQ(r.status, 0) << r.err;
    out[paced] = r.out;
  }
  EXPECT_THAT(out[1], ::testing::HasSubstr(fmt::format(", paced at {}x real time", speed)));
  EXPECT_THAT(out[0], ::testing::Not(::testing::HasSubstr("paced at")));
  const auto without_speed = [](const std::string& summary) { return std::regex_replace(summary, std::regex("speed: .*\n"), ""); };
  EXPECT_EQ(without_speed(out[1]), without_speed(out[0]));
  for (const char* file : {"ticks.csv", "waves.vcd"}) {
    const std::string paced = tonelock_test::slurp(dir / "paced" / file);
    EXPECT_GT(paced.size(), 100u) << file;
    EXPECT_TRUE(paced == tonelock_test::slurp(dir / "flat-out" / file)) << file << " differs";
  }
}

}  // namespace vboard_test
