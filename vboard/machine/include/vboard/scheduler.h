// Board time and when the machine looks at it. The core's cycles are
// charged here as the timing model has them (each block whole as it starts,
// exception entries and returns, peripheral wait states, stretches the core
// idles through, the passes of a busy wait run in one step); the board is
// brought up to them before each peripheral access and at each scheduling
// point. A scheduling point comes at the board's next event (a timer, an
// input edge), at the end of the run, after kMaxSlice cycles at the most
// (the wall clock, the observers) and every kMaskedPoll while a mask holds
// off a pending interrupt: there the machine takes what became pending.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "board/peripheral.h"
#include "vboard/block_table.h"
#include "vboard/board.h"
#include "vboard/cpu.h"
#include "vboard/exceptions.h"
#include "vboard/timing.h"

namespace vboard {

class Scheduler {
 public:
  // Longest stretch the core runs without the machine looking at the wall
  // clock; and how often it looks while an interrupt is held off by a mask.
  static constexpr std::uint64_t kMaxSlice = 4'000'000;
  static constexpr std::uint64_t kMaskedPoll = 1'000;

  Scheduler(Board& board, TimingModel& timing, const Exceptions& exceptions, Cpu& cpu);

  // --- The core's cycles --------------------------------------------------

  std::uint64_t cycles() const { return cycles_; }
  std::uint64_t instructions() const { return instructions_; }

  // A block starts: charged whole, with the refill a taken branch to it costs.
  void run_block(BlockInfo& b, Address address, std::uint32_t bytes) {
    const bool follows_on = address == fall_through_;
    tail_chains_ = false;
    const BlockCost c = cacheable_ ? (follows_on ? b.follows : b.taken) : timing_.block(b.code, follows_on);
    block_start_ = cycles_ + c.lead;
    cycles_ = block_start_ + c.cycles;
    instructions_ += b.instruction_count;
    current_ = &b;
    fall_through_ = address + bytes;
  }
  // The block running now (nullptr before the first, and after a reset).
  BlockInfo* current() const { return current_; }
  // The cycle the running block's instruction i starts at, as the block runs now.
  std::uint64_t instruction_cycle(BlockInfo& b, std::size_t i) {
    if (!cacheable_) return std::min(block_start_ + timing_.instruction_start(b.code, i), cycles_);
    if (b.starts.empty()) fill_starts(b);
    return std::min(block_start_ + b.starts[i], cycles_);
  }
  // After instruction i of the running block accessed a peripheral: the
  // cycles its bus adds to the block, as the timing model has them.
  void charge_access(std::size_t i, Address address, bool store) {
    if (cacheable_ || current_ == nullptr) return;
    const std::int64_t more = timing_.peripheral_access(i, address, store);
    if (more >= 0) {
      cycles_ += static_cast<std::uint64_t>(more);
    } else {
      give_back_bus(static_cast<std::uint64_t>(-more));
    }
  }
  // An exception entry as Exceptions made it last (tail-chained when it
  // follows a return at once); a return, which tail-chains when an
  // exception can be taken right after it; the deferred floating-point save.
  void charge_entry();
  void charge_return();
  void charge_fp_save() { cycles_ += timing_.deferred_fp_save(); }
  // Passes of a busy wait run in one step.
  void charge_passes(std::uint64_t passes, std::uint64_t pass_cycles, std::uint64_t pass_instructions) {
    cycles_ += passes * pass_cycles;
    instructions_ += passes * pass_instructions;
  }
  // A halt before instruction `at` of the running block gives back what did
  // not run; the rest of the block, when it runs, is charged as it was.
  void give_back(std::uint64_t at, std::uint64_t instructions) {
    cycles_ = at;
    instructions_ -= instructions;
  }
  void resume_block(BlockInfo& b, Address end, std::uint64_t cycles, std::uint64_t instructions) {
    cycles_ += cycles;
    instructions_ += instructions;
    current_ = &b;
    fall_through_ = end;
  }

  // --- Board time ---------------------------------------------------------

  // The board brought up to `to` core cycles (never back). A model that
  // meets what it cannot do stops board time there for good: the machine
  // hears of it (on_board_limit) and the run ends.
  void sync(std::uint64_t to) {
    if (board_limited_) return;
    const std::uint64_t now = board_.time().cycles().value;
    if (to > now) advance(to - now);
  }
  void catch_up() { sync(cycles_); }
  // Before any write to the board (the timing model may keep what it read of it).
  void board_written() { timing_.board_written(); }
  void board_limit(const board::ModelLimit& e);
  bool board_limited() const { return board_limited_; }
  void on_board_limit(std::function<void(const board::ModelLimit&)> f) { on_board_limit_ = std::move(f); }
  Seconds seconds() const { return board_.time().seconds(); }

  // --- Scheduling points --------------------------------------------------

  // The core is at a scheduling point: the next block is due for one.
  bool due() const { return cycles_ >= deadline_; }
  // The next scheduling point: at the next block, after `slice` cycles of
  // board time, one budget() from board time, or that if it is sooner.
  void call_now() { deadline_ = 0; }
  void start_slice(std::uint64_t slice) { deadline_ = board_.time().cycles().value + slice; }
  void next_point() { start_slice(budget()); }
  void bring_forward() { deadline_ = std::min(deadline_, board_.time().cycles().value + budget()); }
  // Cycles until the next scheduling point from board time (at least 1).
  std::uint64_t budget();
  // Of passes of `pass_cycles` each, the last starting its last block
  // `last_start` cycles into it: how many end before the next scheduling
  // point, each of their blocks starting before it (0 if none).
  std::uint64_t passes_in_time(std::uint64_t last_start, std::uint64_t pass_cycles) const {
    if (cycles_ + last_start >= deadline_) return 0;
    return (deadline_ - 1 - cycles_ - last_start) / pass_cycles + 1;
  }
  // A system reset the board asked for (SYSRESETREQ): taken at the next scheduling point.
  void reset_due() {
    reset_due_ = true;
    deadline_ = 0;
  }
  bool reset_is_due() const { return reset_due_; }
  // Where the core goes on from the last scheduling point.
  Address pc() const { return pc_; }
  void at_point(Address pc) { pc_ = pc; }

  // At every scheduling point, with the board up to date (the place for watchdogs).
  void on_service(std::function<void()> f) { service_hooks_.push_back(std::move(f)); }
  void serve_observers() {
    for (const auto& hook : service_hooks_) hook();
  }
  // About every `interval` of wall time while running.
  void on_progress(std::function<void()> f, std::chrono::milliseconds interval) {
    on_progress_ = std::move(f);
    progress_interval_ = interval;
  }
  bool progress_due() const { return on_progress_ && std::chrono::steady_clock::now() >= next_progress_; }
  // Calls the progress observer if its time has come; halted: wall time the core was halted, not counted.
  void report_progress(double halted);

  // --- The run --------------------------------------------------------------

  // A run to `until` (for ever if not given) begins; stopping: it is to end at once.
  void begin_run(std::optional<Seconds> until, bool stopping);
  // It ended; the wall time it took, less `halted`.
  void end_run(double halted);
  bool running() const { return running_; }
  double wall_seconds() const { return wall_seconds_; }
  bool has_end() const { return until_.has_value(); }
  bool at_end() const { return until_ && seconds() >= *until_; }
  // End the run at the next block boundary.
  void stop() {
    must_stop_ = true;
    deadline_ = 0;
    cpu_.stop();
  }
  // End it at the next look (the core is not running).
  void end_at_next_look() { must_stop_ = true; }
  bool stopping() const { return must_stop_; }
  // A stop that a debugger's halt took the place of.
  void go_on() { must_stop_ = false; }

  // --- Idle -----------------------------------------------------------------

  // The core waits: at a branch to itself (which only an exception leaves), or in WFI.
  void idle_at(Address address) { idle_at_ = address; }
  void wait_for_interrupt() { wfi_ = true; }
  bool idle() const { return idle_at_ || wfi_; }
  const std::optional<Address>& self_loop() const { return idle_at_; }
  // An exception wakes the core; a step runs a branch to itself once.
  void wake() {
    idle_at_.reset();
    wfi_ = false;
  }
  void leave_self_loop() { idle_at_.reset(); }
  // Something will happen by itself: a board event, or the end of the run.
  bool something_comes() const;
  // The core idles through `slice` cycles.
  void pass_idle(std::uint64_t slice) {
    cycles_ += slice;
    timing_.idle(slice);
  }

  // A system reset: the core waits at pc; nothing is running or due.
  void reset(Address pc);

 private:
  void advance(std::uint64_t cycles);
  void fill_starts(BlockInfo& b);
  void give_back_bus(std::uint64_t cycles);

  Board& board_;
  TimingModel& timing_;
  const bool cacheable_;
  const Exceptions& exceptions_;
  Cpu& cpu_;

  std::uint64_t cycles_ = 0, instructions_ = 0, deadline_ = 0;
  // The block running now: where its first instruction started.
  BlockInfo* current_ = nullptr;
  std::uint64_t block_start_ = 0;
  Address fall_through_ = 0;  // where the last block ends: a block elsewhere follows a taken branch
  bool tail_chains_ = false;  // the last return is followed at once by an entry
  bool board_limited_ = false;
  std::function<void(const board::ModelLimit&)> on_board_limit_;

  std::optional<Seconds> until_;
  board::Hertz until_rate_{};  // the clock rate until_cycle_ was worked out at
  std::uint64_t until_cycle_ = 0;
  bool running_ = false, must_stop_ = false, reset_due_ = false;
  Address pc_ = 0;
  std::optional<Address> idle_at_;
  bool wfi_ = false;

  std::vector<std::function<void()>> service_hooks_;
  std::function<void()> on_progress_;
  std::chrono::milliseconds progress_interval_{250};
  std::chrono::steady_clock::time_point wall_start_, next_progress_;
  double wall_seconds_ = 0;
};

}  // namespace vboard
