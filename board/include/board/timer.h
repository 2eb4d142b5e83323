// A general-purpose timer (TIM2 to TIM5 layout): registers, status flags and
// the up-counting time base (prescaler, counter, auto-reload and the update
// event). Capture/compare channels store their registers only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "board/peripheral.h"

namespace board {

class Timer final : public Peripheral {
 public:
  enum Offset : std::uint32_t {
    CR1 = 0x00, CR2 = 0x04, SMCR = 0x08, DIER = 0x0C, SR = 0x10, EGR = 0x14,
    CCMR1 = 0x18, CCMR2 = 0x1C, CCER = 0x20, CNT = 0x24, PSC = 0x28, ARR = 0x2C,
    RCR = 0x30, CCR1 = 0x34, CCR2 = 0x38, CCR3 = 0x3C, CCR4 = 0x40, BDTR = 0x44,
    DCR = 0x48, DMAR = 0x4C, OR = 0x50,
  };
  static constexpr std::uint32_t kUif = 1u << 0;  // SR
  static constexpr std::uint32_t kUie = 1u << 0;  // DIER
  static constexpr std::uint32_t kCen = 1u << 0, kUdis = 1u << 1, kUrs = 1u << 2, kOpm = 1u << 3,
                                 kDir = 1u << 4, kCms = 3u << 5, kArpe = 1u << 7;  // CR1
  static constexpr std::uint32_t kUg = 1u << 0;  // EGR
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};

  // TIM2 and TIM5 count in 32 bits, TIM3 and TIM4 in 16.
  explicit Timer(std::string name, unsigned counter_bits = 32)
      : name_(std::move(name)),
        counter_max_(counter_bits >= 32 ? 0xFFFFFFFFu : (1u << counter_bits) - 1u),
        arr_(counter_max_),
        arr_active_(counter_max_) {}

  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t offset) override;
  // The status register is served inline (the sample tick clears its flag on
  // every tick); the rest out of line.
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override {
    if (offset == SR) {
      sr_ &= (value | ~lanes);  // status flags are cleared by writing 0 and unchanged by writing 1
    } else {
      write_other(offset, value, lanes);
    }
    notify();
  }

  // Lets timer_clocks of the timer's input clock pass; returns the update
  // events among them. The counter runs only with CEN and a reload value
  // other than 0. Down and centre-aligned
  // counting are not modelled and throw ModelLimit once the counter runs.
  std::uint64_t advance(std::uint64_t timer_clocks);
  // Timer clocks until the next update event; kNever while none can come
  // (counter stopped, or update events disabled).
  std::uint64_t clocks_to_next_update() const;

  // The update interrupt request to the interrupt controller.
  bool interrupt_request() const { return (sr_ & kUif) && (dier_ & kUie); }
  // Called whenever interrupt_request() changes, from a register write or
  // from counting.
  void on_interrupt_request(std::function<void(bool)> observer) { irq_observer_ = std::move(observer); }

  std::uint32_t sr() const { return sr_; }
  void set_status(std::uint32_t flags) {
    sr_ |= flags;
    notify();
  }
  std::uint32_t cr1() const { return cr1_; }
  std::uint32_t dier() const { return dier_; }
  std::uint32_t cnt() const { return cnt_; }
  std::uint32_t psc() const { return psc_; }             // preload value
  std::uint32_t arr() const { return arr_; }             // preload value
  std::uint32_t active_prescaler() const { return psc_active_; }
  std::uint32_t active_reload() const { return arr_active_; }
  bool counting() const { return (cr1_ & kCen) != 0; }
  std::uint64_t updates() const { return updates_; }     // update events since reset

 private:
  void write_other(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes);
  void update_event(bool set_flag);
  std::uint64_t clocks_to_overflow() const;
  void notify() {
    const bool request = interrupt_request();
    if (request == irq_) return;
    irq_ = request;
    if (irq_observer_) irq_observer_(request);
  }
  // A reload value of 0 holds the counter where it is.
  bool blocked() const { return arr_active_ == 0; }

  std::string name_;
  std::uint32_t counter_max_;
  std::uint32_t cr1_ = 0, cr2_ = 0, smcr_ = 0, dier_ = 0, sr_ = 0, cnt_ = 0;
  std::uint32_t psc_ = 0, psc_active_ = 0, arr_, arr_active_;
  std::uint32_t prescale_count_ = 0;  // timer clocks into the current counter clock
  std::uint32_t ccmr_[2] = {0, 0}, ccer_ = 0, ccr_[4] = {0, 0, 0, 0}, dcr_ = 0, or_ = 0;
  std::uint64_t updates_ = 0;
  bool irq_ = false;
  std::function<void(bool)> irq_observer_;
};

}  // namespace board
