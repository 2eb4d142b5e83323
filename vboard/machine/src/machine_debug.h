// The machine's state while a debugger is attached (machine_debug.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "vboard/machine.h"

namespace vboard {

struct Machine::Debugging {
  explicit Debugging(DebugHook& h) : hook(&h) {}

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

  bool needs_blocks() const { return halt_at_block || pass_over || continuation; }
};

}  // namespace vboard
