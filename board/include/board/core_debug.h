// The core's debug registers in the system control space (0xE000EDF0 to
// 0xE000EDFF): DHCSR, DCRSR, DCRDR and DEMCR. Software sees no debugger
// unless one is attached (C_DEBUGEN, which only the debug port can set);
// halting, stepping and the vector catches are the debugger's own business
// and these registers only hold them. DEMCR.TRCENA gates the DWT and the
// ITM, which listen to it. The debug registers belong to the debug reset
// domain: a system reset leaves them as they are.
#pragma once

#include <cstdint>

#include "board/peripheral.h"
#include "board/register_table.h"
#include "board/signal.h"

namespace board {

class CoreDebug final : public Peripheral {
 public:
  enum Offset : std::uint32_t { DHCSR = 0x0, DCRSR = 0x4, DCRDR = 0x8, DEMCR = 0xC };
  static constexpr std::uint32_t kCDebugEn = 1u << 0;  // DHCSR
  static constexpr std::uint32_t kTrcEna = 1u << 24;   // DEMCR

  CoreDebug() { reset(); }
  void reset() {
    kRegisters.reset(regs_);
    trace_.set(false);
  }

  std::string_view name() const override { return "CoreDebug"; }
  std::uint32_t read(std::uint32_t offset) override { return kRegisters.read(*this, regs_, offset); }
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override {
    kRegisters.write(*this, regs_, offset, value, lanes);
  }
  std::uint32_t peek(std::uint32_t offset) const override { return kRegisters.peek(*this, regs_, offset); }

  static constexpr std::uint32_t kSpan = DEMCR + 4;
  static const RegisterRow<CoreDebug> kRows[];
  static const RegisterTable<CoreDebug, kSpan> kRegisters;

  // DHCSR.C_DEBUGEN as the debug port sets it (a debugger attached).
  void set_debugger_attached(bool attached) { debugger_ = attached; }
  bool trace_enabled() const { return trace_.value(); }
  // DEMCR.TRCENA, as its receivers hear it change.
  Signal<bool>& trace_enable() { return trace_; }

 private:
  RegisterFile<kSpan> regs_;
  bool debugger_ = false;
  Signal<bool> trace_{false};
};

inline constexpr RegisterRow<CoreDebug> CoreDebug::kRows[] = {
    // Software's writes (with or without DBGKEY) change nothing.
    {.name = "DHCSR",
     .offset = DHCSR,
     .access = Access::read_only,
     .fields = {{"C_DEBUGEN", 0}, {"C_HALT", 1}, {"C_STEP", 2}, {"C_MASKINTS", 3}, {"C_SNAPSTALL", 5}, {"S_REGRDY", 16},
                {"S_HALT", 17}, {"S_SLEEP", 18}, {"S_LOCKUP", 19}, {"S_RETIRE_ST", 24}, {"S_RESET_ST", 25}},
     .read = [](const CoreDebug& d, std::uint32_t, std::uint32_t) -> std::uint32_t { return d.debugger_ ? kCDebugEn : 0; }},
    {.name = "DCRSR", .offset = DCRSR, .access = Access::write_only, .fields = {{"REGSEL", 0, 7}, {"REGWnR", 16}}},
    {.name = "DCRDR", .offset = DCRDR, .fields = {{"DBGTMP", 0, 32}}},
    {.name = "DEMCR",
     .offset = DEMCR,
     .fields = {{"VC_CORERESET", 0}, {"VC_MMERR", 4}, {"VC_NOCPERR", 5}, {"VC_CHKERR", 6}, {"VC_STATERR", 7},
                {"VC_BUSERR", 8}, {"VC_INTERR", 9}, {"VC_HARDERR", 10}, {"MON_EN", 16}, {"MON_PEND", 17},
                {"MON_STEP", 18}, {"MON_REQ", 19}, {"TRCENA", 24}},
     .written = [](CoreDebug& d, Written) { d.trace_.set((d.regs_[DEMCR] & kTrcEna) != 0); }},
};
inline constexpr RegisterTable<CoreDebug, CoreDebug::kSpan> CoreDebug::kRegisters{CoreDebug::kRows};

}  // namespace board
