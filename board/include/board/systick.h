// The core's 24-bit SysTick timer. Offsets are from 0xE000E010 (CTRL).
#pragma once

#include <cstdint>

#include "board/peripheral.h"
#include "board/register_table.h"

namespace board {

class SysTick final : public Peripheral {
 public:
  enum Offset : std::uint32_t { CTRL = 0x0, LOAD = 0x4, VAL = 0x8, CALIB = 0xC };
  static constexpr std::uint32_t kEnable = 1u << 0, kTickInt = 1u << 1, kClkSource = 1u << 2,
                                 kCountFlag = 1u << 16;
  static constexpr std::uint32_t kCounterMask = 0x00FFFFFFu;
  // This device documents a fixed 1 ms calibration at 18.75 MHz (HCLK/8 at
  // 150 MHz), which is not the 10 ms the field names, so it is flagged inexact.
  static constexpr std::uint32_t kCalib = (1u << 30) | 18750u;
  // Without CLKSOURCE the counter runs from the external reference, HCLK/8.
  static constexpr unsigned kReferenceDivider = 8;

  SysTick();
  void reset();  // a system reset: stopped

  std::string_view name() const override { return "SysTick"; }
  // A read of CTRL clears COUNTFLAG, as on the core; a peek does not.
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
  std::uint32_t peek(std::uint32_t offset) const override { return kRegisters.peek(*this, regs_, offset); }

  static constexpr std::uint32_t kSpan = CALIB + 4;
  static const RegisterRow<SysTick> kRows[];
  static const RegisterTable<SysTick, kSpan> kRegisters;

  // Lets core_cycles of the processor clock pass. The counter counts down
  // while enabled; as it goes from 1 to 0 COUNTFLAG is set and, with TICKINT,
  // the exception is requested; on the next clock it reloads from LOAD.
  void advance(std::uint64_t core_cycles) {
    if (!enabled()) return;
    // The usual step, inline: on the processor clock and short of 0.
    if ((regs_[CTRL] & kClkSource) != 0 && core_cycles < regs_[VAL]) {
      regs_[VAL] -= static_cast<std::uint32_t>(core_cycles);
      return;
    }
    count(counter_clocks(core_cycles));
  }
  // Core cycles until the counter next reaches 0; the maximum when it cannot.
  std::uint64_t cycles_to_next_wrap() const;

  bool exception_pending() const { return exception_pending_; }
  void set_exception_pending() { exception_pending_ = true; }  // ICSR.PENDSTSET
  void clear_exception_pending() { exception_pending_ = false; }

  // Register values without the side effect of a bus read.
  std::uint32_t ctrl() const { return regs_[CTRL]; }
  std::uint32_t load() const { return regs_[LOAD]; }
  std::uint32_t val() const { return regs_[VAL]; }
  bool enabled() const { return (regs_[CTRL] & kEnable) != 0; }
  std::uint64_t wraps() const { return wraps_; }  // times the counter reached 0 since reset

 private:
  std::uint64_t counter_clocks(std::uint64_t core_cycles);
  void count(std::uint64_t clocks);

  RegisterFile<kSpan> regs_;  // LOAD and VAL unknown at reset on the core, zero here
  unsigned reference_phase_ = 0;  // core cycles into the current HCLK/8 period
  bool exception_pending_ = false;
  std::uint64_t wraps_ = 0;
};

inline constexpr RegisterRow<SysTick> SysTick::kRows[] = {
    // A read returns COUNTFLAG and clears it; enabling restarts the HCLK/8 divider.
    {.name = "CTRL",
     .offset = CTRL,
     .reset = kClkSource,
     .fields = {{"ENABLE", 0}, {"TICKINT", 1}, {"CLKSOURCE", 2}, {"COUNTFLAG", 16, 1, Access::read_to_clear}},
     .written =
         [](SysTick& s, Written w) {
           if (!(w.before & kEnable) && s.enabled()) s.reference_phase_ = 0;
         }},
    {.name = "LOAD", .offset = LOAD, .fields = {{"RELOAD", 0, 24}}},
    // Any write clears the counter and the flag.
    {.name = "VAL",
     .offset = VAL,
     .fields = {{"CURRENT", 0, 24}},
     .written =
         [](SysTick& s, Written) {
           s.regs_[VAL] = 0;
           s.regs_[CTRL] &= ~kCountFlag;
         }},
    {.name = "CALIB",
     .offset = CALIB,
     .reset = kCalib,
     .access = Access::read_only,
     .fields = {{"TENMS", 0, 24}, {"SKEW", 30}, {"NOREF", 31}}},
};
inline constexpr RegisterTable<SysTick, SysTick::kSpan> SysTick::kRegisters{SysTick::kRows};

}  // namespace board
