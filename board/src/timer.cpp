#include "board/timer.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

namespace board {

namespace {
constexpr std::uint32_t kOcPreload = 1u << 3;      // OCxPE, in a channel's byte of CCMR
constexpr std::uint32_t kMoe = 1u << 15;           // BDTR
constexpr std::uint32_t kEce = 1u << 14;           // SMCR
constexpr std::uint32_t kComplementary = 0x444u;   // CCER's CC1NE to CC3NE

template <typename F>
void for_each_channel(unsigned mask, F&& f) {
  for (; mask != 0; mask &= mask - 1) f(static_cast<unsigned>(std::countr_zero(mask)));
}
}  // namespace

template <TimerKind Kind>
TimerBlock<Kind>::TimerBlock(std::string name, unsigned counter_bits)
    : name_(std::move(name)), counter_max_(counter_bits >= 32 ? 0xFFFFFFFFu : (1u << counter_bits) - 1u) {
  reset();
}

template <TimerKind Kind>
void TimerBlock<Kind>::reset() {
  kRegisters.reset(regs_);
  regs_[ARR] &= counter_max_;  // the reload value resets to the counter's top
  psc_active_ = 0;
  arr_active_ = regs_[ARR];
  ccr_active_ = {};
  prescale_count_ = 0;
  repetitions_left_ = 0;
  refs_ = 0;
  updates_ = 0;
  events_ = 0;
  channels_changed();
  notify();
}

template <TimerKind Kind>
std::uint32_t TimerBlock<Kind>::master_mode() const {
  if constexpr (Kind == TimerKind::two_channel || Kind == TimerKind::one_channel) {
    return ~0u;  // no trigger output
  } else {
    return (regs_[CR2] >> 4) & 7u;
  }
}

template <TimerKind Kind>
void TimerBlock<Kind>::generate(std::uint32_t events) {
  constexpr std::uint32_t kEventFlags = FieldMasks::of(kRegisters.row("EGR")).write_only & ~kUg;
  if (events & kUg) {
    // The counter and the prescaler counter restart. Unless updates are
    // disabled the shadow registers load; URS keeps the flag down.
    regs_[CNT] = 0;
    prescale_count_ = 0;
    if ((cr1() & kUdis) == 0) update_event((cr1() & kUrs) == 0);
    if (master_mode() == kMmsReset) trigger_.set(trigger_.value() + 1);
    refresh_pwm();
  }
  // CCxG, TG, COMG and BG raise the flags at the same bits of SR.
  regs_[SR] |= events & kEventFlags;
  refresh_outputs();
  notify();
}

template <TimerKind Kind>
void TimerBlock<Kind>::update_event(bool set_flag) {
  const bool was_blocked = blocked();
  psc_active_ = regs_[PSC];
  arr_active_ = regs_[ARR];
  for (unsigned ch = 0; ch < kChannels; ++ch) ccr_active_[ch] = regs_[CCR1 + 4 * ch];
  if constexpr (kAdvanced) repetitions_left_ = regs_[RCR] & 0xFFu;
  if (set_flag) regs_[SR] |= kUif;
  ++updates_;
  if (master_mode() == kMmsUpdate) trigger_.set(trigger_.value() + 1);
  if (blocked() != was_blocked) report();
}

template <TimerKind Kind>
typename TimerBlock<Kind>::CompareMode TimerBlock<Kind>::compare_mode(unsigned ch) const {
  return static_cast<CompareMode>((regs_[ch < 2 ? CCMR1 : CCMR2] >> (4 + 8 * (ch % 2))) & 7u);
}

template <TimerKind Kind>
bool TimerBlock<Kind>::compare_channel(unsigned ch) const {
  return ((regs_[ch < 2 ? CCMR1 : CCMR2] >> (8 * (ch % 2))) & 3u) == 0;
}

template <TimerKind Kind>
void TimerBlock<Kind>::channels_changed() {
  compare_ = moving_ = pwm_ = live_outputs_ = 0;
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    if (!compare_channel(ch)) continue;
    const unsigned bit = 1u << ch;
    compare_ |= bit;
    switch (compare_mode(ch)) {
      case CompareMode::frozen: break;
      case CompareMode::active_on_match:
      case CompareMode::inactive_on_match:
      case CompareMode::toggle: moving_ |= bit; break;
      case CompareMode::force_inactive: refs_ &= ~bit; break;
      case CompareMode::force_active: refs_ |= bit; break;
      case CompareMode::pwm1:
      case CompareMode::pwm2:
        moving_ |= bit;
        pwm_ |= bit;
        break;
    }
  }
  if constexpr (kChannels > 0) {
    bool main_output = true;
    if constexpr (kAdvanced) main_output = (regs_[BDTR] & kMoe) != 0;
    for (unsigned ch = 0; ch < kChannels; ++ch)
      if (main_output && ((regs_[CCER] >> (4 * ch)) & 1u) && (moving_ & (1u << ch))) live_outputs_ |= 1u << ch;
  }
  modes_changed();
  refresh_pwm();
  refresh_outputs();
}

// PWM mode 1 is active while the counter is below the compare value, mode 2
// while it is not (counting up).
template <TimerKind Kind>
void TimerBlock<Kind>::refresh_pwm() {
  for_each_channel(pwm_, [&](unsigned ch) {
    const bool below = regs_[CNT] < ccr_active_[ch];
    const bool active = compare_mode(ch) == CompareMode::pwm1 ? below : !below;
    refs_ = active ? (refs_ | (1u << ch)) : (refs_ & ~(1u << ch));
  });
}

template <TimerKind Kind>
void TimerBlock<Kind>::refresh_outputs() {
  if constexpr (kChannels > 0) {
    bool main_output = true;
    if constexpr (kAdvanced) main_output = (regs_[BDTR] & kMoe) != 0;
    const std::uint32_t ccer = regs_[CCER];
    for (unsigned ch = 0; ch < kChannels; ++ch) {
      const bool enabled = main_output && compare_channel(ch) && ((ccer >> (4 * ch)) & 1u);
      const bool inverted = (ccer >> (4 * ch + 1)) & 1u;
      outputs_[ch].set(enabled && (reference(ch) != inverted));
    }
  }
}

template <TimerKind Kind>
void TimerBlock<Kind>::compare_written(unsigned ch) {
  std::uint32_t& ccr = regs_[CCR1 + 4 * ch];
  ccr &= counter_max_;
  const std::uint32_t ccmr = regs_[ch < 2 ? CCMR1 : CCMR2];
  if (((ccmr >> (8 * (ch % 2))) & kOcPreload) == 0) ccr_active_[ch] = ccr;
  refresh_pwm();
  refresh_outputs();
}

template <TimerKind Kind>
void TimerBlock<Kind>::match(unsigned ch) {
  regs_[SR] |= ccif(ch);
  if (regs_[DIER] & ccif(ch)) ++events_;  // CCxIE sits at CCxIF's bit
  const unsigned bit = 1u << ch;
  switch (compare_mode(ch)) {
    case CompareMode::active_on_match: refs_ |= bit; break;
    case CompareMode::inactive_on_match: refs_ &= ~bit; break;
    case CompareMode::toggle: refs_ ^= bit; break;
    default: break;  // PWM follows the counter; the others ignore matches
  }
}

template <TimerKind Kind>
void TimerBlock<Kind>::modes_changed() {
  bool limit = false;
  if constexpr (Kind == TimerKind::general || kAdvanced) {
    limit = limit || (regs_[CR1] & (kDir | kCms)) != 0 || (regs_[SMCR] & (7u | kEce)) != 0;
  } else if constexpr (Kind == TimerKind::two_channel) {
    limit = limit || (regs_[SMCR] & 7u) != 0;
  }
  if constexpr (kChannels > 0) {
    for (unsigned ch = 0; ch < kChannels; ++ch)
      limit = limit || (!compare_channel(ch) && ((regs_[CCER] >> (4 * ch)) & 1u));
  }
  if constexpr (kAdvanced) limit = limit || ((regs_[CCER] & kComplementary) && (regs_[BDTR] & kMoe));
  unmodelled_ = limit;
  report();
}

template <TimerKind Kind>
void TimerBlock<Kind>::check_modes() const {
  if constexpr (Kind == TimerKind::general || kAdvanced) {
    if (cr1() & (kDir | kCms))
      throw ModelLimit(name_ + (cr1() & kCms ? " counts centre-aligned" : " counts down") +
                       ", and only up-counting is modelled");
    if (regs_[SMCR] & kEce) throw ModelLimit(name_ + " counts its external trigger input (SMCR.ECE), which is not modelled");
  }
  if constexpr (Kind == TimerKind::general || kAdvanced || Kind == TimerKind::two_channel) {
    if (const std::uint32_t sms = regs_[SMCR] & 7u; sms != 0)
      throw ModelLimit(fmt::format("{} runs in slave mode {} (SMCR.SMS), which is not modelled", name_, sms));
  }
  for (unsigned ch = 0; ch < kChannels; ++ch)
    if (!compare_channel(ch) && ((regs_[CCER] >> (4 * ch)) & 1u))
      throw ModelLimit(fmt::format("{} captures an input on channel {}, and input capture is not modelled", name_, ch + 1));
  if constexpr (kAdvanced) {
    if ((regs_[CCER] & kComplementary) && (regs_[BDTR] & kMoe))
      throw ModelLimit(name_ + " drives a complementary output (CCxNE), which is not modelled");
  }
}

template <TimerKind Kind>
std::uint64_t TimerBlock<Kind>::clocks_to_value(std::uint32_t v) const {
  const std::uint32_t cnt = regs_[CNT];
  if (v <= cnt || v > top()) return kNever;
  const std::uint64_t per_count = std::uint64_t{psc_active_} + 1;
  return std::uint64_t{v - cnt - 1} * per_count + (psc_active_ - prescale_count_) + 1;
}

template <TimerKind Kind>
std::uint64_t TimerBlock<Kind>::clocks_to_match(unsigned channels) const {
  std::uint64_t n = kNever;
  for_each_channel(channels, [&](unsigned ch) { n = std::min(n, clocks_to_value(ccr_active_[ch])); });
  return n;
}

template <TimerKind Kind>
std::uint64_t TimerBlock<Kind>::clocks_to_next_update() const {
  if (!running() || (cr1() & kUdis)) return kNever;
  return clocks_to_overflow() + repetitions_left_ * overflow_period();
}

template <TimerKind Kind>
std::uint64_t TimerBlock<Kind>::clocks_to_next_event() const {
  if (!running()) return kNever;
  std::uint64_t n = kNever;
  if (const unsigned ie = interrupt_channels(); ie != 0) n = std::min(clocks_to_overflow(), clocks_to_match(ie));
  return std::min(n, clocks_to_next_update());
}

template <TimerKind Kind>
std::uint64_t TimerBlock<Kind>::clocks_to_next_output_change() const {
  return std::min(clocks_to_overflow(), clocks_to_match(live_outputs_));
}

template <TimerKind Kind>
std::uint64_t TimerBlock<Kind>::count(std::uint64_t clocks) {
  if (unmodelled_) check_modes();
  const std::uint64_t updates_before = updates_;
  const bool updates_enabled = (cr1() & kUdis) == 0;
  while (true) {
    const unsigned watch = watched();
    const std::uint64_t per_count = std::uint64_t{psc_active_} + 1;
    const std::uint32_t cnt = regs_[CNT];
    // The next value at which something happens: a watched compare value or the overflow.
    std::uint64_t steps = std::uint64_t{top()} - cnt + 1;
    bool overflow = true;
    for_each_channel(watch, [&](unsigned ch) {
      const std::uint32_t v = ccr_active_[ch];
      if (v > cnt && v <= top() && v - cnt < steps) {
        steps = v - cnt;
        overflow = false;
      }
    });
    const std::uint64_t to_next = (steps - 1) * per_count + (per_count - prescale_count_);
    if (clocks < to_next) {
      const std::uint64_t ticks = prescale_count_ + clocks;
      regs_[CNT] = cnt + static_cast<std::uint32_t>(ticks / per_count);
      prescale_count_ = static_cast<std::uint32_t>(ticks % per_count);
      break;
    }
    clocks -= to_next;
    prescale_count_ = 0;
    if (!overflow) {
      regs_[CNT] = cnt + static_cast<std::uint32_t>(steps);
      for_each_channel(watch, [&](unsigned ch) {
        if (ccr_active_[ch] == regs_[CNT]) match(ch);
      });
      continue;
    }
    regs_[CNT] = 0;
    bool update = true;
    if constexpr (kAdvanced) {
      if (repetitions_left_ > 0) {
        --repetitions_left_;
        update = false;
      }
    }
    if (update && updates_enabled) update_event(true);
    const unsigned interrupts = interrupt_channels();
    if ((update && updates_enabled) || interrupts != 0) ++events_;
    for_each_channel(watched(), [&](unsigned ch) {
      if (ccr_active_[ch] == 0) match(ch);
    });
    if (!update) continue;
    if (cr1() & kOpm) {  // one-pulse mode: the counter stops at the update event
      regs_[CR1] &= ~kCen;
      report();
      break;
    }
    // The shadow registers now hold what every later update loads again, so
    // whole update periods can be taken at once: in each, every compare value
    // up to the reload matches once an overflow.
    const std::uint64_t overflows_per_update = std::uint64_t{repetitions_left_} + 1;
    const std::uint64_t period = overflow_period() * overflows_per_update;
    const std::uint64_t periods = clocks / period;
    if (periods == 0) continue;
    clocks -= periods * period;
    const std::uint64_t overflows = periods * overflows_per_update;
    if (updates_enabled) {
      updates_ += periods;
      if (master_mode() == kMmsUpdate) trigger_.set(trigger_.value() + static_cast<std::uint32_t>(periods));
      events_ += periods;
    }
    if (interrupts != 0) events_ += overflows;
    for_each_channel(watched(), [&](unsigned ch) {
      if (ccr_active_[ch] > arr_active_) return;
      regs_[SR] |= ccif(ch);
      if (regs_[DIER] & ccif(ch)) events_ += overflows;
      const unsigned bit = 1u << ch;
      switch (compare_mode(ch)) {
        case CompareMode::active_on_match: refs_ |= bit; break;
        case CompareMode::inactive_on_match: refs_ &= ~bit; break;
        case CompareMode::toggle:
          if (overflows & 1u) refs_ ^= bit;
          break;
        default: break;
      }
    });
  }
  if (pwm_ != 0) refresh_pwm();
  if (live_outputs_ != 0) refresh_outputs();
  notify();
  return updates_ - updates_before;
}

template class TimerBlock<TimerKind::general>;
template class TimerBlock<TimerKind::basic>;
template class TimerBlock<TimerKind::two_channel>;
template class TimerBlock<TimerKind::one_channel>;
template class TimerBlock<TimerKind::advanced>;

}  // namespace board
