#include "board/timer.h"

namespace board {

namespace {
constexpr std::uint32_t kEventFlags = 0x5Eu;  // EGR CC1G-CC4G and TG raise SR CC1IF-CC4IF and TIF
}  // namespace

std::uint32_t Timer::read(std::uint32_t offset) {
  switch (offset) {
    case CR1: return cr1_;
    case CR2: return cr2_;
    case SMCR: return smcr_;
    case DIER: return dier_;
    case SR: return sr_;
    case EGR: return 0;
    case CCMR1: return ccmr_[0];
    case CCMR2: return ccmr_[1];
    case CCER: return ccer_;
    case CNT: return cnt_;
    case PSC: return psc_;
    case ARR: return arr_;
    case CCR1: case CCR2: case CCR3: case CCR4: return ccr_[(offset - CCR1) / 4];
    case DCR: return dcr_;
    case OR: return or_;
    default: unmodelled(offset);
  }
}

void Timer::write_other(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  switch (offset) {
    case CR1: cr1_ = merge(cr1_, value, lanes) & 0x3FFu; break;
    case CR2: cr2_ = merge(cr2_, value, lanes) & 0xF8u; break;
    case SMCR: smcr_ = merge(smcr_, value, lanes) & 0xFFF7u; break;
    case DIER: dier_ = merge(dier_, value, lanes) & 0x5F5Fu; break;
    case EGR: {
      const std::uint32_t events = value & lanes;
      if (events & kUg) {
        // The counter and the prescaler counter restart. Unless updates are
        // disabled the shadow registers load; URS keeps the flag down.
        cnt_ = 0;
        prescale_count_ = 0;
        if ((cr1_ & kUdis) == 0) update_event((cr1_ & kUrs) == 0);
      }
      sr_ |= events & kEventFlags;
      break;
    }
    case CCMR1: ccmr_[0] = merge(ccmr_[0], value, lanes); break;
    case CCMR2: ccmr_[1] = merge(ccmr_[1], value, lanes); break;
    case CCER: ccer_ = merge(ccer_, value, lanes); break;
    case CNT: cnt_ = merge(cnt_, value, lanes) & counter_max_; break;
    // The prescaler is buffered: a new value counts from the next update event.
    case PSC: psc_ = merge(psc_, value, lanes) & 0xFFFFu; break;
    case ARR:
      arr_ = merge(arr_, value, lanes) & counter_max_;
      if ((cr1_ & kArpe) == 0) arr_active_ = arr_;
      break;
    case CCR1: case CCR2: case CCR3: case CCR4: {
      std::uint32_t& ccr = ccr_[(offset - CCR1) / 4];
      ccr = merge(ccr, value, lanes);
      break;
    }
    case DCR: dcr_ = merge(dcr_, value, lanes); break;
    case OR: or_ = merge(or_, value, lanes); break;
    default: unmodelled(offset);
  }
}

void Timer::update_event(bool set_flag) {
  psc_active_ = psc_;
  arr_active_ = arr_;
  if (set_flag) sr_ |= kUif;
  ++updates_;
}

// Up-counting: the counter runs to the reload value and the next counter clock
// takes it to 0 with the update event. A counter above the reload value (ARR
// lowered without preload) first runs to the top of its range.
std::uint64_t Timer::clocks_to_overflow() const {
  const std::uint64_t per_count = std::uint64_t{psc_active_} + 1;
  const std::uint32_t top = cnt_ <= arr_active_ ? arr_active_ : counter_max_;
  return std::uint64_t{top - cnt_} * per_count + (psc_active_ - prescale_count_) + 1;
}

std::uint64_t Timer::clocks_to_next_update() const {
  if (!counting() || blocked() || (cr1_ & kUdis)) return kNever;
  return clocks_to_overflow();
}

std::uint64_t Timer::advance(std::uint64_t timer_clocks) {
  if (!counting() || blocked() || timer_clocks == 0) return 0;
  if (cr1_ & (kDir | kCms))
    throw ModelLimit(name_ + (cr1_ & kCms ? " counts centre-aligned" : " counts down") + ", and only up-counting is modelled");
  const bool updates_enabled = (cr1_ & kUdis) == 0;
  std::uint64_t events = 0;
  std::uint64_t clocks = timer_clocks;
  for (std::uint64_t to_overflow = clocks_to_overflow(); clocks >= to_overflow; to_overflow = clocks_to_overflow()) {
    clocks -= to_overflow;
    cnt_ = 0;
    prescale_count_ = 0;
    if (updates_enabled) {
      update_event(true);
      ++events;
    }
    if (cr1_ & kOpm) {  // one-pulse mode: the counter stops at the update event
      cr1_ &= ~kCen;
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
  cnt_ += static_cast<std::uint32_t>(ticks / per_count);
  prescale_count_ = static_cast<std::uint32_t>(ticks % per_count);
  notify();
  return events;
}

}  // namespace board
