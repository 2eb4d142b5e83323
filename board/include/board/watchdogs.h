// The two watchdogs. Each asks for a system reset as the chip's would; the
// chip passes the request on (Stm32f407::reset_request) and a reset clears it.
//
// The independent watchdog counts the internal low-speed oscillator (32 kHz
// nominal) through its prescaler: started by key 0xCCCC from 0xFFF, reloaded
// from RLR by 0xAAAA, PR and RLR writable only after 0x5555 (any other key
// locks them again). It resets the chip on the count after 0: the timeout is
// (RLR + 1) prescaled clocks after a reload. Updates of PR and RLR take
// effect at once, so PVU and RVU never read 1.
//
// The window watchdog counts PCLK1 / 4096 / 2^WDGTB while activated (WDGA,
// cleared only by a reset): the early-wakeup flag rises as the counter
// reaches 0x40 (its interrupt with EWI), and the chip resets as it goes
// from 0x40 to 0x3F, on a write of CR while the counter is above the window
// W, and on a write that clears T6.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "board/clocked.h"
#include "board/irq_line.h"
#include "board/peripheral.h"
#include "board/rcc.h"
#include "board/register_table.h"

namespace board {

class IndependentWatchdog final : public Peripheral {
 public:
  enum Offset : std::uint32_t { KR = 0x00, PR = 0x04, RLR = 0x08, SR = 0x0C };
  static constexpr std::uint32_t kStart = 0xCCCC, kReload = 0xAAAA, kUnlock = 0x5555;
  static constexpr CountedClock kCounts = CountedClock::lsi;

  IndependentWatchdog();
  void reset();  // a system reset stops it

  std::string_view name() const override { return "IWDG"; }
  std::uint32_t read(std::uint32_t offset) override { return kRegisters.read(*this, regs_, offset); }
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override {
    kRegisters.write(*this, regs_, offset, value, lanes);
  }
  std::uint32_t peek(std::uint32_t offset) const override { return kRegisters.peek(*this, regs_, offset); }

  static constexpr std::uint32_t kSpan = SR + 4;
  static const RegisterRow<IndependentWatchdog> kRows[];
  static const RegisterTable<IndependentWatchdog, kSpan> kRegisters;

  bool running() const { return started_ && !expired_; }
  void attach(ClockedActivity& activity, unsigned slot) {
    activity_.attach(activity, slot);
    report();
  }
  void advance(std::uint64_t lsi_clocks);
  std::uint64_t clocks_to_next_event() const;  // the expiry
  std::uint64_t clocks_to_next_stamp() const { return kNoClocks; }
  std::uint64_t events() const { return expired_ ? 1 : 0; }

  // Called with true when it starts (it keeps the LSI on) and false at reset.
  void on_start(std::function<void(bool)> f) { started_changed_ = std::move(f); }
  bool started() const { return started_; }
  std::uint32_t counter() const { return counter_; }
  std::uint32_t divider() const;  // LSI clocks a count: 4 << PR, at most 256
  std::optional<ResetCause> reset_request() const {
    return expired_ ? std::optional{ResetCause::independent_watchdog} : std::nullopt;
  }
  bool expired() const { return expired_; }

 private:
  void key(std::uint32_t k);
  void report() const { activity_.report(running(), false); }

  RegisterFile<kSpan> regs_;
  ActivityLink activity_;
  bool started_ = false, unlocked_ = false, expired_ = false;
  std::uint32_t counter_ = 0xFFF, prescale_count_ = 0;
  std::function<void(bool)> started_changed_;
};

inline constexpr RegisterRow<IndependentWatchdog> IndependentWatchdog::kRows[] = {
    {.name = "KR",
     .offset = KR,
     .access = Access::write_only,
     .fields = {{"KEY", 0, 16}},
     .written = [](IndependentWatchdog& w, Written x) { w.key(x.data & 0xFFFFu); }},
    // Locked, a write leaves them as they were.
    {.name = "PR",
     .offset = PR,
     .fields = {{"PR", 0, 3}},
     .written =
         [](IndependentWatchdog& w, Written x) {
           if (!w.unlocked_) w.regs_[PR] = x.before;
         }},
    {.name = "RLR",
     .offset = RLR,
     .reset = 0xFFF,
     .fields = {{"RL", 0, 12}},
     .written =
         [](IndependentWatchdog& w, Written x) {
           if (!w.unlocked_) w.regs_[RLR] = x.before;
         }},
    {.name = "SR", .offset = SR, .access = Access::read_only, .fields = {{"PVU", 0}, {"RVU", 1}}},
};
inline constexpr RegisterTable<IndependentWatchdog, IndependentWatchdog::kSpan> IndependentWatchdog::kRegisters{
    IndependentWatchdog::kRows};

class WindowWatchdog final : public Peripheral {
 public:
  enum Offset : std::uint32_t { CR = 0x00, CFR = 0x04, SR = 0x08 };
  static constexpr std::uint32_t kWdga = 1u << 7, kEwi = 1u << 9, kEwif = 1u << 0;
  static constexpr CountedClock kCounts = CountedClock::bus;

  WindowWatchdog();
  void reset();

  std::string_view name() const override { return "WWDG"; }
  std::uint32_t read(std::uint32_t offset) override { return kRegisters.read(*this, regs_, offset); }
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override {
    kRegisters.write(*this, regs_, offset, value, lanes);
  }
  std::uint32_t peek(std::uint32_t offset) const override { return kRegisters.peek(*this, regs_, offset); }

  static constexpr std::uint32_t kSpan = SR + 4;
  static const RegisterRow<WindowWatchdog> kRows[];
  static const RegisterTable<WindowWatchdog, kSpan> kRegisters;

  bool running() const { return activated() && !reset_request_; }
  void attach(ClockedActivity& activity, unsigned slot) {
    activity_.attach(activity, slot);
    report();
  }
  void advance(std::uint64_t pclk1_clocks);
  // The early wakeup (with EWI) and the reset at 0x3F.
  std::uint64_t clocks_to_next_event() const;
  std::uint64_t clocks_to_next_stamp() const { return kNoClocks; }
  std::uint64_t events() const { return events_; }

  bool activated() const { return (regs_[CR] & kWdga) != 0; }
  std::uint32_t counter() const { return regs_[CR] & 0x7Fu; }
  std::uint32_t divider() const;  // PCLK1 clocks a count: 4096 << WDGTB
  std::optional<ResetCause> reset_request() const {
    return reset_request_ ? std::optional{ResetCause::window_watchdog} : std::nullopt;
  }
  bool resetting() const { return reset_request_; }

  static constexpr std::size_t kInterruptLines = 1;
  std::span<IrqLine, kInterruptLines> interrupt_lines() { return std::span<IrqLine, 1>(&irq_, 1); }
  const IrqLine& interrupt_line() const { return irq_; }

 private:
  void cr_written(Written w);
  std::uint64_t clocks_to_count(std::uint32_t value) const;  // until the counter reaches value
  void notify() { irq_.set((regs_[SR] & kEwif) && (regs_[CFR] & kEwi)); }
  void report() const { activity_.report(running(), false); }

  RegisterFile<kSpan> regs_;
  ActivityLink activity_;
  std::uint32_t prescale_count_ = 0;
  bool reset_request_ = false;
  std::uint64_t events_ = 0;
  IrqLine irq_;
};

inline constexpr RegisterRow<WindowWatchdog> WindowWatchdog::kRows[] = {
    {.name = "CR",
     .offset = CR,
     .reset = 0x7F,
     .fields = {{"T", 0, 7}, {"WDGA", 7}},
     .written = [](WindowWatchdog& w, Written x) { w.cr_written(x); }},
    // EWI, once set, stays until a reset.
    {.name = "CFR",
     .offset = CFR,
     .reset = 0x7F,
     .fields = {{"W", 0, 7}, {"WDGTB", 7, 2}, {"EWI", 9}},
     .written =
         [](WindowWatchdog& w, Written x) {
           w.regs_[CFR] |= x.before & kEwi;
           w.notify();
         }},
    {.name = "SR",
     .offset = SR,
     .access = Access::write_zero_to_clear,
     .fields = {{"EWIF", 0}},
     .written = [](WindowWatchdog& w, Written) { w.notify(); }},
};
inline constexpr RegisterTable<WindowWatchdog, WindowWatchdog::kSpan> WindowWatchdog::kRegisters{
    WindowWatchdog::kRows};

}  // namespace board
