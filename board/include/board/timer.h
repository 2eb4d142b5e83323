// A general-purpose timer (TIM2 to TIM5 layout): registers, status flags and
// the up-counting time base (prescaler, counter, auto-reload and the update
// event). Capture/compare channels store their registers only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "board/peripheral.h"
#include "board/register_table.h"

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
  explicit Timer(std::string name, unsigned counter_bits = 32);

  std::string_view name() const override { return name_; }
  void reset();  // a system reset: registers as after power-on
  // Served by the table unrolled, inline (the sample tick clears its flag in
  // SR on every tick).
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;

  // Lets timer_clocks of the timer's input clock pass; returns the update
  // events among them. The counter runs only with CEN and a reload value
  // other than 0. Down and centre-aligned
  // counting are not modelled and throw ModelLimit once the counter runs.
  std::uint64_t advance(std::uint64_t timer_clocks);
  // Timer clocks until the next update event; kNever while none can come
  // (counter stopped, or update events disabled).
  std::uint64_t clocks_to_next_update() const;

  // The update interrupt request to the interrupt controller.
  bool interrupt_request() const { return (sr() & kUif) && (dier() & kUie); }
  // Called whenever interrupt_request() changes, from a register write or
  // from counting.
  void on_interrupt_request(std::function<void(bool)> observer) { irq_observer_ = std::move(observer); }

  std::uint32_t sr() const { return regs_[SR]; }
  void set_status(std::uint32_t flags) {
    regs_[SR] |= flags;
    notify();
  }
  std::uint32_t cr1() const { return regs_[CR1]; }
  std::uint32_t dier() const { return regs_[DIER]; }
  std::uint32_t cnt() const { return regs_[CNT]; }
  std::uint32_t psc() const { return regs_[PSC]; }       // preload value
  std::uint32_t arr() const { return regs_[ARR]; }       // preload value
  std::uint32_t active_prescaler() const { return psc_active_; }
  std::uint32_t active_reload() const { return arr_active_; }
  bool counting() const { return (cr1() & kCen) != 0; }
  std::uint64_t updates() const { return updates_; }     // update events since reset

 private:
  static constexpr std::uint32_t kSpan = OR + 4;
  static const RegisterTable<Timer, kSpan> kRegisters;

  void generate(std::uint32_t events);  // a write to EGR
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
  RegisterFile<kSpan> regs_;
  std::uint32_t psc_active_ = 0, arr_active_ = 0;  // the shadow registers the counter runs on
  std::uint32_t prescale_count_ = 0;  // timer clocks into the current counter clock
  std::uint64_t updates_ = 0;
  bool irq_ = false;
  std::function<void(bool)> irq_observer_;
};

// In the header, so that the host's direct path sees the rows it folds. The
// capture/compare registers only store. The interrupt request can change
// only with SR, DIER and EGR.
inline constexpr RegisterTable<Timer, Timer::kSpan> Timer::kRegisters{{
    {.offset = CR1, .writable = 0x3FFu},
    {.offset = CR2, .writable = 0xF8u},
    {.offset = SMCR, .writable = 0xFFF7u},
    {.offset = DIER, .writable = 0x5F5Fu, .written = [](Timer& t, Written) { t.notify(); }},
    // Status flags are cleared by writing 0 and unchanged by writing 1.
    {.offset = SR, .writable = ~0u, .access = Access::write_zero_to_clear,
     .written = [](Timer& t, Written) { t.notify(); }},
    // UG, CC1G-CC4G, TG
    {.offset = EGR, .writable = 0x5Fu, .access = Access::write_only,
     .written = [](Timer& t, Written w) { t.generate(w.data); }},
    {.offset = CCMR1, .writable = ~0u},
    {.offset = CCMR2, .writable = ~0u},
    {.offset = CCER, .writable = ~0u},
    // The counter and the reload value keep the counter's width.
    {.offset = CNT, .writable = ~0u, .written = [](Timer& t, Written) { t.regs_[CNT] &= t.counter_max_; }},
    // The prescaler is buffered: a new value counts from the next update event.
    {.offset = PSC, .writable = 0xFFFFu},
    // Without ARPE a new reload value counts at once.
    {.offset = ARR,
     .reset = ~0u,
     .writable = ~0u,
     .written =
         [](Timer& t, Written) {
           t.regs_[ARR] &= t.counter_max_;
           if ((t.cr1() & kArpe) == 0) t.arr_active_ = t.regs_[ARR];
         }},
    {.offset = CCR1, .writable = ~0u},
    {.offset = CCR2, .writable = ~0u},
    {.offset = CCR3, .writable = ~0u},
    {.offset = CCR4, .writable = ~0u},
    {.offset = DCR, .writable = ~0u},
    {.offset = OR, .writable = ~0u},
}};

[[gnu::always_inline]] inline std::uint32_t Timer::read(std::uint32_t offset) {
  return unrolled_read<kRegisters>(*this, regs_, offset);
}
[[gnu::always_inline]] inline void Timer::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  unrolled_write<kRegisters>(*this, regs_, offset, value, lanes);
}

}  // namespace board
