#include "board/systick.h"

#include <limits>

namespace board {

constexpr RegisterTable<SysTick, 0x10> SysTick::kRegisters{{
    // A read returns COUNTFLAG and clears it; enabling restarts the HCLK/8 divider.
    {.offset = CTRL, .reset = kClkSource, .writable = kEnable | kTickInt | kClkSource,
     .read = [](SysTick& s, std::uint32_t, std::uint32_t) {
       const std::uint32_t value = s.ctrl();
       s.count_flag_ = false;
       return value;
     },
     .written = [](SysTick& s, Written w) {
       if (!(w.before & kEnable) && s.enabled()) s.reference_phase_ = 0;
     }},
    {.offset = LOAD, .writable = kCounterMask},
    // Any write clears the counter and the flag.
    {.offset = VAL, .writable = 0, .written = [](SysTick& s, Written) {
       s.regs_[VAL] = 0;
       s.count_flag_ = false;
     }},
    {.offset = CALIB, .reset = kCalib, .access = Access::read_only},
}};

SysTick::SysTick() { kRegisters.reset(regs_); }

void SysTick::reset() {
  kRegisters.reset(regs_);
  count_flag_ = exception_pending_ = false;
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

void SysTick::advance(std::uint64_t core_cycles) {
  if (!enabled()) return;
  count(counter_clocks(core_cycles));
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
  count_flag_ = true;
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
