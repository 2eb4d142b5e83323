// The functions gdb steps over in the stepping command under way, so that the
// core can step over their later calls from the same range itself.
//
// gdb's next (and step, over a function without line information) range-steps
// the line; a call leaves the range, gdb sees the core stop at the function's
// entry, puts a breakpoint at the return address and continues; back there, it
// range-steps the same range again. Its choice depends only on the function
// and the command, so within one command it is the same at every call: a loop
// that calls four functions a pass would otherwise stop eight times a pass.
// This follows that exchange and names the functions it has seen gdb step
// over; any other exchange is a new command, and what it learnt is forgotten.
#pragma once

#include <set>

#include "gdbstub/target.h"

namespace gdbstub {

class SteppedOverCalls {
 public:
  // The core resumes: range-steps `range`, or (range empty) anything else.
  void resumed(ResumeAction action, const StepRange& range);
  // The core stopped at pc (lr as it was then): a range step's end, or a breakpoint.
  void stopped(StopReason reason, Address pc, Address lr, bool breakpoint_at_pc);
  // The functions to step over when the range step just begun calls them.
  const std::set<Address>& functions() const { return functions_; }

 private:
  enum class Phase {
    none,
    ranging,      // range-stepping range_
    at_entry,     // the range step ended at entry_, called from the range (return address return_)
    continuing,   // gdb continued from there, with a breakpoint at the return address
    returned,     // the core stopped at that breakpoint
  };
  Phase phase_ = Phase::none;
  StepRange range_;
  Address entry_ = 0, return_ = 0;
  std::set<Address> functions_;
};

}  // namespace gdbstub
