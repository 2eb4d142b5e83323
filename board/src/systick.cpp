#include "board/systick.h"

#include <limits>

namespace board {

SysTick::SysTick() { kRegisters.reset(regs_); }

void SysTick::reset() {
  kRegisters.reset(regs_);
  exception_pending_ = false;
  reference_phase_ = 0;
}

std::uint32_t SysTick::read(std::uint32_t offset) { return kRegisters.read(*this, regs_, offset); }

void SysTick::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  kRegisters.write(*this, regs_, offset, value, lanes);
}

std::uint64_t SysTick::counter_clocks(std::uint64_t core_cycles) {
  if (regs_[CTRL] & kClkSource) return core_cycles;
  const std::uint64_t total = reference_phase_ + core_cycles;
  reference_phase_ = static_cast<unsigned>(total % kReferenceDivider);
  return total / kReferenceDivider;
}

void SysTick::count(std::uint64_t clocks) {
  if (clocks == 0) return;
  std::uint32_t& val = regs_[VAL];
  const std::uint32_t load = regs_[LOAD];
  if (val == 0) {
    // Reload; with LOAD 0 the counter stays at 0 and never counts 1 to 0.
    if (load == 0) return;
    val = load;
    --clocks;
  }
  if (clocks < val) {
    val -= static_cast<std::uint32_t>(clocks);
    return;
  }
  // Down to 0, then whole periods of a reload and LOAD decrements.
  clocks -= val;
  val = 0;
  std::uint64_t wraps = 1;
  if (load != 0) {
    const std::uint64_t period = std::uint64_t{load} + 1;
    wraps += clocks / period;
    const std::uint64_t rest = clocks % period;
    if (rest != 0) val = static_cast<std::uint32_t>(load - (rest - 1));
  }
  wraps_ += wraps;
  regs_[CTRL] |= kCountFlag;
  if (regs_[CTRL] & kTickInt) exception_pending_ = true;
}

std::uint64_t SysTick::cycles_to_next_wrap() const {
  const std::uint32_t val = regs_[VAL], load = regs_[LOAD];
  if (!enabled() || (val == 0 && load == 0)) return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t clocks = val != 0 ? val : std::uint64_t{load} + 1;
  if (regs_[CTRL] & kClkSource) return clocks;
  return clocks * kReferenceDivider - reference_phase_;
}

}  // namespace board
