// Counted busy waits run many passes in one step. The machine tells it each
// block that runs; at a block that heads a loop whose last pass has just run
// (the blocks since it last began), the loop is judged once (BusyWait) and
// then as many of its passes as stay in the loop and end before the next
// scheduling point are applied at once: the registers, the flags and the
// counter word as running them would leave them, their cycles and
// instructions charged. A debugger's breakpoints and watchpoints keep the
// passes they would see.
#pragma once

#include <array>
#include <cstdint>

#include "vboard/block_table.h"
#include "vboard/cpu.h"
#include "vboard/memory.h"
#include "vboard/scheduler.h"
#include "vboard/timing.h"

namespace vboard {

class Debugger;

class FastForward {
 public:
  // on: off, every pass runs. keep_judgements: a head keeps what its last
  // few paths were judged to be (otherwise every path is judged afresh).
  FastForward(Cpu& cpu, Memory& memory, TimingModel& timing, Scheduler& scheduler, bool on, bool keep_judgements);

  bool on() const { return on_; }
  // A block began running.
  void visited(BlockInfo& b, Address address) {
    if (!on_) return;
    history_[next_] = Visit{&b, address};
    next_ = (next_ + 1) % kLoopBlocks;
    ++length_;
  }
  // The blocks so far are no loop's passes (an exception came between, or a halt).
  void forget_path() { length_ = 0; }
  // At a head that may be in a busy wait, before it runs again: true when
  // passes were applied (the core is at the head again, after them).
  // debugger: the one attached, if any.
  bool skip(BlockInfo& head, const Debugger* debugger);
  // Passes applied so far.
  std::uint64_t passes() const { return passes_; }

 private:
  struct Visit {
    BlockInfo* block = nullptr;
    Address address = 0;
  };
  bool skip_passes(BlockInfo& head, std::size_t length, const Debugger* debugger);

  Cpu& cpu_;
  Memory& memory_;
  TimingModel& timing_;
  Scheduler& scheduler_;
  const bool on_, keep_, cacheable_timing_;
  // The blocks that ran last, newest at next_ - 1.
  std::array<Visit, kLoopBlocks> history_{};
  std::size_t next_ = 0, length_ = 0;
  std::uint64_t passes_ = 0;
  BlockInfo::WaitPath unkept_;  // the path judged last, with judgements not kept
};

}  // namespace vboard
