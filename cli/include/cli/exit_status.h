// Exit statuses both tools use, so that a script can tell an unwritable
// output from a bad argument and an interrupted run from a finished one.
#pragma once

namespace cli {

enum ExitStatus : int {
  kDone = 0,
  kToolError = 1,     // an output could not be opened or written, or another error of the tool
  kBadInput = 2,      // bad arguments or input files
  kInterrupted = 130, // stopped by SIGINT or SIGTERM at a safe point; the outputs say so
};

// The lines of --help that describe the statuses above (the virtual board adds its own).
inline constexpr const char* kCommonExitStatuses =
    "  0    done\n"
    "  1    an output could not be opened or written (a bad path, a full disk, a closed\n"
    "       pipe), or another error of the tool\n"
    "  2    bad arguments or input files\n"
    "  130  interrupted by SIGINT or SIGTERM: the run stopped at a safe point, its\n"
    "       outputs hold whole rows and say \"interrupted\"";

}  // namespace cli
