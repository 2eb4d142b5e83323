// The virtual board's machine: a Cortex-M4 core (the CPU emulator behind our
// Cpu interface) and the parts it is made of, wired to the core's events:
//   memory.h       the memories and the ELF image placed in them
//   block_table.h  what is known of each block of code the core runs
//   scheduler.h    board time, slices, scheduling points, idle
//   fast_forward.h counted busy waits run in one step
//   exceptions.h   exception entry and return, priorities, lazy FP stacking
//   fault_watch.h  faults, stalls, lockups and their reports
//   debugger.h     breakpoints, steps, watchpoints, halts (when a hook is attached)
//   semihosting.h  the calls a firmware makes of its debugger (BKPT 0xAB)
// Here: each block as it starts (a scheduling point due, a floating-point
// instruction, a branch to itself, a busy wait), exceptions taken and
// returned from, peripheral accesses stamped with the cycle of their own
// instruction, and the run loop.
//
// It knows no firmware symbol, no pin and no chip: the board (board.h) gives
// the memory map, the bus and board time; what a tool wants to watch
// subscribes to exception entries and returns or to the scheduling points.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vboard/access_finder.h"
#include "vboard/block_table.h"
#include "vboard/board.h"
#include "vboard/cpu.h"
#include "vboard/debugger.h"
#include "vboard/elf_image.h"
#include "vboard/exceptions.h"
#include "vboard/fast_forward.h"
#include "vboard/fault_watch.h"
#include "vboard/memory.h"
#include "vboard/scheduler.h"
#include "vboard/semihosting.h"
#include "vboard/timing.h"

namespace vboard {

class Machine final : private CpuEvents {
 public:
  struct Options {
    Timing timing = Timing::chip;
    // Counted busy waits run in one step when nothing can happen before
    // their passes are done (the same registers, memory and cycles as
    // running every pass).
    bool fast_forward = true;
    ChipOptions chip{};
    // Answers worked out once and given again where what they were worked
    // out from is the same: each gives what working it out again would (a
    // test turns each off and compares).
    struct Reuse {
      bool access_answers = true;  // which instruction made each peripheral access of a block's run
      bool wait_analysis = true;   // a loop head's busy-wait analysis, and which blocks can be in no wait
    } reuse{};
  };

  // Places the image in the board's memories as the programmer leaves them
  // and takes SP and PC from the vector table. Throws BadElf.
  Machine(Board& board, const ElfImage& image, Options options);
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Board& board() { return board_; }
  const ElfImage& image() const { return image_; }
  const TimingModel& timing() const { return *timing_; }
  Cpu& cpu() { return *cpu_; }

  // Before each exception entry; an observer that returns false ends the run
  // there (completed), before the entry.
  void on_exception_entry(std::function<bool(unsigned exception)> f) { entry_hooks_.push_back(std::move(f)); }
  // After each exception return has unstacked.
  void on_exception_return(std::function<void(unsigned exception)> f) { return_hooks_.push_back(std::move(f)); }
  // At every scheduling point: at least every Scheduler::kMaxSlice core
  // cycles of board time, with the board up to date (the place for watchdogs).
  void on_service(std::function<void()> f) { scheduler_.on_service(std::move(f)); }
  // About every `interval` of wall time while running.
  void on_progress(std::function<void()> f, std::chrono::milliseconds interval) {
    scheduler_.on_progress(std::move(f), interval);
  }

  // Runs until board time reaches `until` (for ever if not given), an
  // observer stops it, or the firmware faults.
  RunResult run(std::optional<Seconds> until);
  // From an observer: end the run at the next block boundary (completed).
  void stop() { scheduler_.stop(); }
  // From an observer: end the run with this outcome.
  void fail(Outcome outcome, std::string report, Address pc) { faults_.fail(outcome, std::move(report), pc); }

  // Core cycles the code has taken so far; the board's time follows them.
  std::uint64_t cycles() const { return scheduler_.cycles(); }
  Seconds seconds() const { return board_.time().seconds(); }
  std::uint64_t instructions() const { return scheduler_.instructions(); }
  double wall_seconds() const { return scheduler_.wall_seconds(); }
  // Passes of counted busy waits that ran in one step each.
  std::uint64_t fast_forwarded_passes() const { return fast_forward_.passes(); }
  // Where the core is about to go on: the block at a scheduling point.
  Address pc() const { return scheduler_.pc(); }
  // Peripheral accesses whose instruction could not be told for certain
  // (stamped at the first that fits).
  std::uint64_t guessed_stamps() const { return finder_.guesses(); }
  // The instruction of the last peripheral access.
  Address access_pc() const { return access_pc_; }
  // System resets the firmware asked for (SYSRESETREQ).
  std::uint64_t resets() const { return resets_; }
  // The firmware's semihosting calls: where its writes go, and the exit
  // that ended the run (completed) if it asked for one.
  Semihosting& semihosting() { return semihosting_; }
  const Semihosting& semihosting() const { return semihosting_; }

  // Memory as the core would read it; nullopt outside the memories the machine keeps.
  std::optional<std::uint32_t> peek(Address address, unsigned size) const { return memory_.peek(address, size); }
  // See Memory::host.
  const std::uint8_t* host_memory(Address address, unsigned size) const { return memory_.host(address, size); }
  // Deepest use of the stack: bytes below the initial SP that no longer hold the fill.
  std::uint32_t stack_high_water() const { return memory_.stack_high_water(); }
  std::uint32_t initial_sp() const { return memory_.initial_sp(); }
  // "0x08002392 (HardFault_Handler)".
  std::string where(Address pc) const { return faults_.where(pc); }

  // The debugger: attached, it halts the core as the hook asks (debugger.h).
  Debugger& attach_debugger(DebugHook& hook, bool halt_first) {
    debugger_.attach(hook, halt_first);
    return debugger_;
  }
  Debugger& debugger() { return debugger_; }
  // The hook ended the run (DebugResume::end).
  bool ended_by_debugger() const { return debugger_.ended(); }
  // A system reset (a debugger's, or SYSRESETREQ): the chip's peripherals
  // and the core as after power-on (memory keeps its contents); the core
  // waits at the reset vector.
  void reset();

 private:
  void on_block(Address address, std::uint32_t bytes) override;
  void on_exception_return(std::uint32_t exc_return) override;
  void on_core_fault(CoreFault fault, Address pc) override;
  void on_watched_instruction(Address address) override { debugger_.on_watched_instruction(address); }
  void on_step(Address address) override { debugger_.on_step(address); }
  void on_watched_memory(Address address, unsigned size, bool write) override {
    debugger_.on_watched_memory(address, size, write);
  }
  std::uint32_t mmio_read(Address address, unsigned size) override;
  void mmio_write(Address address, std::uint32_t value, unsigned size) override;

  // The cycle of a peripheral access: its block's start plus the cost of the instructions before it.
  // stored: what a store wrote (nothing for a load).
  std::uint64_t stamp(Address address, unsigned size, std::optional<std::uint32_t> stored);
  bool ending() const { return faults_.failed() || scheduler_.stopping(); }
  enum class Service { go_on, redirected, stop };
  Service service_in_block(Address address);
  bool serve(Address address);  // false: the block does not run
  bool take_exception(unsigned exception, std::optional<Address> return_address);
  void idle(std::uint64_t slice);
  bool fp_instruction(BlockInfo& b, Address address);
  void settle_fpca();
  // SYSRESETREQ: the reset a debugger makes, counted.
  void system_reset();
  // A memory fault's report names the instruction that made the access.
  StopInfo located(StopInfo info);
  // A BKPT 0xAB at pc: answered, and the core goes on after it (false: another BKPT).
  bool semihosting_call(Address pc);

  Board& board_;
  const ElfImage& image_;
  Memory memory_;
  std::unique_ptr<TimingModel> timing_;
  std::unique_ptr<Cpu> cpu_;
  Exceptions exceptions_;
  BlockTable blocks_;
  Scheduler scheduler_;
  FaultWatch faults_;
  FastForward fast_forward_;
  Debugger debugger_;
  Semihosting semihosting_;

  AccessFinder finder_;
  Address access_pc_ = 0;         // the instruction of the last peripheral access
  std::size_t access_index_ = 0;  // ... its index in the block
  std::uint64_t resets_ = 0;
  bool fpca_unset_ = false;  // the block that ran set CONTROL.FPCA, which FPCCR.ASPEN forbids

  std::vector<std::function<bool(unsigned)>> entry_hooks_;
  std::vector<std::function<void(unsigned)>> return_hooks_;
};

}  // namespace vboard
