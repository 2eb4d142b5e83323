// A scenario: a run of the image with a timeline of the reference and what
// it is expected to show, read from a file (scenario_file.h) or made from
// the command line's --expect-* options.
#pragma once

#include <string>
#include <vector>

#include "control/reference_fields.h"
#include "scenario/expectations.h"

namespace scenario {

// The reference from `at` on (the first at 0 is the run's start).
struct Change {
  double at = 0;
  control::Reference reference;
  std::string description;  // control::describe of its fields
};

struct Scenario {
  std::string name;
  std::string file;  // where it came from ("" for the command line)
  double seconds = 1;
  std::vector<Change> timeline;  // ascending; empty: the command line's reference
  std::vector<Expectation> expectations;
};

// The times at which the reference changes: each timeline entry and each
// later point of its steps, ascending (what ChangeChoice chooses from).
std::vector<double> change_times(const Scenario& s);

}  // namespace scenario
