#include "vboard/scheduler.h"

#include <limits>

namespace vboard {

namespace {
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
}  // namespace

Scheduler::Scheduler(Board& board, TimingModel& timing, const Exceptions& exceptions, Cpu& cpu)
    : board_(board), timing_(timing), cacheable_(timing.cacheable()), exceptions_(exceptions), cpu_(cpu) {}

void Scheduler::fill_starts(BlockInfo& b) {
  b.starts.resize(b.code.instructions.size());
  for (std::size_t k = 0; k < b.starts.size(); ++k) b.starts[k] = timing_.instruction_start(b.code, k);
}

// A bus that made the running block shorter: never back before what the board has already seen.
void Scheduler::give_back_bus(std::uint64_t cycles) {
  const std::uint64_t now = board_.time().cycles().value;
  cycles_ = std::max(now, cycles_ - std::min(cycles_, cycles));
}

void Scheduler::charge_entry() {
  cycles_ += timing_.exception_entry(
      {exceptions_.last_vector(), exceptions_.last_target(), exceptions_.last_entry_saved_fp(), tail_chains_});
  tail_chains_ = false;
  fall_through_ = exceptions_.last_target();  // the handler's first fetch is in the entry's cost
}

void Scheduler::charge_return() {
  // An exception that can be taken now follows at once: the chip chains into it.
  tail_chains_ = exceptions_.takeable() != 0;
  cycles_ += timing_.exception_return(exceptions_.last_target(), tail_chains_);
  fall_through_ = exceptions_.last_target();  // the refetch is in the return's cost
}

void Scheduler::advance(std::uint64_t cycles) {
  try {
    board_.advance(board::Cycles{cycles});
  } catch (const board::ModelLimit& e) {
    board_limit(e);
  }
  // A watchdog that expired asks for a reset.
  if (board_.take_reset_request()) reset_due();
}

// The models cannot go on: board time stands still from here, and the run ends with what ran so far.
void Scheduler::board_limit(const board::ModelLimit& e) {
  board_limited_ = true;
  if (on_board_limit_) on_board_limit_(e);
}

std::uint64_t Scheduler::budget() {
  std::uint64_t b = std::min(board_.cycles_to_next_event().value, kMaxSlice);
  if (until_) {
    // Where the end of the run lands changes only with the core clock.
    const board::Hertz clock = board_.core_clock();
    if (clock != until_rate_) {
      until_rate_ = clock;
      until_cycle_ = board_.time().cycle_at(*until_, clock).value;
    }
    const std::uint64_t now = board_.time().cycles().value;
    b = std::min(b, until_cycle_ > now ? until_cycle_ - now : 0);
  }
  if (exceptions_.masked() && exceptions_.highest_pending() != 0) b = std::min(b, kMaskedPoll);
  return std::max<std::uint64_t>(b, 1);
}

void Scheduler::report_progress(double halted) {
  if (!on_progress_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_progress_) return;
  wall_seconds_ = std::chrono::duration<double>(now - wall_start_).count() - halted;
  on_progress_();
  next_progress_ = now + progress_interval_;
}

void Scheduler::begin_run(std::optional<Seconds> until, bool stopping) {
  until_ = until;
  until_rate_ = board::Hertz{};
  running_ = true;
  must_stop_ = stopping;
  wall_start_ = std::chrono::steady_clock::now();
  next_progress_ = wall_start_ + progress_interval_;
}

void Scheduler::end_run(double halted) {
  wall_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count() - halted;
  running_ = false;
}

bool Scheduler::something_comes() const { return board_.cycles_to_next_event().value != kNever || until_; }

void Scheduler::reset(Address pc) {
  pc_ = pc;
  idle_at_.reset();
  wfi_ = false;
  current_ = nullptr;
  fall_through_ = 0;
  deadline_ = 0;
  tail_chains_ = reset_due_ = false;
}

}  // namespace vboard
