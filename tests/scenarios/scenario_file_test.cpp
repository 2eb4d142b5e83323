// Scenario files as the parser reads them: a whole file into its timeline
// and expectations, and each kind of mistake refused with FILE:LINE:COLUMN
// and the key, before anything runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/input_error.h"
#include "scenario/command_line.h"
#include "scenario/scenario_file.h"

namespace {

using ::testing::HasSubstr;
using namespace scenario;

TEST(ScenarioFile, AWholeFileGivesItsTimelineAndExpectations) {
  const Scenario s = parse_scenario(R"(name: step and back
seconds: 3
reference:
  - at: 0
    steps: 0:1000,1:4000
  - at: 2
    hz: 2500
    duty: 0.25
expect:
  - name: reads 4 kHz
    display_hz: [4000, 4010]
    at: 1.9
  - name: locks after the second change
    lock_within: 150
    change: 2
  - name: PE10 toggles
    pin: PE10
    toggles: {min: 10}
    from: 2.5
    to: 3
  - name: quiet
    no_warnings: {allow: [dac-range]}
)",
                                    "s.yaml");
  EXPECT_EQ(s.name, "step and back");
  EXPECT_EQ(s.seconds, 3);
  ASSERT_EQ(s.timeline.size(), 2u);
  EXPECT_EQ(s.timeline[1].at, 2);
  EXPECT_EQ(s.timeline[1].description, "square wave 2500 Hz, duty 0.25");
  EXPECT_EQ(change_times(s), (std::vector<double>{0, 1, 2}));
  ASSERT_EQ(s.expectations.size(), 4u);
  const auto& hz = std::get<expect::DisplayHz>(s.expectations[0].kind);
  EXPECT_EQ(hz.at, 1.9);
  EXPECT_EQ(hz.hz.low, 4000);
  EXPECT_EQ(std::get<expect::LockWithin>(s.expectations[1].kind).change.index, 2u);
  const auto& pin = std::get<expect::Pin>(s.expectations[2].kind);
  EXPECT_EQ(pin.port, 'E');
  EXPECT_EQ(pin.number, 10u);
  EXPECT_EQ(pin.window.to, 3);
  EXPECT_EQ(std::get<expect::NoWarnings>(s.expectations[3].kind).allowed, std::vector<std::string>{"dac-range"});
}

// Each mistake names where it is (line and column of the key or value) and what is wrong.
TEST(ScenarioFile, MistakesAreRefusedWithTheirLineColumnAndKey) {
  const std::string head = "name: n\nseconds: 2\nreference: {hz: 1000}\nexpect:\n";
  struct Case {
    std::string text;
    std::string where, says;
  };
  const Case cases[] = {
      {"name: n\nsecnds: 2\nexpect: []\n", "f.yaml:2:1:", "unknown key \"secnds\""},
      {head + "  - name: a\n    display_hz: [1, 2]\n    at: 1\n    aat: 1\n", "f.yaml:8:5:", "unknown key \"aat\""},
      {head + "  - name: a\n    dispaly_hz: [1, 2]\n", "f.yaml:6:5:", "unknown key \"dispaly_hz\""},
      {head + "  - name: a\n    display_hz: 4000\n    at: 1\n", "f.yaml:6:17:", "display_hz must be [LOW, HIGH]"},
      {head + "  - name: a\n    display_hz: [4010, 4000]\n    at: 1\n", "f.yaml:6:17:", "LOW 4010 is above HIGH 4000"},
      {head + "  - name: a\n    display_hz: [1, 2]\n    at: 2\n", "f.yaml:7:9:", "not before the run's end"},
      {head + "  - name: a\n    display_hz: [1, 2]\n", "f.yaml:5:5:", "display_hz needs at:"},
      {head + "  - name: a\n    k_range: [1, 2]\n    from: 1\n    to: 0.5\n", "f.yaml:8:9:", "to 0.5 is not after from 1"},
      {head + "  - name: a\n    lock_within: 100\n    after: 0.5\n", "f.yaml:7:12:", "the reference does not change then"},
      {head + "  - name: a\n    lock_within: 100\n    change: 1\n", "f.yaml:7:13:", "change must be 0 to 0"},
      {head + "  - name: a\n    lock_within: -3\n", "f.yaml:6:18:", "must be above 0"},
      {head + "  - name: a\n    stack_bytes: {max: lots}\n", "f.yaml:6:24:", "must be a number, not lots"},
      {head + "  - name: a\n    stack_bytes: {}\n", "f.yaml:6:18:", "needs min:, max: or both"},
      {head + "  - name: a\n    status: 300\n", "f.yaml:6:13:", "status must be 0 to 255"},
      {head + "  - name: a\n    no_warnings: {allow: [dac]}\n", "f.yaml:6:27:", "no warning is called \"dac\""},
      {head + "  - name: a\n    pin: PF3\n    level: 1\n    at: 1\n", "f.yaml:6:10:", "a port A to E and a pin 0 to 15"},
      {head + "  - name: a\n    pin: PE10\n    at: 1\n", "f.yaml:6:10:", "pin needs one of level:, toggles: and hz:"},
      {head + "  - name: a\n    no_fault: true\n    status: 3\n", "f.yaml:7:5:", "one kind an expectation"},
      {head + "  - name: a\n    no_fault: true\n  - name: a\n    no_fault: true\n", "f.yaml:7:5:", "two expectations are called \"a\""},
      {head + "  - no_fault: true\n", "f.yaml:5:5:", "needs name:"},
      {"name: n\nseconds: 0\nexpect: []\n", "f.yaml:2:10:", "seconds must be above 0"},
      {"name: n\nseconds: 2\nreference: {hz: 0}\nexpect:\n  - name: a\n    no_fault: true\n", "f.yaml:3:17:", "hz 0"},
      {"name: n\nseconds: 2\nreference: {hz: 1000, level: 1}\nexpect:\n  - name: a\n    no_fault: true\n", "f.yaml:3:",
       "level"},
      {"name: n\nseconds: 2\nreference:\n  - at: 1\n    hz: 1\n  - at: 0.5\n    hz: 2\nexpect: []\n", "f.yaml:6:5:",
       "not after the change before it"},
      {"name: n\nseconds: 2\nreference:\n  - hz: 1000\nexpect: []\n", "f.yaml:4:5:", "needs at:"},
      {"name: n\nseconds: 2\nreference: {level: 0}\nexpect:\n  - name: a\n    lock_within: 100\n", "f.yaml:5:5:",
       "no wave to lock to"},
      {"name: n\nseconds: 2\nexpect: [\n", "f.yaml:", "end of"},
      // (Found by the fuzz target: yaml-cpp's message held the newline it refused.)
      {std::string("\xff\0\n", 3), "f.yaml:", "unknown escape character: \\n"},
      {"name: n\nseconds: 2\n", "f.yaml:1:1:", "a scenario needs expect:"},
      {"", "f.yaml:", "the file is empty"},
  };
  for (const Case& c : cases) {
    try {
      (void)parse_scenario(c.text, "f.yaml");
      ADD_FAILURE() << "accepted:\n" << c.text;
    } catch (const cli::InputError& e) {
      const std::string what = e.what();
      EXPECT_TRUE(what.starts_with(c.where)) << what << "\nfor:\n" << c.text;
      EXPECT_THAT(what, HasSubstr(c.says)) << "for:\n" << c.text;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

TEST(ScenarioFile, AMissingFileIsAnInputError) {
  EXPECT_THROW((void)load_scenario("/nonexistent/s.yaml"), cli::InputError);
}

TEST(ScenarioFile, PinNames) {
  EXPECT_EQ(parse_pin("PE10"), std::pair('E', 10u));
  EXPECT_EQ(parse_pin("PA0"), std::pair('A', 0u));
  for (const char* bad : {"PE16", "PF1", "E10", "PE", "PE010", "pe10", "PE1x"}) EXPECT_FALSE(parse_pin(bad)) << bad;
}

TEST(CommandLineExpectations, DisplayHzAndLockWithin) {
  const Expectation e = display_hz_option("4000:4010@1.9", 2);
  EXPECT_EQ(e.name, "--expect-display-hz 4000:4010@1.9");
  EXPECT_EQ(std::get<expect::DisplayHz>(e.kind).at, 1.9);
  EXPECT_EQ(std::get<expect::LockWithin>(lock_within_option("150").kind).ms, 150);
  for (const char* bad : {"4000:4010", "4000@1.9", "4010:4000@1", "a:b@1", "4000:4010@2", "4000:4010@-1"})
    EXPECT_THROW((void)display_hz_option(bad, 2), cli::InputError) << bad;
  for (const char* bad : {"0", "-1", "fast", ""}) EXPECT_THROW((void)lock_within_option(bad), cli::InputError) << bad;
}

}  // namespace
