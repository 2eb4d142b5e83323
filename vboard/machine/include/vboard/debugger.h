// The machine under a debugger: breakpoints, steps and watchpoints, halts
// that leave board time and the run's outputs as if the core had never
// stopped, and the registers and memory as a debugger reads and writes
// them. Inert until a DebugHook is attached (Machine::attach_debugger);
// without breakpoints and watchpoints the core runs at full speed.
//
// The first part of the interface is the debugger's (a gdb stub, a test);
// the second is what the machine calls as the core runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "vboard/block_table.h"
#include "vboard/board.h"
#include "vboard/cpu.h"
#include "vboard/debug_hook.h"
#include "vboard/elf_image.h"
#include "vboard/exceptions.h"
#include "vboard/fast_forward.h"
#include "vboard/fault_watch.h"
#include "vboard/memory.h"
#include "vboard/scheduler.h"

namespace vboard {

class Debugger {
 public:
  Debugger(Cpu& cpu, Memory& memory, BlockTable& blocks, Board& board, Scheduler& scheduler, FaultWatch& faults,
           Exceptions& exceptions, FastForward& fast_forward, const ElfImage& image);

  // With a hook attached, the core halts at breakpoints, after steps and
  // watched accesses, on a fault instead of ending the run, and when the
  // hook asks; halted wall time is not in the run's. halt_first: halt
  // before the first instruction.
  void attach(DebugHook& hook, bool halt_first);
  bool attached() const { return s_.has_value(); }

  // Halts before the instruction at address; one inside an IT block halts
  // before its IT instruction. False outside the memories, or with no hook attached.
  bool set_breakpoint(Address address);
  void clear_breakpoint(Address address);
  // Halts right after an instruction whose access of the kind touches
  // [address, address + length), in memory or a peripheral's register
  // (debugger accesses and exception stacking never do). While one is set,
  // every instruction is hooked: the core runs slower.
  bool set_watchpoint(Address address, std::uint32_t length, WatchAccess kind);
  void clear_watchpoint(Address address, std::uint32_t length, WatchAccess kind);
  // Registers and memory as a debugger sees them: no time passes, no
  // watchpoint sees it; writes reach flash (translated code of it is
  // dropped) and peripherals. False when a byte is not mapped.
  std::uint32_t read_register(Reg r) const;
  void write_register(Reg r, std::uint32_t value);
  bool read_memory(Address address, std::span<std::uint8_t> out);
  bool write_memory(Address address, std::span<const std::uint8_t> data);
  // The hook ended the run (DebugResume::end).
  bool ended() const { return s_ && s_->ended; }
  // Wall time the hook has had the core.
  double halted_seconds() const { return s_ ? std::chrono::duration<double>(s_->halted).count() : 0.0; }

  // --- What the machine calls -------------------------------------------------

  // Something to do at the next block boundary; then on_block: true when
  // the block is dealt with (the rest of a block a halt cut short).
  bool block_checks() const { return block_checks_; }
  bool on_block(Address address, std::uint32_t bytes);
  // The engine's reports, where the debugger asked for them.
  void on_watched_instruction(Address address);
  void on_step(Address address);
  void on_watched_memory(Address address, unsigned size, bool write);
  // A peripheral access the machine serves, for the watchpoints on peripherals.
  void watched_io(Address address, unsigned size, bool write) {
    if (s_->watching_io) on_watched_memory(address, size, write);
  }
  bool stepping() const { return s_ && s_->step; }
  // At a scheduling point while the core runs: true when the hook asked for a halt.
  bool poll();
  // The core stopped inside the code for a halt: true when it is to go on from there.
  bool halted_in_place();
  // Between slices: a halt due (or a fault the run would end with) is
  // served; false when the run is to end.
  bool halted_between_slices();
  // Whether the passes of a busy wait through these blocks, with its
  // counter at `word`, may be run in one step (none is watched or would halt).
  bool may_skip_passes(std::span<const CodeBlock* const> path, Address word) const;
  // The machine was reset: what the core was doing is forgotten.
  void after_reset();

 private:
  // The state while a hook is attached.
  struct State {
    explicit State(DebugHook& h) : hook(&h) {}

    DebugHook* hook;

    // Each breakpoint with where the core halts for it (itself, or the IT
    // instruction of the IT block it is in), and how many use each place.
    std::map<Address, Address> breakpoints;
    std::map<Address, unsigned> stop_points;

    struct Watch {
      Address address;
      std::uint32_t length;
      WatchAccess kind;
    };
    std::vector<Watch> watches;
    bool watching_io = false;  // a watch reaches into a peripheral window

    // A halt to report. In place: it came inside the code, and the core goes
    // on from there as if it had never stopped; otherwise at the run loop,
    // between slices, where the core goes on as from any scheduling point.
    std::optional<Halt> pending;
    bool in_place = false;
    bool halt_at_block = false;  // halt at the next block boundary
    bool watch_hit = false;      // halt before the next instruction (one outside an IT block): a watched access came

    // The instruction the core resumed at: it runs once before a breakpoint there halts again.
    std::optional<Address> pass_over;

    // One instruction from `from`; the instructions of an IT block there up to `end` go with it.
    struct Step {
      Address from = 0, end = 0;
      bool started = false;
    };
    std::optional<Step> step;
    // A range step: the core runs while its blocks start in the range; the
    // instruction at its end is hooked for a block that runs on past it.
    std::optional<StepRange> range;
    // A call from the range to a function it steps over, running to its return.
    struct Call {
      Address return_to = 0;
      std::uint32_t sp = 0;  // at the call: back in the caller's frame when the stack is up to it again
    };
    std::optional<Call> call;

    // A block cut short by a halt before one of its instructions: the cycles
    // and instructions given back, charged again when the rest of it runs.
    struct Continuation {
      Address at = 0, end = 0;
      BlockInfo* block = nullptr;
      std::uint64_t cycles = 0, instructions = 0;
    };
    std::optional<Continuation> continuation;

    std::optional<RunResult> fault;  // the failure the present halt stands for
    bool changed = false;            // the debugger wrote registers, memory or a peripheral
    bool faults_halt = true;         // until a debugger leaves; again once one answers a halt
    bool ended = false;              // DebugResume::end

    std::chrono::steady_clock::time_point next_poll{};
    std::chrono::steady_clock::duration halted{};

    bool needs_blocks() const { return halt_at_block || pass_over || continuation || range; }
  };

  DebugResume serve_halt(Halt halt);
  void halt_before(Address address, Halt halt);
  // Where a halt lands inside an IT block it cannot stop in: after the block.
  void halt_after_block(Halt halt);
  void start_range(StepRange range, Address pc);
  bool leaves_range(Address address);
  void end_range();
  void hook_instructions();
  void drop_translations(Address address, std::uint32_t length);
  const board::memory_map::Region* window_at(Address address) const;  // a peripheral window of the board's map

  Cpu& cpu_;
  Memory& memory_;
  BlockTable& blocks_;
  Board& board_;
  Scheduler& scheduler_;
  FaultWatch& faults_;
  Exceptions& exceptions_;
  FastForward& fast_forward_;
  const ElfImage& image_;
  std::optional<State> s_;     // while a hook is attached
  bool block_checks_ = false;  // there is something to do at the next block
};

}  // namespace vboard
