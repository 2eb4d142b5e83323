// tonelock-sim characterise --quick as a user runs it: the four files, the
// summary's keys, and figures that must come out of any run.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

TEST(Characterise, QuickRunWritesTheDatasheet) {
  tonelock_test::ScratchDir dir("characterise");
  const auto r = tonelock_test::run(dir, fmt::format("{} characterise --quick --jobs 4 --out {}", TONELOCK_SIM,
                                                     (dir / "sheet").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no progress line off a terminal
  for (const char* name : {"datasheet.md", "datasheet.png", "points.csv", "summary.json"})
    EXPECT_TRUE(std::filesystem::exists(dir / "sheet" / name)) << name;
  const auto j = nlohmann::json::parse(tonelock_test::slurp(dir / "sheet" / "summary.json"));
  for (const char* key : {"lock_range_hz", "hold_range_hz", "display_error_ppm", "lock_time_ticks", "duty_window",
                          "jitter_limit_us", "flip_limit"})
    EXPECT_TRUE(j.contains(key)) << key;
  for (const char* step : {"1000->2000", "1000->5000", "5000->1000", "1000->20000", "20000->1000"})
    EXPECT_GT(j["lock_time_ticks"][step].get<double>(), 0) << step;
  for (const char* hz : {"1000", "10000"}) EXPECT_EQ(j["duty_window"][hz].size(), 2u) << hz;
  for (const char* hz : {"1000", "10000", "40000"}) {
    EXPECT_TRUE(j["jitter_limit_us"].contains(hz)) << hz;
    EXPECT_TRUE(j["flip_limit"].contains(hz)) << hz;
  }
  // What follows from the firmware as built, whatever the grid: nothing locks
  // below the clamp, 1 kHz locks, the display reads the nominal 100 kHz scale.
  const double low = j["lock_range_hz"][0], high = j["lock_range_hz"][1];
  EXPECT_GT(low, 128 * (84e6 / 841) / 65536);
  EXPECT_LT(low, 1000);
  EXPECT_GT(high, 1000);
  EXPECT_NEAR(j["display_error_ppm"].get<double>(), (100000 / (84e6 / 841) - 1) * 1e6, 5);
  EXPECT_EQ(j["no_signal"]["low"]["display_hz"], 195);
}

}  // namespace
