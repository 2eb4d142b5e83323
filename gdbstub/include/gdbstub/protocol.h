// The remote protocol without a transport: bytes from gdb in, bytes to gdb
// out, the Target behind it. Session puts it on a TCP connection; tests and
// a fuzzer feed it bytes directly (receive, then take_output).
//
// Supported: qSupported (PacketSize, QStartNoAckMode, qXfer features and
// memory map, swbreak, hwbreak, vContSupported), ?, g/G, p/P, m/M/X,
// c/C/s/S and vCont (c, C, s, S, r: range stepping; signals are ignored), k and vKill, D,
// Z0/Z1 and Z2/Z3/Z4 in any number, qRcmd, vFlashErase/vFlashWrite/vFlashDone
// (gdb's load), the single-thread queries (qC, qfThreadInfo, H, T, qAttached),
// Ctrl-C. Anything else gets the empty reply that means "not supported".
//
// Restarts (target extended-remote): '!' turns extended mode on; vRun (gdb's
// run and starti) and R reset the target (Target::reset), and vRun answers
// with the stop at the reset vector, so gdb fetches every register afresh.
// In extended mode a kill (vKill, k) holds the core for a vRun to come: a gdb
// that goes away instead ends the run as a kill does (take_killed).
//
// A monitor command cannot tell gdb that registers changed: after "monitor
// reset" gdb shows what it had until it next stops (or it is told to forget
// them: maintenance flush register-cache).
// Errors: E01 malformed packet, E02 no such register, E03 memory not
// accessible (or a flash erase outside the memory map's flash regions), E04
// the target refused a breakpoint or watchpoint, E05 packet longer than
// PacketSize.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "gdbstub/monitor.h"
#include "gdbstub/packet.h"
#include "gdbstub/stepped_over_calls.h"
#include "gdbstub/target.h"

namespace gdbstub {

class Protocol {
 public:
  // commands: the tool's monitor commands; "reset" (Target::reset) and
  // "reason" (why the core is halted) are added unless the tool has its own.
  Protocol(Target& target, MemoryMap memory_map, Monitor commands);

  // Bytes from gdb, in pieces of any size. Packets that arrive while the core
  // runs wait until it stops; only acks and Ctrl-C count then.
  void receive(std::string_view bytes);
  // The core has stopped: tells gdb if it waits for a stop reply, keeps the
  // reply for '?', then serves the packets that waited.
  void stopped(const StopEvent& event);
  // gdb has gone: its breakpoints and watchpoints are cleared and the next
  // gdb starts afresh (acks on, nothing waiting).
  void disconnected();
  // The program ended (the machine's run is over) with this exit status: a
  // gdb waiting for the core to stop hears so ("W").
  void exited(unsigned status);

  // What to send to gdb, in order, since the last call.
  std::string take_output();
  // Set once a packet resumed the core (c, s, vCont, k, vKill, D).
  std::optional<ResumeAction> take_resume();
  // The range of the last ResumeAction::range.
  StepRange step_range() const { return step_range_; }
  // Functions whose calls from that range the core may run to their return
  // without a halt: gdb has stepped over each already in this command.
  const std::set<Address>& stepped_over_calls() const { return stepped_over_.functions(); }
  // Ctrl-C arrived while the core ran.
  bool take_interrupt();
  bool running() const { return running_; }
  // gdb killed the program in extended mode and has not run it again (read once).
  bool take_killed() { return std::exchange(killed_, false); }

 private:
  void serve();
  void handle(std::string_view packet);
  void reply(std::string_view payload);
  void console(std::string_view text);
  void resume(ResumeAction action);

  void read_registers();
  void write_registers(std::string_view hex);
  void read_register(std::string_view args);
  void write_register(std::string_view args);
  void read_memory(std::string_view args);
  void write_memory(std::string_view args, bool binary);
  void write_target(Address address, std::span<const std::uint8_t> bytes);
  void continue_or_step(std::string_view packet);
  void vcont(std::string_view actions);
  void insert_point(std::string_view args, bool insert);
  void query(std::string_view packet);
  void transfer(std::string_view args);
  void flash(std::string_view packet);
  void monitor(std::string_view hex);
  void kill(bool answer);
  void restart();

  std::string stop_reply(const StopEvent& event);
  std::uint64_t gdb_register(unsigned number);
  void set_gdb_register(unsigned number, std::uint64_t value);
  void clear_points();

  Target& target_;
  MemoryMap memory_map_;
  Monitor monitor_;
  PacketReader reader_;
  std::deque<PacketReader::Event> waiting_;  // packets that came while the core ran

  std::string output_;
  std::string last_reply_;  // resent on '-'
  bool ack_mode_ = true;
  bool gdb_swbreak_ = false, gdb_hwbreak_ = false;  // gdb understands these stop reasons

  bool extended_ = false;  // '!': gdb may restart (vRun) and a kill waits for it
  bool killed_ = false;    // killed in extended mode, not yet run again

  bool running_ = false;
  bool stop_awaited_ = false;  // gdb resumed the core and waits for the stop reply
  bool interrupt_ = false;
  std::optional<ResumeAction> resume_;
  StepRange step_range_;
  SteppedOverCalls stepped_over_;
  StopEvent last_stop_;
  std::string last_stop_reply_ = "S05";

  struct BreakpointUse {
    unsigned software = 0, hardware = 0;
  };
  std::map<Address, BreakpointUse> breakpoints_;
  std::map<std::tuple<Address, std::uint32_t, WatchKind>, unsigned> watchpoints_;
};

}  // namespace gdbstub
