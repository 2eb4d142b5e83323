// What a debugger sees of the machine's run loop: the machine's Debugger
// (debugger.h) calls a DebugHook whenever the core halts (a breakpoint, a
// step done, a watched access, a fault, or because the hook asked) and does
// what it answers; while the core runs it asks the hook, at a bounded
// wall-clock rate, whether to halt. Board time stands still while the hook has the core.
// The machine knows no debugger protocol; a gdb stub implements the hook.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vboard/cpu.h"

namespace vboard {

enum class HaltReason {
  waiting,      // before the first instruction, as asked, or after a reset
  interrupted,  // the hook asked for it (interrupt_requested)
  breakpoint,   // before an instruction with a breakpoint (before the IT instruction whose block holds it)
  step,         // one instruction done (an IT block counts as one); or an exception came first
  watchpoint,   // right after an instruction that accessed a watched range (after its IT block)
  bus_fault,    // the run would end with a bus fault
  hard_fault,   // HardFault taken and never left
  lockup,       // a fault at HardFault priority
  stuck,        // any other end the firmware would come to (a handler that never returns, a wait for nothing)
};

struct Halt {
  HaltReason reason = HaltReason::waiting;
  Address data_address = 0;  // watchpoint: the first watched byte the access touched
  bool write = false;        // watchpoint: the access was a write
  std::string detail;        // what the machine would have reported (faults)
};

// What the core does once the hook lets go of it.
enum class DebugResume {
  run,     // until the next halt
  step,    // one instruction (an IT block as one), then halt with HaltReason::step
  range,   // at full speed while the PC stays in the hook's step_range(), then halt with HaltReason::step
  end,     // end the run here (with the fault's outcome when it halted on one)
  detach,  // run on as if no debugger had been there (breakpoints and watchpoints are gone)
};

// The kinds of access a watchpoint halts on.
enum class WatchAccess : unsigned { read = 1, write = 2, any = 3 };

// A debugger's range step: [start, end). The core halts before the first
// instruction outside it that it comes to (a branch or call out, an
// exception taken, the code after the range), as at a breakpoint, watchpoint
// or fault inside it.
// Calls from the range to the functions in step_over run to their return
// (the core back at the return address, its stack as at the call) halting
// only where a run would, as gdb's next does by itself with a breakpoint at
// the return address.
struct StepRange {
  Address start = 0, end = 0;
  std::vector<Address> step_over;
  bool contains(Address pc) const { return pc >= start && pc < end; }
};

class DebugHook {
 public:
  virtual ~DebugHook() = default;
  virtual DebugResume halted(const Halt& halt) = 0;
  // Where DebugResume::range steps (asked right after halted() answers it).
  virtual StepRange step_range() const { return {}; }
  // Cheap: the machine asks every few milliseconds of wall time while the core runs.
  virtual bool interrupt_requested() = 0;
};

}  // namespace vboard
