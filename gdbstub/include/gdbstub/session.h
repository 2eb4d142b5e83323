// The stub on a TCP connection, driven by the machine's run loop:
//
//   SessionOptions options;  // port, memory_map, commands (the tool's monitor commands), attach_timeout
//   options.port = port;
//   Session gdb(machine, std::move(options));
//   ResumeAction next = wait ? gdb.on_halt(StopEvent::of(StopReason::halted)) : ResumeAction::run;
//   while (running) {
//     run a slice, or one instruction when next is step (on while the pc
//     stays in gdb.step_range() when next is range);
//     if it stopped (breakpoint, step done, watchpoint, fault): next = gdb.on_halt(event);
//     else if (gdb.interrupt_requested()) next = gdb.on_halt(StopEvent::of(StopReason::interrupted));
//     kill: end the run; detach: run on without the debugger
//   }
//
// It listens on 127.0.0.1 only. One gdb at a time; a gdb that connects while
// the core runs finds it halted (interrupt_requested() says so), and one that
// goes away leaves no breakpoint or watchpoint behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "gdbstub/monitor.h"
#include "gdbstub/protocol.h"
#include "gdbstub/target.h"

namespace gdbstub {

struct SessionOptions {
  std::uint16_t port = 0;  // 0: any free port; port() tells which
  MemoryMap memory_map;
  Monitor commands;  // the tool's monitor commands
  // How long on_halt() waits for a gdb to connect; none: as long as it takes.
  std::optional<std::chrono::milliseconds> attach_timeout;
  // A descriptor that becomes readable when the tool is to stop (-1: none):
  // on_halt() then waits no longer, for a gdb or for its packets, and
  // answers kill (the connection stays open for exited()).
  int wake_fd = -1;
};

class Session {
 public:
  // Throws std::system_error when it cannot listen ("127.0.0.1:3333: Address already in use").
  Session(Target& target, SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::uint16_t port() const { return port_; }
  bool connected() const { return client_ >= 0; }

  // Cheap enough for every slice (one poll of the socket): true when gdb sent
  // Ctrl-C, a new gdb connected or the one connected went away; the machine
  // then stops and calls on_halt (which, for a gdb gone, answers detach).
  bool interrupt_requested();

  // The core has stopped. Serves gdb (waiting for one to connect first, up to
  // attach_timeout) until it resumes, kills or leaves. Without a gdb
  // at the end of the wait, detach; woken (wake_fd), kill.
  ResumeAction on_halt(const StopEvent& event);
  // Where a ResumeAction::range steps.
  StepRange step_range() const { return protocol_.step_range(); }
  const std::set<Address>& stepped_over_calls() const { return protocol_.stepped_over_calls(); }

  // The run is over, with this exit status: a gdb waiting for the core
  // hears that the program exited; the connection closes.
  void exited(unsigned status);

 private:
  enum class Wait { ready, timed_out, woken };
  Wait wait(int fd, int timeout_ms) const;  // until fd is readable
  bool accept_client(int timeout_ms);
  void drop_client();
  void send_output();
  // Reads what is there (waiting up to timeout_ms, -1 for ever); false when gdb has gone.
  bool read_client(int timeout_ms);

  Target& target_;
  Protocol protocol_;
  std::optional<std::chrono::milliseconds> attach_timeout_;
  int wake_fd_ = -1;
  bool woken_ = false;  // on_halt() gave up a wait for it
  int listener_ = -1;
  int client_ = -1;
  bool departed_ = false;  // the client went away while the core ran
  std::uint16_t port_ = 0;
};

}  // namespace gdbstub
