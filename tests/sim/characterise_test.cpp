// tonelock-sim characterise --quick as a user runs it: the four files, the
// summary's keys, and figures of the firmware as built that any run finds.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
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
  EXPECT_EQ(r.out.rfind("quick run: the full run's measurements at a coarser resolution: ", 0), 0u) << r.out;
  for (const char* name : {"datasheet.md", "datasheet.png", "points.csv", "summary.json"})
    EXPECT_TRUE(std::filesystem::exists(dir / "sheet" / name)) << name;
  const auto j = nlohmann::json::parse(tonelock_test::slurp(dir / "sheet" / "summary.json"));
  for (const char* key : {"lock_range_hz", "hold_range_hz", "lock_range_edges_hz", "unlocked_islands_hz",
                          "display_error_ppm", "lock_time_ticks", "duty_window", "jitter_limit_us", "flip_limit"})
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
  // Its top is the kick's limit, short of the island below half the tick
  // rate (about 49.59 to 49.86 kHz), which even the quick run's scan finds.
  EXPECT_LT(high, 49600);
  const auto& islands = j["unlocked_islands_hz"];
  EXPECT_TRUE(std::any_of(islands.begin(), islands.end(), [&](const auto& i) {
    return i[0].template get<double>() > high && i[1].template get<double>() < 49940;
  })) << islands;
  const auto& edge = j["lock_range_edges_hz"]["high"];
  EXPECT_LE(edge[1].get<double>() / edge[0].get<double>(), 1.001 + 1e-9);  // bisected to 0.1 %
  EXPECT_NEAR(j["display_error_ppm"].get<double>(), (100000 / (84e6 / 841) - 1) * 1e6, 5);
  EXPECT_EQ(j["no_signal"]["low"]["display_hz"], 195);
}

}  // namespace
