// A fixture for runs of tonelock-vboard on the hand-written test images: a
// scratch directory of the test's own, the images by name, and a skip where
// the images could not be built (no arm-none-eabi-as and -ld).
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "run_tool.h"

namespace tonelock_test {

class ImageRuns : public ::testing::Test {
 protected:
  // `needed`: an image the tests use, whose absence means none was built.
  explicit ImageRuns(std::string needed) : needed_(std::move(needed)) {}

  void SetUp() override {
    if (std::string(TONELOCK_VBOARD_IMAGES).empty() || !std::filesystem::exists(image(needed_)))
      GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  }
  // tonelock-vboard with `args`, without its progress line.
  Result run(const std::string& args) {
    return tonelock_test::run(dir, fmt::format("{} {} --no-progress", TONELOCK_VBOARD, args));
  }
  static std::string image(const std::string& name) {
    return (std::filesystem::path(TONELOCK_VBOARD_IMAGES) / (name + ".elf")).string();
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }

  ScratchDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};

 private:
  std::string needed_;
};

}  // namespace tonelock_test
