// Exit statuses both tools use, so that a script can tell an unwritable
// output from a bad argument and an interrupted run from a finished one.
#pragma once

#include <span>
#include <string>

namespace cli {

enum ExitStatus : int {
  kDone = 0,
  kToolError = 1,     // an output could not be opened or written, or another error of the tool
  kBadInput = 2,      // bad arguments or input files
  kInterrupted = 130, // stopped by SIGINT or SIGTERM at a safe point; the outputs say so
  kClosedPipe = 141,  // standard output's reader went away: ended by SIGPIPE, as the shell reports it
};

// One status of --help's list: its number and what it means (lines after
// the first are indented under it).
struct ExitStatusMeaning {
  int status;
  const char* meaning;
};

// The "Exit status:" section of --help: the statuses above and a tool's
// own, in numeric order.
std::string exit_status_help(std::span<const ExitStatusMeaning> own = {});

}  // namespace cli
