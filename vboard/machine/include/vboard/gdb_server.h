// The gdb stub (gdbstub/) on the virtual board: the machine's debugger
// (registers, memories and peripherals, breakpoints and watchpoints) as
// gdb's target, its debug hook as the stub's run loop. Listens on 127.0.0.1 only.
#pragma once

#include <gdbstub/session.h>

#include <cstdint>
#include <span>

#include "board/memory_map.h"
#include "vboard/board.h"
#include "vboard/debugger.h"
#include "vboard/machine.h"

namespace vboard {

class GdbServer final : public gdbstub::Target, public DebugHook {
 public:
  // Listens at once (port 0: a free one, port() says which); throws
  // std::system_error when it cannot. commands: the tool's monitor commands;
  // wake_fd: readable when the tool is to stop (a halted core then waits no
  // longer for gdb, and the run ends).
  GdbServer(Machine& machine, std::uint16_t port, gdbstub::Monitor commands, int wake_fd = -1);

  std::uint16_t port() const { return session_.port(); }
  // The run is over with this exit status: a gdb waiting for the core hears that it exited.
  void run_ended(unsigned status) { session_.exited(status); }

  // What gdb is told of the memories: flash with its sectors, the boot alias
  // read-only, the RAMs, the peripheral windows.
  static gdbstub::MemoryMap memory_map(std::span<const board::memory_map::Region> regions,
                                       std::span<const Board::SectorRun> sectors);

  std::uint32_t read_register(gdbstub::Register r) override;
  void write_register(gdbstub::Register r, std::uint32_t value) override;
  bool read_memory(gdbstub::Address address, std::span<std::uint8_t> out) override;
  bool write_memory(gdbstub::Address address, std::span<const std::uint8_t> data) override;
  bool set_breakpoint(gdbstub::Address address) override;
  void clear_breakpoint(gdbstub::Address address) override;
  bool set_watchpoint(gdbstub::Address address, std::uint32_t length, gdbstub::WatchKind kind) override;
  void clear_watchpoint(gdbstub::Address address, std::uint32_t length, gdbstub::WatchKind kind) override;
  void reset() override;
  // DHCSR.C_DEBUGEN while gdb is connected.
  void debugger_connected(bool connected) override { machine_.board().set_debugger_attached(connected); }

  DebugResume halted(const Halt& halt) override;
  StepRange step_range() const override {
    const auto& calls = session_.stepped_over_calls();
    return {session_.step_range().start, session_.step_range().end, {calls.begin(), calls.end()}};
  }
  bool interrupt_requested() override { return session_.interrupt_requested(); }

 private:
  Machine& machine_;
  Debugger& debugger_;
  gdbstub::Session session_;
};

}  // namespace vboard
