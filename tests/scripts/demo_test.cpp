// scripts/demo as a user runs it from a folder of their own: the outputs
// named with relative paths land there, not in the clone, and options of the
// user's take the place of the demo's own reference and length.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "run_tool.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(TONELOCK_FIRMWARE_ELF) || !fs::exists(TONELOCK_HOST_VBOARD))
      GTEST_SKIP() << "the demo runs the firmware image on the host preset's virtual board; build both first";
    fs::create_directories(dir / "work" / "sub");
  }
  tonelock_test::Result demo(const std::string& options) {
    return tonelock_test::run(dir, fmt::format("cd {} && TONELOCK_DEMO_BUILD=0 {}/scripts/demo --no-progress {}",
                                               (dir / "work").string(), TONELOCK_SOURCE_DIR, options));
  }
  tonelock_test::ScratchDir dir{"demo"};
};

TEST_F(Demo, RelativeOutputPathsAreTakenFromWhereItWasStarted) {
  struct Case {
    std::string options;
    std::vector<std::string> written;  // relative to the folder it ran in
  } cases[] = {
      {"--csv run.csv", {"run.csv"}},
      {"--csv sub/run.csv --lcd-png ./lcd.png", {"sub/run.csv", "lcd.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const auto r = demo("--ticks 5 " + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& name : c.written) {
      EXPECT_TRUE(fs::exists(dir / "work" / name)) << name;
      EXPECT_FALSE(fs::exists(fs::path(TONELOCK_SOURCE_DIR) / name)) << name << " landed in the clone";
    }
  }
}

// A reference or a length of the user's replaces the demo's (they were once
// refused: "--ref-hz excludes --ref-steps", "--seconds: At Most 1 required").
TEST_F(Demo, OptionsOfTheUsersReplaceItsOwn) {
  struct Case {
    std::string options;
    std::vector<std::string> shown, not_shown;  // in the summary
    std::string display = "";                   // what the display shows, as a pattern
  } cases[] = {
      {"--seconds 3", {"simulated time:    3.000000 s", "1.000000 s, to 4000.0 Hz: locked"}, {}, "400[2-5] Hz"},
      {"--seconds=0.7", {"simulated time:    0.700000 s", "at 1000.0 Hz"}, {}},
      {"--ticks 5", {"sample ticks:      5 "}, {"simulated time:    2.000000 s"}},
      // The display reads 0.12 % high.
      {"--ref-hz 2500", {"simulated time:    2.000000 s", "at 2500.0 Hz: locked"}, {"4000"}, "250[2-5] Hz"},
      {"--ref-steps=0:2000 --seconds 0.8", {"simulated time:    0.800000 s", "at 2000.0 Hz"}, {"4000"}},
      {"--ref-level 1 --seconds 0.7", {"(K = 128)"}, {"lock after"}},
      // A shaping option shapes the demo's own step.
      {"--duty 0.4 --seconds 1.1", {"1.000000 s, to 4000.0 Hz: "}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const auto r = demo(c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& s : c.shown) EXPECT_THAT(r.out, HasSubstr(s));
    for (const std::string& s : c.not_shown) EXPECT_THAT(r.out, Not(HasSubstr(s)));
    if (!c.display.empty()) {
      EXPECT_THAT(r.out, ::testing::ContainsRegex("\ndisplay shows: +" + c.display + "\n"));
    }
  }
}

// With the live page the demo's 2 s give way: the run goes on until the page or a signal ends it.
TEST_F(Demo, ServedItRunsUntilItIsStopped) {
  const auto r = tonelock_test::run(
      dir, fmt::format("cd {} && TONELOCK_DEMO_BUILD=0 timeout --preserve-status -s INT 3 {}/scripts/demo --no-progress --serve 0 --speed max",
                       (dir / "work").string(), TONELOCK_SOURCE_DIR));
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("serving http://127.0.0.1:"));
  const auto at = r.out.find("simulated time:");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_GT(std::stod(r.out.substr(at + 15)), 2.0) << "the demo's own length ended it";
}

TEST_F(Demo, HelpSaysWhatItAddsThenShowsTheBoardsHelp) {
  const auto r = demo("--help");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("--ref-steps 0:1000,1:4000 --seconds 2"));
  EXPECT_THAT(r.out, HasSubstr("a reference (--ref-hz, --ref-steps, --ref-bits, --ref-level) replaces"));
  EXPECT_THAT(r.out, HasSubstr("Usage: tonelock-vboard"));
  EXPECT_LT(r.out.find("scripts/demo"), r.out.find("Usage: tonelock-vboard"));
}

}  // namespace
