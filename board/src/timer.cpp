#include "board/timer.h"

namespace board {

namespace {
// EGR's CC1G-CC4G and TG raise SR's CC1IF-CC4IF and TIF, at the same bits.
constexpr std::uint32_t kEventFlags = FieldMasks::of(Timer::kRegisters.row("EGR")).write_only & ~Timer::kUg;
static_assert(kEventFlags == (Timer::kRegisters.field("SR", "CC1IF").mask() | Timer::kRegisters.field("SR", "CC2IF").mask() |
                              Timer::kRegisters.field("SR", "CC3IF").mask() | Timer::kRegisters.field("SR", "CC4IF").mask() |
                              Timer::kRegisters.field("SR", "TIF").mask()));
}  // namespace

Timer::Timer(std::string name, unsigned counter_bits)
    : name_(std::move(name)), counter_max_(counter_bits >= 32 ? 0xFFFFFFFFu : (1u << counter_bits) - 1u) {
  reset();
}

void Timer::reset() {
  kRegisters.reset(regs_);
  regs_[ARR] &= counter_max_;  // the reload value resets to the counter's top
  psc_active_ = 0;
  arr_active_ = regs_[ARR];
  prescale_count_ = 0;
  updates_ = 0;
  notify();
}

void Timer::generate(std::uint32_t events) {
  if (events & kUg) {
    // The counter and the prescaler counter restart. Unless updates are
    // disabled the shadow registers load; URS keeps the flag down.
    regs_[CNT] = 0;
    prescale_count_ = 0;
    if ((cr1() & kUdis) == 0) update_event((cr1() & kUrs) == 0);
  }
  regs_[SR] |= events & kEventFlags;
  notify();
}

void Timer::update_event(bool set_flag) {
  psc_active_ = regs_[PSC];
  arr_active_ = regs_[ARR];
  if (set_flag) regs_[SR] |= kUif;
  ++updates_;
}

// Up-counting: the counter runs to the reload value and the next counter clock
// takes it to 0 with the update event. A counter above the reload value (ARR
// lowered without preload) first runs to the top of its range.
std::uint64_t Timer::clocks_to_overflow() const {
  const std::uint64_t per_count = std::uint64_t{psc_active_} + 1;
  const std::uint32_t top = regs_[CNT] <= arr_active_ ? arr_active_ : counter_max_;
  return std::uint64_t{top - regs_[CNT]} * per_count + (psc_active_ - prescale_count_) + 1;
}

std::uint64_t Timer::clocks_to_next_update() const {
  if (!counting() || blocked() || (cr1() & kUdis)) return kNever;
  return clocks_to_overflow();
}

std::uint64_t Timer::advance(std::uint64_t timer_clocks) {
  if (timer_clocks == 0 || !counting() || blocked()) return 0;
  if (cr1() & (kDir | kCms))
    throw ModelLimit(name_ + (cr1() & kCms ? " counts centre-aligned" : " counts down") + ", and only up-counting is modelled");
  const bool updates_enabled = (cr1() & kUdis) == 0;
  std::uint64_t events = 0;
  std::uint64_t clocks = timer_clocks;
  for (std::uint64_t to_overflow = clocks_to_overflow(); clocks >= to_overflow; to_overflow = clocks_to_overflow()) {
    clocks -= to_overflow;
    regs_[CNT] = 0;
    prescale_count_ = 0;
    if (updates_enabled) {
      update_event(true);
      ++events;
    }
    if (cr1() & kOpm) {  // one-pulse mode: the counter stops at the update event
      regs_[CR1] &= ~kCen;
      clocks = 0;
      break;
    }
    // The shadow registers now hold what every later update loads again, so
    // whole periods can be taken at once.
    const std::uint64_t period = clocks_to_overflow();
    const std::uint64_t periods = clocks / period;
    clocks -= periods * period;
    if (updates_enabled) {
      events += periods;
      updates_ += periods;
    }
  }
  const std::uint64_t ticks = prescale_count_ + clocks;
  const std::uint64_t per_count = std::uint64_t{psc_active_} + 1;
  regs_[CNT] += static_cast<std::uint32_t>(ticks / per_count);
  prescale_count_ = static_cast<std::uint32_t>(ticks % per_count);
  notify();
  return events;
}

}  // namespace board
