// The STM32F407's timers as one model whose kind chooses its registers: the
// general-purpose TIM2 to TIM5 (32 bits for TIM2 and TIM5, 16 for TIM3 and
// TIM4), the basic TIM6 and TIM7, the two-channel TIM9 and TIM12, the
// one-channel TIM10, TIM11, TIM13 and TIM14, and the advanced TIM1 and TIM8.
// Modelled: the up-counting time base (prescaler, counter, auto-reload with
// and without preload, the advanced timers' repetition counter, the update
// event, one-pulse mode); output compare on every channel (CCxIF at the
// match, the reference level in each OCxM mode, PWM modes 1 and 2, CCR
// preload) with each channel's output, after its polarity and enable, as a
// signal the GPIO ports route to their pins; the trigger output on UG and
// the update event; the interrupt lines and their flags.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "board/clocked.h"
#include "board/irq_line.h"
#include "board/peripheral.h"
#include "board/register_table.h"
#include "board/signal.h"

namespace board {

enum class TimerKind : std::uint8_t { general, basic, two_channel, one_channel, advanced };

// The register offsets and bits every kind shares; a kind has the registers its rows give.
struct TimerRegisters {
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
  static constexpr std::uint64_t kNever = kNoClocks;

  // Output compare modes (OCxM).
  enum class CompareMode : std::uint8_t {
    frozen, active_on_match, inactive_on_match, toggle, force_inactive, force_active, pwm1, pwm2,
  };
  // Master modes (MMS): what the trigger output pulses on.
  static constexpr std::uint32_t kMmsReset = 0, kMmsUpdate = 2;
};

template <TimerKind Kind>
class TimerBlock final : public Peripheral, public TimerRegisters {
 public:
  static constexpr bool kAdvanced = Kind == TimerKind::advanced;
  static constexpr unsigned kChannels = Kind == TimerKind::general || kAdvanced ? 4
                                        : Kind == TimerKind::two_channel      ? 2
                                        : Kind == TimerKind::one_channel      ? 1
                                                                              : 0;
  static constexpr std::uint32_t kSpan = Kind == TimerKind::basic         ? ARR + 4
                                         : Kind == TimerKind::two_channel ? CCR2 + 4
                                         : kAdvanced                      ? DCR + 4
                                                                          : OR + 4;
  static constexpr CountedClock kCounts = CountedClock::timer;

  // The general-purpose kind counts in 32 or 16 bits; the others in 16.
  explicit TimerBlock(std::string name, unsigned counter_bits = Kind == TimerKind::general ? 32 : 16);

  std::string_view name() const override { return name_; }
  void reset();  // a system reset: registers as after power-on
  // Served by the table unrolled, inline (the sample tick clears its flag in
  // SR on every tick).
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
  std::uint32_t peek(std::uint32_t offset) const override { return kRegisters.peek(*this, regs_, offset); }

  static const RowList<TimerBlock, 24> kRowList;
  static const RegisterTable<TimerBlock, kSpan> kRegisters;

  // Lets timer_clocks of the timer's input clock pass; returns the update
  // events among them. The counter runs only with CEN and a reload value
  // other than 0. Down and centre-aligned counting, input capture, slave
  // modes and the advanced timers' complementary outputs are not modelled
  // and throw ModelLimit once the counter runs.
  std::uint64_t advance(std::uint64_t timer_clocks) {
    if (timer_clocks == 0 || !running()) return 0;
    // The usual step, inline: within the present period, no compare value
    // to watch, only the count moves.
    if (unmodelled_ || watched() != 0) return count(timer_clocks);
    // A count a clock (and so no clocks into the next count): no multiplication, no division.
    if (psc_active_ == 0) {
      if (timer_clocks > std::uint64_t{top() - regs_[CNT]}) return count(timer_clocks);
      regs_[CNT] += static_cast<std::uint32_t>(timer_clocks);
      return 0;
    }
    if (timer_clocks < clocks_to_overflow()) {
      const std::uint64_t ticks = prescale_count_ + timer_clocks;
      const std::uint64_t per_count = std::uint64_t{psc_active_} + 1;
      regs_[CNT] += static_cast<std::uint32_t>(ticks / per_count);
      prescale_count_ = static_cast<std::uint32_t>(ticks % per_count);
      return 0;
    }
    return count(timer_clocks);
  }
  bool running() const { return counting() && !blocked(); }
  void attach(ClockedActivity& activity, unsigned slot) {
    activity_.attach(activity, slot);
    report();
  }
  // Timer clocks until the next update event; kNever while none can come
  // (counter stopped, or update events disabled).
  std::uint64_t clocks_to_next_update() const;
  // The next event: an update event (whether or not it interrupts), a
  // compare match with its CCxIE, and every overflow while one is set (past
  // which a match is not foreseen).
  std::uint64_t clocks_to_next_event() const;
  // The next instant a channel output can change level, while any is enabled.
  std::uint64_t clocks_to_next_stamp() const {
    return live_outputs_ != 0 && running() ? clocks_to_next_output_change() : kNever;
  }
  // The next trigger output pulse (master mode "update").
  std::uint64_t clocks_to_next_trigger() const {
    return master_mode() == kMmsUpdate ? clocks_to_next_update() : kNever;
  }
  std::uint64_t events() const { return events_; }

  bool interrupt_request() const { return (sr() & dier() & kInterruptFlags) != 0; }
  // One global line; the advanced timers have four: break, update,
  // trigger and commutation, capture/compare.
  static constexpr std::size_t kInterruptLines = kAdvanced ? 4 : 1;
  std::span<IrqLine, kInterruptLines> interrupt_lines() { return std::span<IrqLine, kInterruptLines>(irqs_); }
  const IrqLine& interrupt_line(std::size_t i = 0) const { return irqs_[i]; }

  // A channel's (0-based) output after its polarity and enable: low while
  // the output is disabled. Its reference level is OCxREF.
  Signal<bool>& channel_output(unsigned channel) { return outputs_[channel]; }
  bool reference(unsigned channel) const { return (refs_ >> channel) & 1u; }
  // The trigger output as a count of its pulses: receivers hear each one.
  Signal<std::uint32_t>& trigger_output() { return trigger_; }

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
  std::uint32_t active_compare(unsigned channel) const { return ccr_active_[channel]; }
  bool counting() const { return (cr1() & kCen) != 0; }
  std::uint64_t updates() const { return updates_; }     // update events since reset

 private:
  static constexpr RowList<TimerBlock, 24> make_rows();
  static constexpr std::uint32_t kChannelMask = (1u << kChannels) - 1u;
  // SR's flags that raise the global line (update, compare, trigger; the
  // advanced timers' commutation and break go to their own lines).
  static constexpr std::uint32_t kInterruptFlags = 0x5Fu | (kAdvanced ? 0xA0u : 0u);
  static constexpr std::uint32_t ccif(unsigned ch) { return 2u << ch; }

  void generate(std::uint32_t events);  // a write to EGR
  void update_event(bool set_flag);
  std::uint64_t count(std::uint64_t clocks);
  // The modes the model does not have, looked at when a register that sets
  // one is written; check_modes() names the one in use.
  void modes_changed();
  void check_modes() const;
  // The value the counter overflows from: the reload, or the counter's top
  // when the count is above the reload (ARR lowered without preload).
  std::uint32_t top() const { return regs_[CNT] <= arr_active_ ? arr_active_ : counter_max_; }
  std::uint64_t clocks_to_overflow() const {
    const std::uint64_t per_count = std::uint64_t{psc_active_} + 1;
    return std::uint64_t{top() - regs_[CNT]} * per_count + (psc_active_ - prescale_count_) + 1;
  }
  // Clocks until the counter reaches value v before its next overflow; kNever when it will not.
  std::uint64_t clocks_to_value(std::uint32_t v) const;
  std::uint64_t clocks_to_match(unsigned channels) const;
  std::uint64_t clocks_to_next_output_change() const;
  std::uint64_t overflow_period() const { return (std::uint64_t{arr_active_} + 1) * (std::uint64_t{psc_active_} + 1); }
  void notify();
  void report() const { activity_.report(running(), live_outputs_ != 0 && running()); }
  // A reload value of 0 holds the counter where it is.
  bool blocked() const { return arr_active_ == 0; }
  std::uint32_t master_mode() const;

  // Channels.
  CompareMode compare_mode(unsigned ch) const;
  bool compare_channel(unsigned ch) const;  // CCxS selects output compare
  void channels_changed();                  // CCMR, CCER or BDTR written
  void match(unsigned ch);
  void refresh_pwm();
  void refresh_outputs();
  // Channels whose matches the counting has to stop at: a flag still to
  // raise, a level that moves, an interrupt to announce.
  unsigned watched() const {
    return compare_ & (moving_ | (~(regs_[SR] >> 1) & kChannelMask) | ((regs_[DIER] >> 1) & kChannelMask));
  }
  unsigned interrupt_channels() const { return compare_ & (regs_[DIER] >> 1) & kChannelMask; }
  void compare_written(unsigned ch);

  std::string name_;
  std::uint32_t counter_max_;
  RegisterFile<kSpan> regs_;
  std::uint32_t psc_active_ = 0, arr_active_ = 0;  // the shadow registers the counter runs on
  std::array<std::uint32_t, 4> ccr_active_{};      // the compare values in force
  std::uint32_t prescale_count_ = 0;  // timer clocks into the current counter clock
  std::uint32_t repetitions_left_ = 0;  // overflows before the next update (advanced timers)
  unsigned compare_ = 0, moving_ = 0, pwm_ = 0, live_outputs_ = 0;  // channel masks
  unsigned refs_ = 0;                                              // OCxREF levels
  bool unmodelled_ = false;                                        // a mode check_modes() refuses
  std::uint64_t updates_ = 0, events_ = 0;
  std::array<IrqLine, kInterruptLines> irqs_;
  ActivityLink activity_;
  std::array<Signal<bool>, kChannels> outputs_;
  Signal<std::uint32_t> trigger_;

  // The rows' hooks, set here in a constant initializer of their own: a
  // hook made inside make_rows() would not compare with null at compile
  // time in GCC's sanitizer build, which the unrolled path needs.
  using Hook = void (*)(TimerBlock&, Written);
  struct Hooks {
    Hook modes, flags, generate, channels, counter, reload, compare;
  };
  static constexpr Hooks kHooks{
      .modes = [](TimerBlock& t, Written) { t.modes_changed(); },
      .flags = [](TimerBlock& t, Written) { t.notify(); },
      .generate = [](TimerBlock& t, Written w) { t.generate(w.data); },
      .channels = [](TimerBlock& t, Written) { t.channels_changed(); },
      .counter =
          [](TimerBlock& t, Written) {
            t.regs_[CNT] &= t.counter_max_;
            t.refresh_pwm();
            t.refresh_outputs();
          },
      .reload =
          [](TimerBlock& t, Written) {
            t.regs_[ARR] &= t.counter_max_;
            if ((t.cr1() & kArpe) == 0) t.arr_active_ = t.regs_[ARR];
            t.report();
          },
      .compare = [](TimerBlock& t, Written w) { t.compare_written((w.offset - CCR1) / 4); },
  };
};

using Timer = TimerBlock<TimerKind::general>;            // TIM2 to TIM5
using BasicTimer = TimerBlock<TimerKind::basic>;         // TIM6, TIM7
using TwoChannelTimer = TimerBlock<TimerKind::two_channel>;  // TIM9, TIM12
using OneChannelTimer = TimerBlock<TimerKind::one_channel>;  // TIM10, TIM11, TIM13, TIM14
using AdvancedTimer = TimerBlock<TimerKind::advanced>;   // TIM1, TIM8

// The rows of each kind, in the header so that the host's direct path sees
// the rows it folds. The capture/compare fields are those of output compare
// mode. The interrupt request can change only with SR, DIER and EGR, and
// with counting.
template <TimerKind Kind>
constexpr RowList<TimerBlock<Kind>, 24> TimerBlock<Kind>::make_rows() {
  constexpr bool general = Kind == TimerKind::general, basic = Kind == TimerKind::basic,
                 two = Kind == TimerKind::two_channel, advanced = kAdvanced;
  constexpr bool both_ways = general || advanced;  // can count down and centre-aligned
  constexpr bool triggers = general || advanced || two;  // has a trigger input (TIF, TIE, TG)
  constexpr std::uint8_t counter_width = general ? 32 : 16;
  RowList<TimerBlock, 24> list;

  FieldList cr1{{"CEN", 0}, {"UDIS", 1}, {"URS", 2}, {"OPM", 3}};
  if (both_ways) cr1.add({"DIR", 4}).add({"CMS", 5, 2});
  cr1.add({"ARPE", 7});
  if (!basic) cr1.add({"CKD", 8, 2});
  list.add({.name = "CR1", .offset = CR1, .fields = cr1, .written = kHooks.modes});

  if (general || basic || advanced) {
    FieldList cr2;
    if (advanced) cr2.add({"CCPC", 0}).add({"CCUS", 2});
    if (!basic) cr2.add({"CCDS", 3});
    cr2.add({"MMS", 4, 3});
    if (!basic) cr2.add({"TI1S", 7});
    if (advanced)
      cr2.add({"OIS1", 8}).add({"OIS1N", 9}).add({"OIS2", 10}).add({"OIS2N", 11}).add({"OIS3", 12}).add({"OIS3N", 13}).add(
          {"OIS4", 14});
    list.add({.name = "CR2", .offset = CR2, .fields = cr2});
  }
  if (both_ways)
    list.add({.name = "SMCR",
              .offset = SMCR,
              .fields = {{"SMS", 0, 3}, {"TS", 4, 3}, {"MSM", 7}, {"ETF", 8, 4}, {"ETPS", 12, 2}, {"ECE", 14}, {"ETP", 15}},
              .written = kHooks.modes});
  if (two)
    list.add({.name = "SMCR",
              .offset = SMCR,
              .fields = {{"SMS", 0, 3}, {"TS", 4, 3}, {"MSM", 7}},
              .written = kHooks.modes});

  constexpr const char* kCcie[] = {"CC1IE", "CC2IE", "CC3IE", "CC4IE"};
  constexpr const char* kCcde[] = {"CC1DE", "CC2DE", "CC3DE", "CC4DE"};
  constexpr const char* kCcif[] = {"CC1IF", "CC2IF", "CC3IF", "CC4IF"};
  constexpr const char* kCcof[] = {"CC1OF", "CC2OF", "CC3OF", "CC4OF"};
  constexpr const char* kCcg[] = {"CC1G", "CC2G", "CC3G", "CC4G"};
  FieldList dier{{"UIE", 0}}, sr{{"UIF", 0}}, egr{{"UG", 0}};
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    const auto bit = static_cast<std::uint8_t>(1 + ch);
    dier.add({kCcie[ch], bit});
    sr.add({kCcif[ch], bit});
    egr.add({kCcg[ch], bit});
  }
  if (advanced) {
    dier.add({"COMIE", 5});
    sr.add({"COMIF", 5});
    egr.add({"COMG", 5});
  }
  if (triggers) {
    dier.add({"TIE", 6});
    sr.add({"TIF", 6});
    egr.add({"TG", 6});
  }
  if (advanced) {
    dier.add({"BIE", 7});
    sr.add({"BIF", 7});
    egr.add({"BG", 7});
  }
  if (general || basic || advanced) dier.add({"UDE", 8});
  if (both_ways)
    for (unsigned ch = 0; ch < kChannels; ++ch) dier.add({kCcde[ch], static_cast<std::uint8_t>(9 + ch)});
  if (advanced) dier.add({"COMDE", 13});
  if (both_ways) dier.add({"TDE", 14});
  for (unsigned ch = 0; ch < kChannels; ++ch) sr.add({kCcof[ch], static_cast<std::uint8_t>(9 + ch)});
  list.add({.name = "DIER", .offset = DIER, .fields = dier, .written = kHooks.flags});
  // Status flags are cleared by writing 0 and unchanged by writing 1.
  list.add({.name = "SR",
            .offset = SR,
            .access = Access::write_zero_to_clear,
            .fields = sr,
            .written = kHooks.flags});
  list.add({.name = "EGR",
            .offset = EGR,
            .access = Access::write_only,
            .fields = egr,
            .written = kHooks.generate});

  // Compare channels: two a register, 8 bits each.
  constexpr const char* kNames[4][6] = {{"CC1S", "OC1FE", "OC1PE", "OC1M", "OC1CE", "CCMR1"},
                                        {"CC2S", "OC2FE", "OC2PE", "OC2M", "OC2CE", "CCMR1"},
                                        {"CC3S", "OC3FE", "OC3PE", "OC3M", "OC3CE", "CCMR2"},
                                        {"CC4S", "OC4FE", "OC4PE", "OC4M", "OC4CE", "CCMR2"}};
  for (unsigned pair = 0; pair < (kChannels + 1) / 2; ++pair) {
    FieldList ccmr;
    for (unsigned ch = 2 * pair; ch < 2 * pair + 2 && ch < kChannels; ++ch) {
      const auto at = static_cast<std::uint8_t>(8 * (ch % 2));
      ccmr.add({kNames[ch][0], at, 2})
          .add({kNames[ch][1], static_cast<std::uint8_t>(at + 2)})
          .add({kNames[ch][2], static_cast<std::uint8_t>(at + 3)})
          .add({kNames[ch][3], static_cast<std::uint8_t>(at + 4), 3});
      if (both_ways) ccmr.add({kNames[ch][4], static_cast<std::uint8_t>(at + 7)});
    }
    list.add({.name = kNames[2 * pair][5],
              .offset = pair == 0 ? CCMR1 : CCMR2,
              .fields = ccmr,
              .written = kHooks.channels});
  }
  if (kChannels > 0) {
    constexpr const char* kCcer[4][4] = {{"CC1E", "CC1P", "CC1NE", "CC1NP"},
                                         {"CC2E", "CC2P", "CC2NE", "CC2NP"},
                                         {"CC3E", "CC3P", "CC3NE", "CC3NP"},
                                         {"CC4E", "CC4P", "CC4NE", "CC4NP"}};
    FieldList ccer;
    for (unsigned ch = 0; ch < kChannels; ++ch) {
      const auto at = static_cast<std::uint8_t>(4 * ch);
      ccer.add({kCcer[ch][0], at}).add({kCcer[ch][1], static_cast<std::uint8_t>(at + 1)});
      if (advanced && ch < 3) ccer.add({kCcer[ch][2], static_cast<std::uint8_t>(at + 2)});
      if (!advanced || ch < 3) ccer.add({kCcer[ch][3], static_cast<std::uint8_t>(at + 3)});
    }
    list.add({.name = "CCER", .offset = CCER, .fields = ccer, .written = kHooks.channels});
  }
  // The counter and the reload value keep the counter's width.
  list.add({.name = "CNT",
            .offset = CNT,
            .fields = {{"CNT", 0, counter_width}},
            .written = kHooks.counter});
  // The prescaler is buffered: a new value counts from the next update event.
  list.add({.name = "PSC", .offset = PSC, .fields = {{"PSC", 0, 16}}});
  // Without ARPE a new reload value counts at once.
  list.add({.name = "ARR",
            .offset = ARR,
            .reset = general ? ~0u : 0xFFFFu,
            .fields = {{"ARR", 0, counter_width}},
            .written = kHooks.reload});
  // The repetition count loads at the next update event.
  if (advanced) list.add({.name = "RCR", .offset = RCR, .fields = {{"REP", 0, 8}}});
  constexpr const char* kCcr[] = {"CCR1", "CCR2", "CCR3", "CCR4"};
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    // Without OCxPE a new compare value counts at once.
    list.add({.name = kCcr[ch],
              .offset = CCR1 + 4 * ch,
              .fields = {{kCcr[ch], 0, counter_width}},
              .written = kHooks.compare});
  }
  if (advanced)
    list.add({.name = "BDTR",
              .offset = BDTR,
              .fields = {{"DTG", 0, 8}, {"LOCK", 8, 2}, {"OSSI", 10}, {"OSSR", 11}, {"BKE", 12}, {"BKP", 13}, {"AOE", 14},
                         {"MOE", 15}},
              .written = kHooks.channels});
  if (both_ways) list.add({.name = "DCR", .offset = DCR, .fields = {{"DBA", 0, 5}, {"DBL", 8, 5}}});
  // TIM2's remap of ITR1 and TIM5's of TI4: one model serves both; TIM11's remap of TI1.
  if (general) list.add({.name = "OR", .offset = OR, .fields = {{"TI4_RMP", 6, 2}, {"ITR1_RMP", 10, 2}}});
  if (Kind == TimerKind::one_channel) list.add({.name = "OR", .offset = OR, .fields = {{"TI1_RMP", 0, 2}}});
  return list;
}

// Each kind's tables, defined for each kind (a definition for every kind at
// once would not be a known initializer to every compiler's constant
// evaluation).
#define TONELOCK_TIMER_TABLES(kind)                                                                                \
  template <>                                                                                                      \
  inline constexpr RowList<TimerBlock<kind>, 24> TimerBlock<kind>::kRowList = TimerBlock<kind>::make_rows();       \
  template <>                                                                                                      \
  inline constexpr RegisterTable<TimerBlock<kind>, TimerBlock<kind>::kSpan> TimerBlock<kind>::kRegisters{          \
      TimerBlock<kind>::kRowList.view()};
TONELOCK_TIMER_TABLES(TimerKind::general)
TONELOCK_TIMER_TABLES(TimerKind::basic)
TONELOCK_TIMER_TABLES(TimerKind::two_channel)
TONELOCK_TIMER_TABLES(TimerKind::one_channel)
TONELOCK_TIMER_TABLES(TimerKind::advanced)
#undef TONELOCK_TIMER_TABLES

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

template <TimerKind Kind>
[[gnu::always_inline]] inline std::uint32_t TimerBlock<Kind>::read(std::uint32_t offset) {
  return unrolled_read<kRegisters>(*this, regs_, offset);
}
template <TimerKind Kind>
[[gnu::always_inline]] inline void TimerBlock<Kind>::write(std::uint32_t offset, std::uint32_t value,
                                                           std::uint32_t lanes) {
  unrolled_write<kRegisters>(*this, regs_, offset, value, lanes);
}

// The line requests, inline: the SR write of every sample tick ends here.
template <TimerKind Kind>
inline void TimerBlock<Kind>::notify() {
  const std::uint32_t raised = regs_[SR] & regs_[DIER];
  if constexpr (kAdvanced) {
    irqs_[0].set((raised & 0x80u) != 0);                    // break
    irqs_[1].set((raised & kUif) != 0);                     // update
    irqs_[2].set((raised & 0x60u) != 0);                    // trigger, commutation
    irqs_[3].set((raised & (kChannelMask << 1)) != 0);      // capture/compare
  } else {
    irqs_[0].set((raised & kInterruptFlags) != 0);
  }
}

}  // namespace board
