// The picture programs: found wherever the tool runs from, run with their
// picture through the output writer, their failures in one line; the run
// plot drawn from a run's ticks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "outputs/helper_program.h"
#include "outputs/run_plot.h"
#include "run_tool.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class PictureProgram : public ::testing::Test {
 protected:
  tonelock_test::ScratchDir dir{std::string("plot-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  fs::path program(const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return dir / name;
  }
  void TearDown() override { ::unsetenv("TONELOCK_SHARE"); }
};

TEST_F(PictureProgram, IsFoundInstalledInTheBuildTreeOrWhereTheUserSays) {
  // An install (or the build tree): bin/tool beside share/tonelock/.
  fs::create_directories(dir / "prefix" / "bin");
  fs::create_directories(dir / "prefix" / "share" / "tonelock");
  std::ofstream(dir / "prefix" / "share" / "tonelock" / "p.py") << "";
  EXPECT_EQ(outputs::find_helper_program("p.py", dir / "prefix" / "bin"), dir / "prefix" / "share" / "tonelock" / "p.py");
  // A tool copied somewhere else still finds the build tree it came from.
  EXPECT_TRUE(fs::exists(outputs::find_helper_program("run_plot.py", dir / "elsewhere")));
  // TONELOCK_SHARE comes first.
  fs::create_directories(dir / "mine");
  std::ofstream(dir / "mine" / "p.py") << "";
  ::setenv("TONELOCK_SHARE", (dir / "mine").c_str(), 1);
  EXPECT_EQ(outputs::find_helper_program("p.py", dir / "prefix" / "bin"), dir / "mine" / "p.py");
  try {
    outputs::find_helper_program("missing.py", dir / "prefix" / "bin");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("cannot find missing.py (looked in " + (dir / "mine").string()));
  }
}

TEST_F(PictureProgram, ItsPictureGoesThroughTheWriterAndItsFailureIsOneLine) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"import sys\nsys.stdout.buffer.write(sys.stdin.buffer.read()[::-1])\n", ""},
      {"import sys\nsys.stdin.read()\nraise ValueError('no such axis')\n", "bad.py failed: ValueError: no such axis"},
      {"import sys\nsys.exit(3)\n", "bad.py failed (is python3-matplotlib installed?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = program(c.error.empty() ? "good.py" : "bad.py", c.text);
    auto out = outputs::OutputFile::open((dir / "out.bin").string(), "picture");
    const std::string input(300'000, 'x');  // more than a pipe holds
    try {
      outputs::run_picture_program(p, {}, input + "y", out);
      out.close();
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(tonelock_test::slurp(dir / "out.bin"), "y" + input);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST_F(PictureProgram, TheRunPlotDrawsAStepAndItsLock) {
  outputs::RunPlot plot(99881.09, 5e-3, "a step from 1 to 2 kHz");
  for (int t = 0; t < 20000; ++t) {
    const double at = 0.46 + t / 99881.09;
    const double hz = at < 0.6 ? 1000 : 2000;
    plot.add(at, std::fmod(at * hz, 1) < 0.5, std::fmod(at * hz + 0.01, 1) < 0.5,
             static_cast<std::uint16_t>(2048 + 2000 * std::sin(at * hz * 6.283)), static_cast<std::int32_t>(hz * 0.656));
  }
  plot.mark_change({0.6, "to 2000 Hz"});
  plot.mark_lock({0.624, "locked after 24.0 ms"});
  auto png = outputs::OutputFile::open((dir / "run.png").string(), "plot");
  plot.draw(outputs::find_helper_program("run_plot.py"), png);
  png.close();
  const std::string bytes = tonelock_test::slurp(dir / "run.png");
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  const auto be32 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2])) << 8 | static_cast<unsigned char>(bytes[at + 3]);
  };
  EXPECT_EQ(be32(16), 1100u);  // 11 x 7 inches at 100 dpi
  EXPECT_EQ(be32(20), 700u);
}

// What the picture program reads: one line of JSON whose values are the
// window and times to the nanosecond, the tick rate to the microhertz, the
// text as given (quotes, backslashes and control characters included), then
// the ticks as 16-byte records.
TEST(RunPlotInput, IsOneLineOfJsonAndThenTheTicks) {
  const std::string title = "a \"step\" from C:\\ to\nthere\t\x01";
  outputs::RunPlot plot(99881.0912345678, 0.0050000004, title);
  plot.add(0.5, true, false, 2048, 655);
  plot.add(0.50001, false, true, 4095, 656);
  plot.mark_change({1.0000000004, "to 4000 Hz"});
  plot.mark_lock({1.07012345678, "locked after \"70.1\" ms"});
  const std::string input = plot.program_input();
  const auto newline = input.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const auto header = nlohmann::json::parse(input.substr(0, newline));
  EXPECT_EQ(header["window"].get<double>(), 0.005);
  EXPECT_EQ(header["tick_rate"].get<double>(), 99881.091235);
  EXPECT_EQ(header["title"], title);
  ASSERT_EQ(header["changes"].size(), 1u);
  EXPECT_EQ(header["changes"][0]["at"].get<double>(), 1.0);
  EXPECT_EQ(header["changes"][0]["label"], "to 4000 Hz");
  ASSERT_EQ(header["locks"].size(), 1u);
  EXPECT_EQ(header["locks"][0]["at"].get<double>(), 1.070123457);
  EXPECT_EQ(header["locks"][0]["label"], "locked after \"70.1\" ms");
  EXPECT_EQ(input.size() - newline - 1, 2 * 16u);
}

TEST(PlotWindow, ShowsAFewPeriodsOfTheReference) {
  constexpr double kTickRate = 84e6 / 841;
  struct Case {
    std::optional<double> hz;
    double window;
  } cases[] = {{1000, 5e-3}, {200, 25e-3}, {45000, 20 / kTickRate}, {10, 0.1}, {std::nullopt, 4e-3}, {0, 4e-3}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(outputs::default_plot_window(c.hz, kTickRate), c.window) << c.hz.value_or(-1);
}

}  // namespace
