// SIGINT and SIGTERM as a request to stop: while a StopSignals lives, either
// signal only sets a flag that the run polls at its safe points (between
// ticks, between points), so it can finish its rows, mark its outputs
// "interrupted" and exit with kInterrupted. Outside that scope the signals
// keep their default action, so a command that never polls still dies at once.
#pragma once

#include <stdexcept>
#include <string>

namespace cli {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Whether a stop was asked for; cheap enough to ask every tick.
  bool requested() const;
  // "SIGINT" or "SIGTERM" once requested.
  std::string name() const;

  // Asks for a stop as the signals do (for tests and for a worker pool).
  static void request(int signal_number);
};

// Thrown by a command that stopped because of a StopSignals request, after
// its outputs are complete and marked; the message says what was done.
class Interrupted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// SIGPIPE and SIGXFSZ are ignored, so a closed pipe or a file size limit
// reaches the writer as an error it reports (and as exit status 1) instead
// of killing the tool without a word.
void report_write_failures();

}  // namespace cli
