// What a scenario's run prints after its summary, and its JUnit XML report
// (one testsuite a scenario, one testcase an expectation, a failure giving
// what was seen). Both hold board times and readings only, never wall time,
// so that they are the same bytes on every run.
#pragma once

#include <string>
#include <vector>

#include "scenario/judge.h"
#include "scenario/scenario.h"

namespace scenario {

// "scenario: NAME (FILE)", a "PASS name: expected ...; seen ..." or "FAIL
// ..." line an expectation, and the verdict: "scenario: all 3 expectations
// hold" or "scenario: 1 of 3 expectations failed: NAME". run_error: why the
// run itself went wrong, when its status was not one the scenario expected
// ("" when it did not).
std::string verdict_lines(const Scenario& s, const std::vector<Verdict>& verdicts, const std::string& run_error);
bool all_hold(const std::vector<Verdict>& verdicts);

// One <testsuite> element (a run that went wrong adds a testcase "the run"
// with an <error>).
std::string junit_testsuite(const Scenario& s, const std::vector<Verdict>& verdicts, const std::string& run_error);
// The whole document around the testsuites, in the order given.
std::string junit_document(const std::vector<std::string>& testsuites);
// Text as XML attribute and element content take it.
std::string xml_escaped(const std::string& text);

}  // namespace scenario
