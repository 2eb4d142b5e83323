// The virtual board's machine: a Cortex-M4 core (the CPU emulator behind our
// Cpu interface), the memories it works on, the ELF image placed in them as
// a programmer leaves it, exception entry and return, the scheduler of board
// time (the core runs until the board's next event, then the machine lets
// the board catch up and takes what became pending), idle and busy-wait
// fast-forward, and the reports of faults and stalls.
//
// It knows no firmware symbol and no pin: what a tool wants to watch
// subscribes to exception entries and returns, to the scheduling points, or
// to the board's signals. Peripheral accesses reach the board stamped with
// the cycle of their own instruction.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vboard/access_finder.h"
#include "vboard/board.h"
#include "vboard/cpu.h"
#include "vboard/debugger.h"
#include "vboard/elf_image.h"
#include "vboard/exceptions.h"
#include "vboard/timing.h"

namespace vboard {

enum class Outcome {
  completed,       // the limit was reached, or an observer ended the run
  firmware_fault,  // HardFault taken and never left, lockup, a handler that never returns
  bus_fault,       // unmapped memory, or a peripheral register the board does not model
  emulator_error,  // the CPU emulator gave up
  board_limit,     // the firmware used a mode or feature the board's models do not have
};

struct RunResult {
  Outcome outcome = Outcome::completed;
  std::string report;  // empty when completed
  Address pc = 0;
};

class Machine final : private CpuEvents, private MemoryQuery {
 public:
  static constexpr std::uint8_t kRamFill = 0xA5;  // what RAM holds before the firmware writes it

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
  // At every scheduling point: at least every kMaxSlice core cycles of board
  // time, with the board up to date (the place for watchdogs).
  void on_service(std::function<void()> f) { service_hooks_.push_back(std::move(f)); }
  // About every `interval` of wall time while running.
  void on_progress(std::function<void()> f, std::chrono::milliseconds interval) {
    on_progress_ = std::move(f);
    progress_interval_ = interval;
  }

  // Runs until board time reaches `until` (for ever if not given), an
  // observer stops it, or the firmware faults.
  RunResult run(std::optional<Seconds> until);
  // From an observer: end the run at the next block boundary (completed).
  void stop();
  // From an observer: end the run with this outcome.
  void fail(Outcome outcome, std::string report, Address pc);

  // Core cycles the code has taken so far; the board's time follows them.
  std::uint64_t cycles() const { return cycles_; }
  Seconds seconds() const { return board_.time().seconds(); }
  std::uint64_t instructions() const { return instructions_; }
  double wall_seconds() const { return wall_seconds_; }
  // Passes of counted busy waits that ran in one step each.
  std::uint64_t fast_forwarded_passes() const { return fast_forwarded_passes_; }
  // Where the core is about to go on: the block at a scheduling point.
  Address pc() const;
  // Peripheral accesses whose instruction could not be told for certain
  // (stamped at the first that fits).
  std::uint64_t guessed_stamps() const { return finder_.guesses(); }
  // The instruction of the last peripheral access.
  Address access_pc() const { return access_pc_; }
  // System resets the firmware asked for (SYSRESETREQ).
  std::uint64_t resets() const { return resets_; }

  // Memory as the core would read it; nullopt outside the memories the machine keeps.
  std::optional<std::uint32_t> peek(Address address, unsigned size) const;
  // Deepest use of the stack: bytes below the initial SP that no longer hold the fill.
  std::uint32_t stack_high_water() const;
  std::uint32_t initial_sp() const { return initial_sp_; }
  // "0x08002392 (HardFault_Handler)".
  std::string where(Address pc) const;

  // Debugging (machine_debug.cpp). With a hook attached, the core halts at
  // breakpoints, after steps and watched accesses, on a fault instead of
  // ending the run, and when the hook asks; halted wall time is not in
  // wall_seconds(). Without breakpoints and watchpoints the core runs at
  // full speed. halt_first: halt before the first instruction.
  void attach_debugger(DebugHook& hook, bool halt_first);
  // Halts before the instruction at address; one inside an IT block halts
  // before its IT instruction. False outside the memories.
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
  std::uint32_t debug_register(Reg r) const;
  void set_debug_register(Reg r, std::uint32_t value);
  bool debug_read(Address address, std::span<std::uint8_t> out);
  bool debug_write(Address address, std::span<const std::uint8_t> data);
  // A system reset while halted: the chip's peripherals and the core as
  // after power-on (memory keeps its contents); the core waits at the reset vector.
  void reset();
  // The hook ended the run (DebugResume::end).
  bool ended_by_debugger() const;

  // Longest stretch the core runs without the machine looking at the wall
  // clock; and how often it looks while an interrupt is held off by a mask.
  static constexpr std::uint64_t kMaxSlice = 4'000'000;
  static constexpr std::uint64_t kMaskedPoll = 1'000;

 private:
  struct BlockInfo;
  struct Debugging;
  struct MemoryArea {
    board::memory_map::Region region;
    std::vector<std::uint8_t>* storage;
  };

  void on_block(Address address, std::uint32_t bytes) override;
  void on_exception_return(std::uint32_t exc_return) override;
  void on_core_fault(CoreFault fault, Address pc) override;
  void on_watched_instruction(Address address) override;
  void on_step(Address address) override;
  void on_watched_memory(Address address, unsigned size, bool write) override;
  std::uint32_t mmio_read(Address address, unsigned size) override;
  void mmio_write(Address address, std::uint32_t value, unsigned size) override;

  void place(const ElfImage& image);
  const MemoryArea* area(Address address, std::uint32_t size) const;
  BlockInfo& block_info(Address address, std::uint32_t bytes);
  void fill_block(BlockInfo& b, Address address, std::uint32_t bytes) const;
  // The cycle of a peripheral access: its block's start plus the cost of the instructions before it.
  // stored: what a store wrote (nothing for a load).
  std::uint64_t stamp(Address address, unsigned size, std::optional<std::uint32_t> stored);
  // After the access: the cycles its bus adds to the block, as the timing model has them.
  void charge_access(Address address, bool store);
  // The cycle the block's instruction i starts at, as the block runs now.
  std::uint64_t instruction_cycle(BlockInfo& b, std::size_t i);
  bool in_memory(Address address, std::uint32_t size) const override;
  std::optional<std::uint32_t> flash_word(Address address) const override;
  void sync(std::uint64_t to);
  std::uint64_t budget();
  enum class Service { go_on, redirected, stop };
  Service service_in_block(Address address);
  bool serve(Address address);  // false: the block does not run
  bool fast_forward(BlockInfo& head);
  bool take_exception(unsigned exception, std::optional<Address> return_address);
  void charge_entry();
  bool stalled(Address pc);
  bool clock_stopped(Address pc);
  void lockup(const Lockup& l);
  bool fp_instruction(BlockInfo& b, Address address);
  void settle_fpca();
  // SYSRESETREQ: the reset a debugger makes (reset()), counted.
  void system_reset();
  void peripheral_fault(const board::BusError& e, const char* access, unsigned size);
  void model_limit(const board::ModelLimit& e);

  // Debugging (machine_debug.cpp).
  static const CodeBlock& code_of(const BlockInfo& b);
  static bool writes_masks(const BlockInfo& b);
  void forget_blocks(Address address, std::uint32_t length);  // their code changed
  bool stepping() const;
  bool poll_debugger();  // true: the debugger asked for a halt
  bool debug_block(Address address, std::uint32_t bytes);  // true: the block is dealt with
  bool halted_in_place();           // a halt inside the code served; true: run on from there
  bool halted_between_slices();     // false: the run ends
  DebugResume serve_halt(Halt halt);
  void halt_before(Address address, Halt halt);
  bool may_skip_passes(std::span<const CodeBlock* const> path, Address word) const;
  void watched_io(Address address, unsigned size, bool write);
  void hook_instructions();
  double halted_seconds() const;
  void drop_translations(Address address, std::uint32_t length);

  Board& board_;
  const ElfImage& image_;
  std::unique_ptr<TimingModel> timing_;
  bool cacheable_timing_ = true;
  std::vector<std::uint8_t> flash_, sram_, ccm_;
  std::vector<MemoryArea> areas_;  // fixed once the constructor has mapped them
  mutable const MemoryArea* last_area_ = nullptr;  // the one area() found last
  std::unique_ptr<Cpu> cpu_;
  Exceptions exceptions_;
  bool fast_forward_ = true;
  bool reuse_waits_ = true;
  std::uint32_t initial_sp_ = 0, stack_floor_ = 0;

  std::uint64_t cycles_ = 0, deadline_ = 0, instructions_ = 0;
  // The block running now: where its first instruction started.
  BlockInfo* current_ = nullptr;
  std::uint64_t block_start_ = 0;
  AccessFinder finder_;
  Address access_pc_ = 0;  // the instruction of the last peripheral access
  std::size_t access_index_ = 0;  // ... its index in the block
  bool tail_chains_ = false;  // the last return is followed at once by an entry
  bool reset_pending_ = false;
  std::uint64_t resets_ = 0;
  // The blocks that ran last (for spotting a loop's head), newest at history_next_ - 1.
  struct Visit {
    BlockInfo* block = nullptr;
    Address address = 0;
  };
  static constexpr std::size_t kHistory = 4;
  std::array<Visit, kHistory> history_{};
  std::size_t history_next_ = 0, history_length_ = 0;
  std::uint64_t fast_forwarded_passes_ = 0;
  Address fall_through_ = 0;  // where the last block ends: a block elsewhere follows a taken branch
  std::vector<BlockInfo> blocks_;
  std::optional<Address> idle_at_;
  bool wfi_ = false;
  bool fpca_unset_ = false;  // the block that ran set CONTROL.FPCA, which FPCCR.ASPEN forbids
  std::optional<RunResult> failure_;
  bool board_limited_ = false;  // a model met what it cannot do: board time stands still from there
  bool must_stop_ = false;
  std::optional<Seconds> fault_since_;
  std::optional<Seconds> until_;
  board::Hertz until_rate_{};  // the clock rate until_cycle_ was worked out at
  std::uint64_t until_cycle_ = 0;
  bool running_ = false;
  Address service_pc_ = 0;
  std::chrono::steady_clock::time_point next_progress_;
  double wall_seconds_ = 0;
  std::unique_ptr<Debugging> debug_;  // while a debugger is attached
  bool block_checks_ = false;         // the debugger has something to do at the next block
  bool locked_up_ = false;            // the failure is a lockup

  std::vector<std::function<bool(unsigned)>> entry_hooks_;
  std::vector<std::function<void(unsigned)>> return_hooks_;
  std::vector<std::function<void()>> service_hooks_;
  std::function<void()> on_progress_;
  std::chrono::milliseconds progress_interval_{250};
};

}  // namespace vboard
