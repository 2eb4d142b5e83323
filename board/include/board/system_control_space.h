// The core's system control space, 0xE000E000 to 0xE000EFFF: one bus region
// with two registers of its own, which hands every other access to SysTick,
// the NVIC, the system control block or the core's debug registers by a
// table of their windows (the NVIC's range, up to STIR at 0xF00, brackets
// the control block).
#pragma once

#include <array>
#include <cstdint>

#include "board/core_debug.h"
#include "board/nvic.h"
#include "board/peripheral.h"
#include "board/register_table.h"
#include "board/scb.h"
#include "board/systick.h"

namespace board {

class SystemControlSpace final : public Peripheral {
 public:
  enum Offset : std::uint32_t {
    ICTR = 0x004, ACTLR = 0x008, SYSTICK = 0x010, NVIC = 0x100, SCB = 0xD00, DEBUG = 0xDF0, STIR = 0xF00,
    FPCCR = 0xF34,
  };
  // INTLINESNUM: lines in groups of 32, less one (82 lines: 2).
  static constexpr std::uint32_t kIctr = (Nvic::kLines + 31) / 32 - 1;

  SystemControlSpace(Nvic& nvic, Scb& scb, SysTick& systick, CoreDebug& debug);
  // A system reset: its own registers, then the interrupt controller (after
  // the peripherals, whose requests it has seen fall), the control block and
  // SysTick. The debug registers keep their state.
  void reset();

  std::string_view name() const override { return "SCS"; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
  std::uint32_t peek(std::uint32_t offset) const override;

  std::uint32_t actlr() const { return regs_[ACTLR]; }

  // Its own registers: ICTR and ACTLR; everything else is routed.
  static constexpr std::uint32_t kSpan = ACTLR + 4;
  static const RegisterRow<SystemControlSpace> kRows[];
  static const RegisterTable<SystemControlSpace, kSpan> kRegisters;

 private:

  // Offsets [begin, end) of the space are the model's, from offset base of its own on.
  struct Window {
    std::uint32_t begin, end;
    Peripheral* model;
    std::uint32_t base;
  };
  struct Target {
    Peripheral* model;
    std::uint32_t offset;
  };
  Target route(std::uint32_t offset) const;

  Nvic& nvic_;
  Scb& scb_;
  SysTick& systick_;
  std::array<Window, 6> windows_;
  RegisterFile<kSpan> regs_;
};

inline constexpr RegisterRow<SystemControlSpace> SystemControlSpace::kRows[] = {
    {.name = "ICTR", .offset = ICTR, .reset = kIctr, .access = Access::read_only, .fields = {{"INTLINESNUM", 0, 4}}},
    {.name = "ACTLR",
     .offset = ACTLR,
     .fields = {{"DISMCYCINT", 0}, {"DISDEFWBUF", 1}, {"DISFOLD", 2}, {"DISFPCA", 8}, {"DISOOFP", 9}}},
};
inline constexpr RegisterTable<SystemControlSpace, SystemControlSpace::kSpan> SystemControlSpace::kRegisters{
    SystemControlSpace::kRows};

}  // namespace board
