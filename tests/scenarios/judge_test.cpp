// Expectations judged on a fake board ticked by the test: a reading at a
// time is the first tick at or after it, a window's spread and a pin's
// toggles come from its ticks only, a time the run never reached fails and
// says so; locks, warnings and the status come from what the run left; the
// report's lines and the JUnit document hold the verdicts, escaped.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "control/controller.h"
#include "scenario/judge.h"
#include "scenario/report.h"
#include "scenario/scenario_file.h"
#include "trace/tick_rate.h"

namespace {

using ::testing::HasSubstr;
using namespace scenario;

class FakeBoard final : public control::BoardAccess {
 public:
  void drive_reference(std::unique_ptr<trace::SignalSource>) override {}
  void hold_reference(bool) override {}
  std::array<std::string, 2> display() const override { return {fmt::format("Fin= {:6} Hz  ", hz), ""}; }
  std::optional<long> shown_hz() const override { return hz; }
  std::optional<std::int32_t> k() const override { return 655; }
  bool pin(char port, unsigned number) const override { return port == 'E' && number == 10 && pe10; }
  std::optional<std::uint64_t> pe8_cycles() const override { return 120; }
  std::optional<TickBudget> tick_budget() const override { return TickBudget{budget, 1682}; }
  std::uint32_t stack_bytes() const override { return 316; }

  long hz = 1000;
  bool pe10 = false;
  std::uint64_t budget = 170;
};

constexpr double kTick = static_cast<double>(trace::kTickSeconds);

struct Fixture {
  explicit Fixture(const std::string& expectations, double seconds = 1)
      : s(parse_scenario(fmt::format("name: t\nseconds: {}\nreference: {{hz: 1000}}\nexpect:\n{}", seconds, expectations),
                         "t.yaml")),
        controller(board, options()),
        judge(s) {
    controller.start(s.timeline.front().reference, s.timeline.front().description);
    judge.watch(controller);
  }
  static control::Controller::Options options() {
    control::Controller::Options o;
    o.judge_locks = false;
    return o;
  }
  // Ticks up to `until` seconds; `each` changes the board before each tick.
  template <typename F>
  void run_to(double until, F each) {
    for (; static_cast<double>(tick + 1) * kTick <= until;) {
      ++tick;
      each(static_cast<double>(tick) * kTick);
      trace::TickRecord r;
      r.tick = tick;
      r.k = 655;
      controller.at_tick(static_cast<double>(tick) * kTick, r);
    }
  }
  std::vector<Verdict> verdicts(RunFacts facts = {}) {
    if (facts.end == 0) facts.end = static_cast<double>(tick) * kTick;
    return judge.verdicts(facts);
  }

  FakeBoard board;
  Scenario s;
  control::Controller controller;
  Judge judge;
  std::uint64_t tick = 0;
};

TEST(Judge, AReadingAtATimeIsTheFirstTickAtOrAfterIt) {
  Fixture f("  - name: reads\n    display_hz: [4000, 4010]\n    at: 0.5\n"
            "  - name: text\n    display: \"Fin=   4003 Hz\"\n    at: 0.5\n");
  f.run_to(1, [&](double at) { f.board.hz = at < 0.5 ? 1000 : 4003; });
  const auto v = f.verdicts();
  EXPECT_TRUE(v[0].passed) << v[0].seen;
  EXPECT_THAT(v[0].seen, HasSubstr("4003 Hz at 0.500"));
  EXPECT_TRUE(v[1].passed) << v[1].seen;  // trailing spaces aside
}

TEST(Judge, ARunThatEndedEarlySaysSoAndFails) {
  Fixture f("  - name: reads\n    display_hz: [990, 1010]\n    at: 0.5\n"
            "  - name: budget\n    tick_budget_percent: {max: 15}\n");
  f.run_to(0.2, [](double) {});
  const auto v = f.verdicts();
  EXPECT_FALSE(v[0].passed);
  EXPECT_THAT(v[0].seen, HasSubstr("the run ended at 0.19"));
  EXPECT_FALSE(v[1].passed) << "the window ran to the run's end, which never came";
}

TEST(Judge, AWindowSeesItsOwnTicksOnly) {
  Fixture f("  - name: budget\n    tick_budget_percent: {max: 15}\n    from: 0.5\n"
            "  - name: pe10\n    pin: PE10\n    hz: [990, 1010]\n    from: 0.5\n"
            // The edges from 0.5005 to 0.9995 s: the window's first tick sets the level it starts from.
            "  - name: toggles\n    pin: PE10\n    toggles: {min: 999, max: 999}\n    from: 0.5\n"
            "  - name: high at\n    pin: PE10\n    level: 1\n    at: 0.50025\n");
  f.run_to(1, [&](double at) {
    f.board.budget = at < 0.5 ? 400 : 200;        // 23.8 % before the window, 11.9 % in it
    f.board.pe10 = std::fmod(at, 1e-3) >= 0.5e-3;  // 1 kHz
  });
  const auto v = f.verdicts();
  EXPECT_TRUE(v[0].passed) << v[0].seen;
  EXPECT_TRUE(v[1].passed) << v[1].seen;
  EXPECT_TRUE(v[2].passed) << v[2].seen;
  EXPECT_FALSE(v[3].passed) << v[3].seen;  // low in the first half of each millisecond
}

TEST(Judge, WholeRunFactsStackWarningsAndStatus) {
  Fixture f("  - name: stack\n    stack_bytes: {max: 300}\n"
            "  - name: quiet\n    no_warnings: {allow: [dac-range]}\n"
            "  - name: faults\n    status: 3\n"
            "  - name: no fault\n    no_fault: true\n");
  f.run_to(0.1, [](double) {});
  RunFacts facts;
  facts.stack_bytes = 316;
  facts.status = 3;
  facts.status_text = "firmware fault: HardFault";
  facts.faulted = true;
  facts.warnings = {{"dac-range", "channel 1"}, {"clock-off", "GPIOE used while its clock is off"}};
  const auto v = f.verdicts(facts);
  EXPECT_FALSE(v[0].passed);
  EXPECT_EQ(v[0].seen, "316 bytes");
  EXPECT_FALSE(v[1].passed);
  EXPECT_THAT(v[1].seen, HasSubstr("clock-off"));
  EXPECT_TRUE(v[2].passed);
  EXPECT_FALSE(v[3].passed);
  facts.warnings.pop_back();
  EXPECT_TRUE(f.verdicts(facts)[1].passed);
}

TEST(Judge, LocksComeFromTheChangeChosen) {
  // Steps that change at 0.5 s; the locks as the controller would give them.
  const Scenario s = parse_scenario("name: t\nseconds: 1\nreference:\n  steps: 0:1000,0.5:4000\nexpect:\n"
                                    "  - name: each\n    lock_within: 100\n"
                                    "  - name: second\n    lock_within: 100\n    after: 0.5\n"
                                    "  - name: settled\n    settled_hz: [3999, 4001]\n    change: 1\n",
                                    "t.yaml");
  const Judge judge(s);
  const auto lock = [](double at, double hz, double ms, bool locked) {
    control::SegmentLock l;
    l.segment.at = at;
    l.segment.hertz = hz;
    l.lock.at = at;
    l.lock.ref_hz = hz;
    l.lock.judged = true;
    l.lock.verdict.locked = locked;
    l.lock.tick_seconds = 1e-5;
    l.lock.lock_ticks = static_cast<std::uint64_t>(ms * 100);
    l.lock.nco_hz = hz + 0.01;
    return l;
  };
  RunFacts facts;
  facts.end = 1;
  facts.locks = {lock(0, 1000, 150, true), lock(0.5 + kTick, 4000, 70, true)};
  auto v = judge.verdicts(facts);
  EXPECT_FALSE(v[0].passed) << "the first change took 150 ms";
  EXPECT_THAT(v[0].seen, HasSubstr("locked after 150.0 ms at the change at 0.000000 s"));
  EXPECT_TRUE(v[1].passed) << v[1].seen;  // the change at 0.5 s applied at the tick after it
  EXPECT_TRUE(v[2].passed) << v[2].seen;
  facts.locks[1].lock.verdict.locked = false;
  v = judge.verdicts(facts);
  EXPECT_FALSE(v[1].passed);
  EXPECT_THAT(v[1].seen, HasSubstr("not locked"));
}

TEST(Report, LinesAndJUnitHoldEachVerdictEscaped) {
  Scenario s;
  s.name = "a <b> & \"c\"";
  s.file = "s.yaml";
  const std::vector<Verdict> v = {{"holds", true, "x", "y"}, {"fails", false, "display 5000..5010 Hz at 1.9 s", "4005 Hz"}};
  const std::string lines = verdict_lines(s, v, "");
  EXPECT_THAT(lines, HasSubstr("PASS holds: expected x; seen y\n"));
  EXPECT_THAT(lines, HasSubstr("FAIL fails: expected display 5000..5010 Hz at 1.9 s; seen 4005 Hz\n"));
  EXPECT_THAT(lines, HasSubstr("scenario: 1 of 2 expectations failed: fails\n"));
  const std::string xml = junit_document({junit_testsuite(s, v, "")});
  EXPECT_THAT(xml, HasSubstr("<testsuite name=\"a &lt;b&gt; &amp; &quot;c&quot;\" tests=\"2\" failures=\"1\" errors=\"0\""));
  EXPECT_THAT(xml, HasSubstr("<failure message=\"expected display 5000..5010 Hz at 1.9 s; seen 4005 Hz\" "
                             "type=\"expectation\">seen 4005 Hz</failure>"));
  const std::string errored = junit_testsuite(s, v, "status 3 (firmware fault)");
  EXPECT_THAT(errored, HasSubstr("errors=\"1\""));
  EXPECT_THAT(errored, HasSubstr("<error message=\"status 3 (firmware fault)\""));
}

}  // namespace
