// A general-purpose timer (TIM2 to TIM5 layout): registers, status flags and
// the up-counting time base (prescaler, counter, auto-reload and the update
// event). Capture/compare channels store their registers only.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "board/irq_line.h"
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
  std::uint32_t peek(std::uint32_t offset) const override { return kRegisters.peek(*this, regs_, offset); }

  static constexpr std::uint32_t kSpan = OR + 4;
  static const RegisterRow<Timer> kRows[];
  static const RegisterTable<Timer, kSpan> kRegisters;

  // Lets timer_clocks of the timer's input clock pass; returns the update
  // events among them. The counter runs only with CEN and a reload value
  // other than 0. Down and centre-aligned
  // counting are not modelled and throw ModelLimit once the counter runs.
  std::uint64_t advance(std::uint64_t timer_clocks);
  // Timer clocks until the next update event; kNever while none can come
  // (counter stopped, or update events disabled).
  std::uint64_t clocks_to_next_update() const;

  // The update interrupt request to the interrupt controller; the line
  // follows it as a register write or counting changes it.
  bool interrupt_request() const { return (sr() & kUif) && (dier() & kUie); }
  static constexpr std::size_t kInterruptLines = 1;
  std::span<IrqLine, kInterruptLines> interrupt_lines() { return std::span<IrqLine, 1>(&irq_, 1); }
  const IrqLine& interrupt_line() const { return irq_; }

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
  void generate(std::uint32_t events);  // a write to EGR
  void update_event(bool set_flag);
  std::uint64_t clocks_to_overflow() const;
  void notify() { irq_.set(interrupt_request()); }
  // A reload value of 0 holds the counter where it is.
  bool blocked() const { return arr_active_ == 0; }

  std::string name_;
  std::uint32_t counter_max_;
  RegisterFile<kSpan> regs_;
  std::uint32_t psc_active_ = 0, arr_active_ = 0;  // the shadow registers the counter runs on
  std::uint32_t prescale_count_ = 0;  // timer clocks into the current counter clock
  std::uint64_t updates_ = 0;
  IrqLine irq_;
};

// In the header, so that the host's direct path sees the rows it folds. The
// fields are TIM2 to TIM5's; the capture/compare registers only store (their
// fields as in output compare mode). The interrupt request can change only
// with SR, DIER and EGR.
inline constexpr RegisterRow<Timer> Timer::kRows[] = {
    {.name = "CR1",
     .offset = CR1,
     .fields = {{"CEN", 0}, {"UDIS", 1}, {"URS", 2}, {"OPM", 3}, {"DIR", 4}, {"CMS", 5, 2}, {"ARPE", 7}, {"CKD", 8, 2}}},
    {.name = "CR2", .offset = CR2, .fields = {{"CCDS", 3}, {"MMS", 4, 3}, {"TI1S", 7}}},
    {.name = "SMCR",
     .offset = SMCR,
     .fields = {{"SMS", 0, 3}, {"TS", 4, 3}, {"MSM", 7}, {"ETF", 8, 4}, {"ETPS", 12, 2}, {"ECE", 14}, {"ETP", 15}}},
    {.name = "DIER",
     .offset = DIER,
     .fields = {{"UIE", 0}, {"CC1IE", 1}, {"CC2IE", 2}, {"CC3IE", 3}, {"CC4IE", 4}, {"TIE", 6}, {"UDE", 8},
                {"CC1DE", 9}, {"CC2DE", 10}, {"CC3DE", 11}, {"CC4DE", 12}, {"TDE", 14}},
     .written = [](Timer& t, Written) { t.notify(); }},
    // Status flags are cleared by writing 0 and unchanged by writing 1.
    {.name = "SR",
     .offset = SR,
     .access = Access::write_zero_to_clear,
     .fields = {{"UIF", 0}, {"CC1IF", 1}, {"CC2IF", 2}, {"CC3IF", 3}, {"CC4IF", 4}, {"TIF", 6}, {"CC1OF", 9},
                {"CC2OF", 10}, {"CC3OF", 11}, {"CC4OF", 12}},
     .written = [](Timer& t, Written) { t.notify(); }},
    {.name = "EGR",
     .offset = EGR,
     .access = Access::write_only,
     .fields = {{"UG", 0}, {"CC1G", 1}, {"CC2G", 2}, {"CC3G", 3}, {"CC4G", 4}, {"TG", 6}},
     .written = [](Timer& t, Written w) { t.generate(w.data); }},
    {.name = "CCMR1",
     .offset = CCMR1,
     .fields = {{"CC1S", 0, 2}, {"OC1FE", 2}, {"OC1PE", 3}, {"OC1M", 4, 3}, {"OC1CE", 7}, {"CC2S", 8, 2},
                {"OC2FE", 10}, {"OC2PE", 11}, {"OC2M", 12, 3}, {"OC2CE", 15}}},
    {.name = "CCMR2",
     .offset = CCMR2,
     .fields = {{"CC3S", 0, 2}, {"OC3FE", 2}, {"OC3PE", 3}, {"OC3M", 4, 3}, {"OC3CE", 7}, {"CC4S", 8, 2},
                {"OC4FE", 10}, {"OC4PE", 11}, {"OC4M", 12, 3}, {"OC4CE", 15}}},
    {.name = "CCER",
     .offset = CCER,
     .fields = {{"CC1E", 0}, {"CC1P", 1}, {"CC1NP", 3}, {"CC2E", 4}, {"CC2P", 5}, {"CC2NP", 7}, {"CC3E", 8},
                {"CC3P", 9}, {"CC3NP", 11}, {"CC4E", 12}, {"CC4P", 13}, {"CC4NP", 15}}},
    // The counter and the reload value keep the counter's width.
    {.name = "CNT",
     .offset = CNT,
     .fields = {{"CNT", 0, 32}},
     .written = [](Timer& t, Written) { t.regs_[CNT] &= t.counter_max_; }},
    // The prescaler is buffered: a new value counts from the next update event.
    {.name = "PSC", .offset = PSC, .fields = {{"PSC", 0, 16}}},
    // Without ARPE a new reload value counts at once.
    {.name = "ARR",
     .offset = ARR,
     .reset = ~0u,
     .fields = {{"ARR", 0, 32}},
     .written =
         [](Timer& t, Written) {
           t.regs_[ARR] &= t.counter_max_;
           if ((t.cr1() & kArpe) == 0) t.arr_active_ = t.regs_[ARR];
         }},
    {.name = "CCR1", .offset = CCR1, .fields = {{"CCR1", 0, 32}}},
    {.name = "CCR2", .offset = CCR2, .fields = {{"CCR2", 0, 32}}},
    {.name = "CCR3", .offset = CCR3, .fields = {{"CCR3", 0, 32}}},
    {.name = "CCR4", .offset = CCR4, .fields = {{"CCR4", 0, 32}}},
    {.name = "DCR", .offset = DCR, .fields = {{"DBA", 0, 5}, {"DBL", 8, 5}}},
    // TIM2's remap of ITR1 and TIM5's of TI4: one model serves both.
    {.name = "OR", .offset = OR, .fields = {{"TI4_RMP", 6, 2}, {"ITR1_RMP", 10, 2}}},
};
inline constexpr RegisterTable<Timer, Timer::kSpan> Timer::kRegisters{Timer::kRows};
static_assert(Timer::kUif == Timer::kRegisters.field("SR", "UIF").mask() &&
              Timer::kUie == Timer::kRegisters.field("DIER", "UIE").mask() &&
              Timer::kUg == Timer::kRegisters.field("EGR", "UG").mask());
static_assert(Timer::kCen == Timer::kRegisters.field("CR1", "CEN").mask() &&
              Timer::kUdis == Timer::kRegisters.field("CR1", "UDIS").mask() &&
              Timer::kUrs == Timer::kRegisters.field("CR1", "URS").mask() &&
              Timer::kOpm == Timer::kRegisters.field("CR1", "OPM").mask() &&
              Timer::kDir == Timer::kRegisters.field("CR1", "DIR").mask() &&
              Timer::kCms == Timer::kRegisters.field("CR1", "CMS").mask() &&
              Timer::kArpe == Timer::kRegisters.field("CR1", "ARPE").mask());

[[gnu::always_inline]] inline std::uint32_t Timer::read(std::uint32_t offset) {
  return unrolled_read<kRegisters>(*this, regs_, offset);
}
[[gnu::always_inline]] inline void Timer::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  unrolled_write<kRegisters>(*this, regs_, offset, value, lanes);
}

}  // namespace board
