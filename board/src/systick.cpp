#include "board/systick.h"

#include <limits>

namespace board {

std::uint32_t SysTick::read(std::uint32_t offset) {
  switch (offset) {
    case CTRL: {
      const std::uint32_t value = ctrl();
      count_flag_ = false;
      return value;
    }
    case LOAD: return load_;
    case VAL: return val_;
    case CALIB: return kCalib;
    default: unmodelled(offset);
  }
}

void SysTick::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  switch (offset) {
    case CTRL: {
      const bool was_enabled = enabled();
      ctrl_ = merge(ctrl_, value, lanes) & (kEnable | kTickInt | kClkSource);
      if (!was_enabled && enabled()) reference_phase_ = 0;
      break;
    }
    case LOAD: load_ = merge(load_, value, lanes) & kCounterMask; break;
    case VAL:  // any write clears the counter and the flag
      val_ = 0;
      count_flag_ = false;
      break;
    case CALIB: break;  // read-only
    default: unmodelled(offset);
  }
}

std::uint64_t SysTick::counter_clocks(std::uint64_t core_cycles) {
  if (ctrl_ & kClkSource) return core_cycles;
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
  if (val_ == 0) {
    // Reload; with LOAD 0 the counter stays at 0 and never counts 1 to 0.
    if (load_ == 0) return;
    val_ = load_;
    --clocks;
  }
  if (clocks < val_) {
    val_ -= static_cast<std::uint32_t>(clocks);
    return;
  }
  // Down to 0, then whole periods of a reload and LOAD decrements.
  clocks -= val_;
  val_ = 0;
  std::uint64_t wraps = 1;
  if (load_ != 0) {
    const std::uint64_t period = std::uint64_t{load_} + 1;
    wraps += clocks / period;
    const std::uint64_t rest = clocks % period;
    if (rest != 0) val_ = static_cast<std::uint32_t>(load_ - (rest - 1));
  }
  wraps_ += wraps;
  count_flag_ = true;
  if (ctrl_ & kTickInt) exception_pending_ = true;
}

std::uint64_t SysTick::cycles_to_next_wrap() const {
  if (!enabled() || (val_ == 0 && load_ == 0)) return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t clocks = val_ != 0 ? val_ : std::uint64_t{load_} + 1;
  if (ctrl_ & kClkSource) return clocks;
  return clocks * kReferenceDivider - reference_phase_;
}

}  // namespace board
