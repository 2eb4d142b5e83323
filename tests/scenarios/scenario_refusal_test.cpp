// tonelock-vboard's scenarios where they end at once: a bad file or a clash
// of options is refused in one line with status 2 before anything runs, and
// a run meant to fault passes when it faults while one that faults unasked
// keeps the fault's status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scenario_cli.h"

namespace {

using namespace scenario_cli;
using ::testing::HasSubstr;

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

// A firmware of its own that ends the run through semihosting after a call the board refuses.
TEST_F(ScenarioCli, ASemihostingExitIsAStatusAndARefusedCallAWarning) {
  const std::string image = (kImages / "console_exit3.elf").string();
  if (!fs::exists(image)) GTEST_SKIP() << "test images need the cross tools";
  const std::string s = file("exit.yaml", "name: exits\nseconds: 0.1\nexpect:\n  - name: exit code 3\n    status: 8\n"
                                          "  - name: quiet\n    no_warnings: true\n");
  const Result r = run("--scenario " + s, image);
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_THAT(r.out, HasSubstr("PASS exit code 3: expected status 8; seen status 8 (ended by the firmware through "
                               "semihosting, exit code 3)"));
  EXPECT_THAT(r.out, HasSubstr("FAIL quiet: expected no warnings; seen 1 warning: semihosting (SYS_SYSTEM (0x12) is not "
                               "supported: answered -1 (1 call))"));
}

}  // namespace
