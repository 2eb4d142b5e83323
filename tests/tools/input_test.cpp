// What both command lines make of hostile input, side by side: the same
// refusal, in one line, with the same status; and input read only as far as
// the run needs it.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "run_tool.h"  // tests/support

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class BothTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "no firmware image at " << TONELOCK_FIRMWARE_ELF;
  }
  tonelock_test::ScratchDir dir{std::string("tools-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  tonelock_test::Result sim(const std::string& args) {
    return tonelock_test::run(dir, fmt::format("{} trace {}", TONELOCK_SIM, args));
  }
  tonelock_test::Result vboard(const std::string& args) {
    return tonelock_test::run(dir, fmt::format("{} {} --no-progress {}", TONELOCK_VBOARD, TONELOCK_FIRMWARE_ELF, args));
  }
};

// A file's levels are read up to the last tick the run needs: what lies
// beyond is not the run's business (a bad byte there once failed it).
TEST_F(BothTools, ReadOnlyTheLevelsTheTicksNeed) {
  std::ofstream(dir / "bits") << "0101x";
  const std::string bits = (dir / "bits").string();
  const auto s = sim(fmt::format("--ref-bits {} --ticks 4", bits));
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(std::count(s.out.begin(), s.out.end(), '\n'), 5) << s.out;
  const auto v = vboard(fmt::format("--ref-bits {} --ticks 4", bits));
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_THAT(v.out, HasSubstr("sample ticks:      4 "));
  // Without a number of ticks the board may need them all.
  const auto all = vboard(fmt::format("--ref-bits {}", bits));
  EXPECT_EQ(all.status, 2);
  EXPECT_THAT(all.err, HasSubstr("byte 4 is 'x'"));
}

// A stream is read as the run goes: one that ends before the ticks asked for
// is the same refusal as a short file, only later.
TEST_F(BothTools, AStreamThatEndsTooSoon) {
  const auto s = tonelock_test::run(dir, fmt::format("sh -c 'printf 0101 | {} trace --ref-bits /dev/stdin --ticks 6'", TONELOCK_SIM));
  EXPECT_EQ(s.status, 2);
  EXPECT_EQ(s.err, "tonelock-sim: /dev/stdin holds 4 levels, fewer than the 6 ticks asked for\n");
  const auto v = tonelock_test::run(
      dir, fmt::format("sh -c 'printf 0101 | {} {} --no-progress --ref-bits /dev/stdin --ticks 6'", TONELOCK_VBOARD,
                       TONELOCK_FIRMWARE_ELF));
  EXPECT_EQ(v.status, 2);
  EXPECT_EQ(v.err, "tonelock-vboard: /dev/stdin ended after 4 levels, fewer than the 6 ticks asked for\n");
  EXPECT_THAT(v.out, HasSubstr("sample ticks:      4 "));
}

}  // namespace
