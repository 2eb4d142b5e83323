// The seam between the stub and the machine that runs the core.
//
// The machine implements Target: registers, memory, breakpoints and
// watchpoints (it implements them itself, no code is patched), reset. The
// machine's run loop drives a Session (session.h): it calls on_halt() with a
// StopEvent whenever the core stops and gets back what gdb wants next; while
// the core runs it polls interrupt_requested() between slices. Board time
// stands still while on_halt() blocks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gdbstub {

using Address = std::uint32_t;

// The core's registers as the machine holds them, 32 bits each. The stub
// builds gdb's view from these: d0 to d15 from pairs of s registers, and the
// numbering of the target description.
enum class Register : unsigned {
  r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, sp, lr, pc,
  xpsr,
  msp, psp, primask, basepri, faultmask, control,
  s0,  // s0 to s31 follow
  fpscr = s0 + 32,
};
inline constexpr unsigned kRegisterCount = static_cast<unsigned>(Register::fpscr) + 1;
constexpr Register s_register(unsigned n) { return static_cast<Register>(static_cast<unsigned>(Register::s0) + n); }

// What a watchpoint stops on; also what access the machine saw.
enum class WatchKind { write, read, access };

// What the machine offers gdb through qXfer:memory-map:read. gdb reads and
// writes nothing outside these regions, and writes flash only through its
// flash commands (load), one erase block at a time.
struct MemoryRegion {
  enum class Kind { ram, rom, flash };
  Kind kind = Kind::ram;
  Address start = 0;
  std::uint32_t length = 0;
  std::uint32_t block_size = 0;  // flash only: the erase block (sector) size
};
using MemoryMap = std::vector<MemoryRegion>;

class Target {
 public:
  virtual ~Target() = default;

  virtual std::uint32_t read_register(Register r) = 0;
  virtual void write_register(Register r, std::uint32_t value) = 0;

  // False when any byte of the range is not mapped (nothing need be done
  // then). Debugger accesses have no wait states and touch no breakpoint or
  // watchpoint; writes may reach flash (gdb's load writes the image there).
  virtual bool read_memory(Address address, std::span<std::uint8_t> out) = 0;
  virtual bool write_memory(Address address, std::span<const std::uint8_t> data) = 0;

  // The core stops before it executes the instruction at address. The stub
  // asks once per address, however many gdb breakpoints share it.
  virtual bool set_breakpoint(Address address) = 0;
  virtual void clear_breakpoint(Address address) = 0;

  // The core stops after an access of the kind that touches a byte of
  // [address, address + length); the machine reports which access it was
  // (StopEvent::watchpoint). The stub asks once per distinct range and kind.
  virtual bool set_watchpoint(Address address, std::uint32_t length, WatchKind kind) = 0;
  virtual void clear_watchpoint(Address address, std::uint32_t length, WatchKind kind) = 0;

  // Core and board as after power-on; the core stays halted at the reset vector.
  virtual void reset() = 0;

  // A gdb has connected (true) or gone (false): the chip's debug port is in
  // use, as its own registers may tell the firmware.
  virtual void debugger_connected(bool /*connected*/) {}
};

// Why the core stopped, as the machine tells the session.
enum class StopReason {
  halted,       // held before it ran (waiting for gdb at the reset vector), or after reset
  interrupted,  // the machine stopped because interrupt_requested() said so
  breakpoint,   // the pc is at a breakpoint, its instruction not yet executed
  step,         // one instruction done
  watchpoint,   // an access hit a watched range (data_address, access)
  bus_fault,    // a bus fault the firmware could not handle (data_address when known)
  hard_fault,   // the core took or escalated to HardFault and went no further
  lockup,       // a fault at HardFault priority: the core has locked up
};

struct StopEvent {
  StopReason reason = StopReason::halted;
  Address data_address = 0;
  WatchKind access = WatchKind::write;  // watchpoint: read or write
  std::string detail;  // a line for the user ("HardFault: vector read failed at 0x..."), may be empty

  static StopEvent of(StopReason reason, std::string detail = {}) { return {reason, 0, WatchKind::write, std::move(detail)}; }
  static StopEvent watchpoint(Address address, WatchKind access) { return {StopReason::watchpoint, address, access, {}}; }
  static StopEvent bus_fault(Address address, std::string detail) {
    return {StopReason::bus_fault, address, WatchKind::write, std::move(detail)};
  }
};

// What gdb wants the core to do once on_halt returns.
enum class ResumeAction {
  run,     // continue until the next stop
  step,    // execute one instruction, then report StopReason::step (or whatever stopped it first)
  range,   // step on while the pc stays in the step range (StepRange), then report StopReason::step
  kill,    // gdb killed the program: end the run
  detach,  // gdb is gone (detached, disconnected, or never came): run on without it
};

// gdb's range step (vCont;r): one instruction, then more as long as the pc
// stops in [start, end). The core may run the range at full speed, but must
// stop wherever the pc leaves it (a branch, a call, an exception taken) and
// at every breakpoint and watchpoint inside it.
struct StepRange {
  Address start = 0, end = 0;
  bool contains(Address pc) const { return pc >= start && pc < end; }
};

}  // namespace gdbstub
