// A debugger's halts as the run controller sees them: the hook between the
// machine and the gdb server that tells the controller when board time
// stops and starts again (so that pacing starts afresh after a halt, and a
// page shows the core held).
#pragma once

#include "control/controller.h"
#include "vboard/debug_hook.h"
#include "vboard/machine.h"

namespace vboard {

class HaltNotice final : public DebugHook {
 public:
  HaltNotice(DebugHook& debugger, control::Controller& controller, const Machine& machine)
      : debugger_(debugger), controller_(controller), machine_(machine) {}

  DebugResume halted(const Halt& halt) override {
    controller_.halt_began(now());
    const DebugResume resume = debugger_.halted(halt);
    controller_.halt_ended(now());
    return resume;
  }
  StepRange step_range() const override { return debugger_.step_range(); }
  bool interrupt_requested() override { return debugger_.interrupt_requested(); }

 private:
  double now() const { return static_cast<double>(machine_.seconds()); }

  DebugHook& debugger_;
  control::Controller& controller_;
  const Machine& machine_;
};

}  // namespace vboard
