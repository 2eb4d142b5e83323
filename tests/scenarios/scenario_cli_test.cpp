// tonelock-vboard --scenario, --expect-* and --junit on the real image, over
// seconds of board time (slow): a held expectation exits 0 and a failed one
// 7 with a FAIL line and one JUnit failure, in a file and on the command
// line; the verdicts and the report are the same bytes on every run and
// without fast-forward; several scenarios run each on its own and report in
// order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "scenario_cli.h"

namespace {

using namespace scenario_cli;
using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(ScenarioCli, AHeldExpectationExitsZeroAndAFailedOneSevenWithWhatWasSeen) {
  const Result pass = run(fmt::format("--scenario {} --junit {}", file("pass.yaml", step_scenario("[4000, 4010]")),
                                      (dir / "pass.xml").string()));
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_THAT(pass.out, HasSubstr("PASS reads 4 kHz: expected display 4000..4010 Hz at 1.9 s; seen 4005 Hz at 1.9"));
  EXPECT_THAT(pass.out, HasSubstr("scenario: the 1 expectation holds"));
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

// A timeline's later changes go through the run controller as the scenario's, at the tick at or after their time.
TEST_F(ScenarioCli, ATimelineChangesTheReferenceAtItsTimes) {
  const std::string timeline = file("timeline.yaml", R"(name: timeline
seconds: 2
reference:
  - at: 0
    hz: 1000
  - at: 1
    hz: 4000
expect:
  - name: locks after the change
    lock_within: 100
    after: 1
  - name: NCO on 4 kHz
    settled_hz: [3999.8, 4000.2]
    change: 1
  - name: display reads 4 kHz
    display_hz: [4002, 4005]
    at: 1.9
)");
  const Result r = run("--scenario " + timeline);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("   0.000000 s, at 1000.0 Hz: "));  // (its verdict: the first segment's 0.38 s of ticks)
  EXPECT_THAT(r.out, HasSubstr(" s, to 4000.0 Hz (scenario): locked after "));
  EXPECT_THAT(r.out, HasSubstr("PASS locks after the change: expected locked within 100 ms after the change at 1 s; seen "
                               "locked after "));
  EXPECT_THAT(r.out, HasSubstr("scenario: all 3 expectations hold"));
}

TEST_F(ScenarioCli, TheCommandLineSpellsTheSameChecks) {
  const std::string report = (dir / "r.xml").string();
  const std::string step = "--ref-steps 0:1000,1:4000 --seconds 2 --junit " + report;
  const Result pass = run(step + " --expect-display-hz 4000:4010@1.9");
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_THAT(pass.out, HasSubstr("PASS --expect-display-hz 4000:4010@1.9: "));
  const Result fail = run(step + " --expect-display-hz 5000:5010@1.9");
  EXPECT_EQ(fail.status, 7) << fail.err;
  EXPECT_EQ(count(slurp(report), "<failure"), 1u);
  // After each change: the power-up one too, judged over a window long enough to show 50 ppm.
  const Result lock = run("--ref-steps 0:1000,1.5:4000 --seconds 2.5 --expect-lock-within 100");
  EXPECT_EQ(lock.status, 0) << lock.out;
  EXPECT_THAT(lock.out, HasSubstr("PASS --expect-lock-within 100: expected locked within 100 ms after each change; seen "
                                  "locked after "));
  EXPECT_THAT(lock.out, HasSubstr(" ms at the change at 1.500000 s to 4000 Hz (the slowest of 2)\n"));
  EXPECT_EQ(run("--ref-steps 0:1000,1.5:4000 --seconds 2.5 --expect-lock-within 50").status, 7);
  // Plain runs are as they were: no verdicts.
  const Result plain = run("--ref-hz 1000 --seconds 0.7");
  EXPECT_EQ(plain.status, 0);
  EXPECT_THAT(plain.out, Not(HasSubstr("scenario")));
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


// A stop asked of the tool that runs several scenarios reaches every run:
// each ends as an interrupted run does, those not started are reported as
// not run, and the tool ends with 130 at once instead of waiting out the runs.
TEST_F(ScenarioCli, AStopEndsEveryScenarioRunAndTheToolWith130) {
  const std::string long_run = file("long.yaml", R"(name: long
seconds: 60
reference:
  hz: 1000
expect:
  - name: display at the end
    display_hz: [999, 1002]
    at: 59
)");
  const auto r = tonelock_test::run_until_signal(
      dir,
      fmt::format("{} --no-progress --jobs 2 --scenario {} --scenario {} --scenario {} --junit {} {}", TONELOCK_VBOARD,
                  long_run, long_run, long_run, (dir / "all.xml").string(), TONELOCK_FIRMWARE_ELF),
      SIGTERM);
  EXPECT_EQ(r.status, 130) << r.out << r.err;
  EXPECT_EQ(count(r.out, "simulated time:"), 2u) << "the two runs started print their summaries";
  EXPECT_EQ(count(r.out, "cut short"), 2u) << r.out;
  EXPECT_THAT(r.out, HasSubstr("scenarios: 3 of 3 did not hold"));
  EXPECT_EQ(count(slurp(dir / "all.xml"), "<testsuite "), 3u);
}

}  // namespace
