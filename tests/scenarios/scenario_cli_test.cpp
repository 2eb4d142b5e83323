// tonelock-vboard --scenario, --expect-* and --junit on the real image: a
// held expectation exits 0 and a failed one 7 with a FAIL line and one JUnit
// failure, a bad file is refused with its line before anything runs, the
// verdicts and the report are the same bytes on every run and without
// fast-forward, several scenarios run each on its own and report in order,
// and a run meant to fault passes when it does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_tool.h"  // tests/support

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using tonelock_test::Result;
using tonelock_test::slurp;

const fs::path kScenarios = TONELOCK_SCENARIOS;
const fs::path kImages = TONELOCK_VBOARD_IMAGES;

std::string step_scenario(const std::string& range) {
  return fmt::format("name: step\nseconds: 2\nreference:\n  steps: 0:1000,1:4000\nexpect:\n"
                     "  - name: reads 4 kHz\n    display_hz: {}\n    at: 1.9\n",
                     range);
}

// From the scenario's first line on: what it judged, without the summary (whose speed line moves with the host).
std::string verdicts(const std::string& out) {
  const auto at = out.find("scenario: ");
  return at == std::string::npos ? "" : out.substr(at);
}

std::size_t count(const std::string& text, const std::string& what) {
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

TEST_F(ScenarioCli, AHeldExpectationExitsZeroAndAFailedOneSevenWithWhatWasSeen) {
  const Result pass = run(fmt::format("--scenario {} --junit {}", file("pass.yaml", step_scenario("[4000, 4010]")),
                                      (dir / "pass.xml").string()));
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_THAT(pass.out, HasSubstr("PASS reads 4 kHz: expected display 4000..4010 Hz at 1.9 s; seen 4005 Hz at 1.9"));
  EXPECT_THAT(pass.out, HasSubstr("scenario: all 1 expectation hold"));
  EXPECT_EQ(count(slurp(dir / "pass.xml"), "<failure"), 0u);

  const Result fail = run(fmt::format("--scenario {} --junit {}", file("fail.yaml", step_scenario("[5000, 5010]")),
                                      (dir / "fail.xml").string()));
  EXPECT_EQ(fail.status, 7) << fail.err;
  EXPECT_THAT(fail.out, HasSubstr("FAIL reads 4 kHz: expected display 5000..5010 Hz at 1.9 s; seen 4005 Hz at 1.9"));
  EXPECT_THAT(fail.out, HasSubstr("scenario: 1 of 1 expectation failed: reads 4 kHz"));
  const std::string xml = slurp(dir / "fail.xml");
  EXPECT_EQ(count(xml, "<failure"), 1u) << xml;
  EXPECT_THAT(xml, HasSubstr("seen 4005 Hz"));
}

TEST_F(ScenarioCli, TheCommandLineSpellsTheSameChecks) {
  const std::string common = "--ref-steps 0:1000,1:4000 --seconds 2 --expect-lock-within 100 --junit " + (dir / "r.xml").string();
  const Result pass = run(common + " --expect-display-hz 4000:4010@1.9");
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_THAT(pass.out, HasSubstr("PASS --expect-display-hz 4000:4010@1.9: "));
  EXPECT_THAT(pass.out, HasSubstr("PASS --expect-lock-within 100: expected locked within 100 ms after each change; seen "
                                  "locked after 70.1 ms at the change at 1.000000 s to 4000 Hz (the slowest of 2)"));
  const Result fail = run(common + " --expect-display-hz 5000:5010@1.9");
  EXPECT_EQ(fail.status, 7) << fail.err;
  EXPECT_EQ(count(slurp(dir / "r.xml"), "<failure"), 1u);
  // Plain runs are as they were: no verdicts.
  const Result plain = run("--ref-hz 1000 --seconds 0.7");
  EXPECT_EQ(plain.status, 0);
  EXPECT_THAT(plain.out, Not(HasSubstr("scenario")));
}

TEST_F(ScenarioCli, ABadFileOrOptionIsRefusedBeforeAnythingRuns) {
  const std::string bad = file("bad.yaml", "name: step\nseconds: 2\nexpect:\n  - name: a\n    dispaly_hz: [1, 2]\n");
  const std::string good = file("good.yaml", step_scenario("[4000, 4010]"));
  struct Case {
    std::string args, says;
  };
  const Case cases[] = {
      {"--scenario " + bad + " --junit " + (dir / "r.xml").string(), "bad.yaml:5:5: unknown key \"dispaly_hz\""},
      {"--scenario " + good + " --scenario " + bad, "bad.yaml:5:5:"},
      {"--scenario " + good + " --ref-hz 1000", "--ref-hz"},
      {"--scenario " + good + " --seconds 1", "--seconds"},
      {"--junit " + (dir / "r.xml").string(), "--junit"},
      {"--scenario " + good + " --scenario " + good + " --csv " + (dir / "t.csv").string(), "one --scenario"},
      {"--ref-hz 1000 --seconds 1 --expect-display-hz 990:1010@1", "not before the run's end"},
      {"--scenario " + (dir / "none.yaml").string(), "cannot read the scenario file"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says)) << c.args;
    EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
    EXPECT_EQ(r.out, "") << "nothing ran: " << c.args;
  }
  EXPECT_FALSE(fs::exists(dir / "r.xml"));
  EXPECT_FALSE(fs::exists(dir / "t.csv"));
}

// The verdicts and the JUnit report hold board times and readings only.
TEST_F(ScenarioCli, VerdictsAndReportAreTheSameBytesOnEveryRunAndWithoutFastForward) {
  const std::string scenario = (kScenarios / "step_1k_to_4k.yaml").string();
  std::string lines[3], xml[3];
  const char* extra[3] = {"", "", "--no-fast-forward"};
  for (int i = 0; i < 3; ++i) {
    const fs::path report = dir / fmt::format("r{}.xml", i);
    const Result r = run(fmt::format("--scenario {} --junit {} {}", scenario, report.string(), extra[i]));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    lines[i] = verdicts(r.out);
    xml[i] = slurp(report);
  }
  EXPECT_THAT(lines[0], HasSubstr("PASS PE10 follows the NCO"));
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(lines[i], lines[0]) << extra[i];
    EXPECT_EQ(xml[i], xml[0]) << extra[i];
  }
}

TEST_F(ScenarioCli, SeveralScenariosRunEachOnItsOwnAndReportInOrder) {
  const std::string pass = file("pass.yaml", step_scenario("[4000, 4010]"));
  const std::string fail = file("fail.yaml", step_scenario("[5000, 5010]"));
  const std::string quiet = (kScenarios / "no_signal.yaml").string();
  const Result r = run(fmt::format("--jobs 2 --scenario {} --scenario {} --scenario {} --junit {}", fail, quiet, pass,
                                   (dir / "all.xml").string()));
  EXPECT_EQ(r.status, 7) << r.err;
  const auto first = r.out.find("fail.yaml"), second = r.out.find("no_signal.yaml"), third = r.out.find("pass.yaml");
  ASSERT_NE(third, std::string::npos) << r.out;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_EQ(count(r.out, "simulated time:"), 3u) << "each run prints its summary";
  EXPECT_THAT(r.out, HasSubstr(fmt::format("scenarios: 1 of 3 did not hold: {} (status 7)", fail)));
  const std::string xml = slurp(dir / "all.xml");
  EXPECT_EQ(count(xml, "<testsuite "), 3u);
  EXPECT_EQ(count(xml, "<failure"), 1u);
  EXPECT_LT(xml.find("fail.yaml"), xml.find("no_signal.yaml"));
}

// A run meant to fault passes when it faults; one that faults unasked keeps the fault's status.
TEST_F(ScenarioCli, ARunMeantToFaultPassesWhenItDoes) {
  const std::string image = (kImages / "undefined.elf").string();
  if (!fs::exists(image)) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  const std::string meant = file("fault.yaml", "name: faults\nseconds: 0.1\nexpect:\n  - name: faults\n    status: 3\n");
  const Result r = run("--scenario " + meant, image);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("PASS faults: expected status 3; seen status 3 (firmware fault: "));
  const std::string unasked =
      file("unasked.yaml", "name: faults\nseconds: 0.1\nexpect:\n  - name: stack\n    stack_bytes: {max: 4096}\n");
  const Result u = run("--scenario " + unasked + " --junit " + (dir / "u.xml").string(), image);
  EXPECT_EQ(u.status, 3) << u.err;
  EXPECT_THAT(u.out, HasSubstr("scenario: the run went wrong: status 3 (firmware fault: "));
  EXPECT_EQ(count(slurp(dir / "u.xml"), "<error "), 1u);
}

}  // namespace
