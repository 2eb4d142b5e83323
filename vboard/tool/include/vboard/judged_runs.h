// Runs judged by expectations: each --scenario file its own run (several at
// once with --jobs, reported in the order given), or the command line's run
// with its --expect-* options. Each run prints its summary, then a PASS or
// FAIL line an expectation and its verdict; --junit gathers the verdicts in
// one JUnit XML report. Every file is read and checked before anything runs.
#pragma once

#include "vboard/tool_options.h"

namespace vboard {

// The exit status: 0 when every expectation held, 7 when one did not, or
// the status of a run that went wrong otherwise (the first in order), as
// exit_statuses.h says. Throws cli::InputError for a bad scenario file.
int run_judged(const ToolOptions& o);

}  // namespace vboard
