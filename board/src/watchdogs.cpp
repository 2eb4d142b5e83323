#include "board/watchdogs.h"

#include <algorithm>

namespace board {

IndependentWatchdog::IndependentWatchdog() { reset(); }

void IndependentWatchdog::reset() {
  kRegisters.reset(regs_);
  const bool was_started = started_;
  started_ = unlocked_ = expired_ = false;
  counter_ = 0xFFF;
  prescale_count_ = 0;
  if (was_started && started_changed_) started_changed_(false);
  report();
}

std::uint32_t IndependentWatchdog::divider() const { return 4u << std::min<std::uint32_t>(regs_[PR] & 7u, 6u); }

void IndependentWatchdog::key(std::uint32_t k) {
  unlocked_ = k == kUnlock;
  if (k == kReload) {
    counter_ = regs_[RLR] & 0xFFFu;
  } else if (k == kStart && !started_) {
    started_ = true;
    counter_ = 0xFFF;
    prescale_count_ = 0;
    if (started_changed_) started_changed_(true);
  }
  report();
}

std::uint64_t IndependentWatchdog::clocks_to_next_event() const {
  if (!running()) return kNoClocks;
  return std::uint64_t{counter_} * divider() + (divider() - prescale_count_);
}

void IndependentWatchdog::advance(std::uint64_t lsi_clocks) {
  if (!running() || lsi_clocks == 0) return;
  const std::uint64_t per = divider();
  const std::uint64_t to_expiry = clocks_to_next_event();
  if (lsi_clocks >= to_expiry) {
    counter_ = 0;
    prescale_count_ = 0;
    expired_ = true;
    report();
    return;
  }
  const std::uint64_t ticks = prescale_count_ + lsi_clocks;
  counter_ -= static_cast<std::uint32_t>(ticks / per);
  prescale_count_ = static_cast<std::uint32_t>(ticks % per);
}

WindowWatchdog::WindowWatchdog() { reset(); }

void WindowWatchdog::reset() {
  kRegisters.reset(regs_);
  prescale_count_ = 0;
  reset_request_ = false;
  events_ = 0;
  notify();
  report();
}

std::uint32_t WindowWatchdog::divider() const { return 4096u << ((regs_[CFR] >> 7) & 3u); }

void WindowWatchdog::cr_written(Written w) {
  const bool was_active = (w.before & kWdga) != 0;
  regs_[CR] |= w.before & kWdga;  // only a reset clears WDGA
  if (!activated()) return report();
  // Refreshing outside the window, or clearing T6, resets the chip.
  const std::uint32_t window = regs_[CFR] & 0x7Fu;
  if ((was_active && (w.before & 0x7Fu) > window) || (regs_[CR] & 0x40u) == 0) reset_request_ = true;
  report();
}

std::uint64_t WindowWatchdog::clocks_to_count(std::uint32_t value) const {
  const std::uint32_t now = counter();
  if (value >= now) return kNoClocks;
  return std::uint64_t{now - value - 1} * divider() + (divider() - prescale_count_);
}

std::uint64_t WindowWatchdog::clocks_to_next_event() const {
  if (!running()) return kNoClocks;
  std::uint64_t n = clocks_to_count(0x3F);
  if (regs_[CFR] & kEwi) n = std::min(n, clocks_to_count(0x40));
  return n;
}

void WindowWatchdog::advance(std::uint64_t pclk1_clocks) {
  while (pclk1_clocks > 0 && running()) {
    const std::uint64_t to_ewi = clocks_to_count(0x40), to_reset = clocks_to_count(0x3F);
    const std::uint64_t next = std::min(to_ewi, to_reset);
    if (pclk1_clocks < next) {
      const std::uint64_t ticks = prescale_count_ + pclk1_clocks;
      regs_[CR] = (regs_[CR] & ~0x7Fu) | (counter() - static_cast<std::uint32_t>(ticks / divider()));
      prescale_count_ = static_cast<std::uint32_t>(ticks % divider());
      break;
    }
    pclk1_clocks -= next;
    prescale_count_ = 0;
    if (next == to_ewi) {
      regs_[CR] = (regs_[CR] & ~0x7Fu) | 0x40u;
      regs_[SR] |= kEwif;
      if (regs_[CFR] & kEwi) ++events_;
      notify();
    } else {
      regs_[CR] = (regs_[CR] & ~0x7Fu) | 0x3Fu;
      reset_request_ = true;
      ++events_;
    }
  }
  report();
}

}  // namespace board
