// A reader that closes standard output early (`tonelock-sim trace ... | head`)
// has what it wanted: the tool then ends as any other command on a closed
// pipe does, killed by SIGPIPE (the shell reports 141), without a message.
// SIGPIPE itself stays ignored during the run (report_write_failures), so
// the writer sees the failure first and the tool can close and mark its
// other outputs before it goes.
#pragma once

namespace cli {

// Whether standard output is a pipe or socket that no one reads any more.
bool standard_output_reader_gone();

// Ends the process by SIGPIPE, as if its write had not been caught.
[[noreturn]] void end_on_closed_pipe();

}  // namespace cli
