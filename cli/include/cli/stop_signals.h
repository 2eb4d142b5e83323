// SIGINT and SIGTERM as a request to stop. Both tools call
// catch_stop_signals() as the first thing main() does; from then on either
// signal only records the request, which the tool acts on at its safe points
// (between ticks, between points) and in every wait for another process (a
// gdb client, the other end of a FIFO: wait_for() gives up), so that it
// finishes its rows, marks its outputs "interrupted" and exits with
// kInterrupted. The request stays for the rest of the process: a tool polls
// it wherever it can take long.
//
// For scripts and tests that signal a tool: when TONELOCK_READY_FD names an
// open descriptor, catch_stop_signals() writes "ready\n" to it and closes it,
// so that whoever waits there knows from when a signal is handled.
#pragma once

#include <stdexcept>
#include <string>

namespace cli {

// Installs the handlers (once; later calls do nothing).
void catch_stop_signals();

// Whether a stop was asked for; cheap enough to ask every tick.
bool stop_requested();
// "SIGINT" or "SIGTERM" once requested.
std::string stop_signal_name();
// Asks for a stop as the signals do (for tests and for a worker pool).
void request_stop(int signal_number);

// A view of the request, for the code that polls it. Making one catches the
// signals if main() has not yet.
class StopSignals {
 public:
  StopSignals() { catch_stop_signals(); }
  bool requested() const { return stop_requested(); }
  std::string name() const { return stop_signal_name(); }
  static void request(int signal_number) { request_stop(signal_number); }
};

// A descriptor that is readable once a stop was asked for (-1 before
// catch_stop_signals()), for waits that poll descriptors of their own.
int stop_descriptor();

// Waits until fd is ready for `events` (POLLIN, POLLOUT; an error or a hang-up
// counts as ready, for the read or write to report), timeout_ms passed (-1:
// none) or a stop is asked for. A negative fd waits only for the time or the stop.
enum class Ready { ready, timed_out, stopping };
Ready wait_for(int fd, short events, int timeout_ms);

// A wait for another process (a reader or a writer of a FIFO) given up
// because a stop was asked for; the tool ends as it does at a safe point.
class WaitAbandoned : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by a command that stopped because of a stop request, after its
// outputs are complete and marked; the message says what was done.
class Interrupted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// SIGPIPE and SIGXFSZ are ignored, so a closed pipe or a file size limit
// reaches the writer as an error it reports (and as exit status 1) instead
// of killing the tool without a word.
void report_write_failures();

}  // namespace cli
