// The options of runs judged by expectations: scenario files, the command
// line's one-off expectations, and the JUnit report.
#include <fmt/format.h>

#include "cli/value_checks.h"
#include "vboard/tool_options.h"

namespace vboard {

void add_scenario_options(CLI::App& app, ToolOptions& o) {
  auto* scenario = app.add_option("--scenario", o.scenarios,
                                  "Run the scenario FILE (YAML: a name, the run's length, the reference's timeline, "
                                  "expectations; see the README's \"Testing your change on the image\") and judge its "
                                  "expectations: a PASS or FAIL line each, exit status 7 when one fails. Give it again "
                                  "for more scenarios, each its own run (--jobs at a time, reported in order)")
                       ->type_name("FILE");
  // A scenario sets the run's length and its reference.
  for (const char* name : {"--seconds", "--ticks", "--ref-hz", "--duty", "--ref-steps", "--ref-level", "--ref-phase",
                           "--jitter", "--flip", "--seed", "--ref-bits"})
    scenario->excludes(app.get_option(name));
  app.add_option("--jobs", o.jobs, "With several --scenario files: how many run at once")
      ->capture_default_str()
      ->check(cli::in_range(1u, 256u))
      ->needs(scenario);
  auto* display_hz = app.add_option("--expect-display-hz", o.expect_display_hz,
                                    "Expect the display to show LOW to HIGH Hz at T seconds of this run (give it "
                                    "again for other times); exit status 7 when it does not")
                         ->type_name("LOW:HIGH@T")
                         ->excludes(scenario);
  app.add_option("--expect-lock-within", o.expect_lock_within,
                 "Expect the loop to lock (by trace/lock.h's definition) within MS milliseconds after each change of "
                 "the reference; exit status 7 when it does not")
      ->type_name("MS")
      ->excludes(scenario);
  (void)display_hz;
  app.add_option("--junit", o.junit,
                 "Write the expectations' verdicts as a JUnit XML report to FILE (one testsuite a scenario, one "
                 "testcase an expectation, a failure giving what was seen)")
      ->type_name("FILE");
}

void check_scenario_options(const ToolOptions& o) {
  if (!o.junit.empty() && !o.judged())
    throw CLI::ValidationError("--junit", "reports expectations: give --scenario FILE or an --expect-* option");
  if (o.junit == "-") throw CLI::ValidationError("--junit", "needs a file (standard output has the summaries)");
}

}  // namespace vboard
