// scripts/demo as a user runs it from a folder of their own: the outputs
// named with relative paths land there, not in the clone.
#include <gtest/gtest.h>

#include <filesystem>

#include "run_tool.h"

namespace {

namespace fs = std::filesystem;

TEST(Demo, RelativeOutputPathsAreTakenFromWhereItWasStarted) {
  if (!fs::exists(TONELOCK_FIRMWARE_ELF) || !fs::exists(TONELOCK_HOST_VBOARD))
    GTEST_SKIP() << "the demo runs the firmware image on the host preset's virtual board; build both first";
  tonelock_test::ScratchDir dir("demo");
  fs::create_directories(dir / "work" / "sub");
  const std::string demo = std::string(TONELOCK_SOURCE_DIR) + "/scripts/demo";
  struct Case {
    std::string options;
    std::vector<std::string> written;  // relative to the folder it ran in
  } cases[] = {
      {"--csv run.csv", {"run.csv"}},
      {"--csv sub/run.csv --lcd-png ./lcd.png", {"sub/run.csv", "lcd.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const auto r = tonelock_test::run(dir, fmt::format("cd {} && TONELOCK_DEMO_BUILD=0 {} --ticks 5 --no-progress {}",
                                                      (dir / "work").string(), demo, c.options));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& name : c.written) {
      EXPECT_TRUE(fs::exists(dir / "work" / name)) << name;
      EXPECT_FALSE(fs::exists(fs::path(TONELOCK_SOURCE_DIR) / name)) << name << " landed in the clone";
    }
  }
}

}  // namespace
