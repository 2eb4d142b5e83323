// What the tests of tonelock-vboard's scenarios share: the tool run on the
// firmware image in a scratch directory, a scenario file written there, the
// step from 1 to 4 kHz with one expectation of the display.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "run_tool.h"  // tests/support

namespace scenario_cli {

namespace fs = std::filesystem;
using tonelock_test::Result;
using tonelock_test::slurp;

inline const fs::path kScenarios = TONELOCK_SCENARIOS;
inline const fs::path kImages = TONELOCK_VBOARD_IMAGES;

inline std::string step_scenario(const std::string& range) {
  return fmt::format("name: step\nseconds: 2\nreference:\n  steps: 0:1000,1:4000\nexpect:\n"
                     "  - name: reads 4 kHz\n    display_hz: {}\n    at: 1.9\n",
                     range);
}

// From the scenario's first line on: what it judged, without the summary (whose speed line moves with the host).
inline std::string verdicts(const std::string& out) {
  const auto at = out.find("scenario: ");
  return at == std::string::npos ? "" : out.substr(at);
}

inline std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ScenarioCli : public ::testing::Test {
 protected:
  tonelock_test::ScratchDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  void SetUp() override {
    if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "no firmware image: build the firmware preset";
  }
  Result run(const std::string& args, const std::string& image = TONELOCK_FIRMWARE_ELF) {
    return tonelock_test::run(dir, fmt::format("{} --no-progress {} {}", TONELOCK_VBOARD, args, image));
  }
  std::string file(const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  }
};

}  // namespace scenario_cli
