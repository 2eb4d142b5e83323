#include "gdbstub/stepped_over_calls.h"

namespace gdbstub {

void SteppedOverCalls::resumed(ResumeAction action, const StepRange& range) {
  if (action == ResumeAction::range) {
    const bool same = range.start == range_.start && range.end == range_.end;
    if (same && phase_ == Phase::returned) {
      functions_.insert(entry_);
    } else if (!same || phase_ != Phase::ranging) {
      functions_.clear();  // another command
    }
    range_ = range;
    phase_ = Phase::ranging;
    return;
  }
  phase_ = action == ResumeAction::run && phase_ == Phase::at_entry ? Phase::continuing : Phase::none;
  if (phase_ == Phase::none) functions_.clear();
}

void SteppedOverCalls::stopped(StopReason reason, Address pc, Address lr, bool breakpoint_at_pc) {
  switch (phase_) {
    case Phase::ranging:
      // Out of the range into a call whose return lies in it.
      if (reason == StopReason::step && range_.contains(lr & ~1u) && !range_.contains(pc)) {
        entry_ = pc;
        return_ = lr & ~1u;
        phase_ = Phase::at_entry;
        return;
      }
      break;
    case Phase::continuing:
      if (reason == StopReason::breakpoint && breakpoint_at_pc && pc == return_) {
        phase_ = Phase::returned;
        return;
      }
      break;
    default: break;
  }
  phase_ = Phase::none;
}

}  // namespace gdbstub
