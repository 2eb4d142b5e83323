// The debug units software may set up but whose work is a debugger's or a
// trace probe's: the flash patch and breakpoint unit (0xE0002000), the trace
// port interface unit (0xE0040000) and the MCU debug component (0xE0042000,
// with the chip's identity code). They store what is written, with their
// read-only fields at the values of this chip; no breakpoint stops the core,
// no trace leaves a pin and no counter freezes while the core is halted.
// They keep their state through a system reset.
#pragma once

#include <cstdint>

#include "board/register_block.h"

namespace board {

// FP_CTRL: six code comparators and two literal ones; ENABLE changes only
// with KEY written 1.
class Fpb final : public RegisterBlock<Fpb, 0x28> {
 public:
  enum Offset : std::uint32_t { CTRL = 0x00, REMAP = 0x04, COMP0 = 0x08 };
  static constexpr std::uint32_t kCtrlReset = (6u << 4) | (2u << 8);
  Fpb() { reset(); }
  std::string_view name() const override { return "FPB"; }
  static const std::array<RegisterRow<Fpb>, 10> kRows;
  static const RegisterTable<Fpb, kSpan> kRegisters;

 private:
  static constexpr std::array<RegisterRow<Fpb>, 10> make_rows();
};

constexpr std::array<RegisterRow<Fpb>, 10> Fpb::make_rows() {
  using Row = RegisterRow<Fpb>;
  std::array<Row, 10> rows{};
  rows[0] = Row{.name = "CTRL",
                .offset = CTRL,
                .reset = kCtrlReset,
                .fields = {{"ENABLE", 0}, {"KEY", 1, 1, Access::write_only}, {"NUM_CODE1", 4, 4, Access::read_only},
                           {"NUM_LIT", 8, 4, Access::read_only}, {"NUM_CODE2", 12, 3, Access::read_only},
                           {"REV", 28, 4, Access::read_only}},
                .written =
                    [](Fpb& f, Written w) {
                      if ((w.data & 2u) == 0) f.registers()[CTRL] = (f.registers()[CTRL] & ~1u) | (w.before & 1u);
                    }};
  rows[1] = Row{.name = "REMAP",
                .offset = REMAP,
                .reset = 1u << 29,
                .fields = {{"REMAP", 5, 24}, {"RMPSPT", 29, 1, Access::read_only}}};
  for (unsigned n = 0; n < 8; ++n)
    rows[2 + n] = Row{.name = "COMP",
                      .offset = COMP0 + 4 * n,
                      .fields = {{"ENABLE", 0}, {"COMP", 2, 27}, {"REPLACE", 30, 2}},
                      .number = static_cast<int>(n)};
  return rows;
}
inline constexpr std::array<RegisterRow<Fpb>, 10> Fpb::kRows = Fpb::make_rows();
inline constexpr RegisterTable<Fpb, Fpb::kSpan> Fpb::kRegisters{Fpb::kRows};

// The trace port: port sizes 1 to 4 bits, asynchronous clock prescaler,
// pin protocol (SWO Manchester from reset), formatter.
class Tpiu final : public RegisterBlock<Tpiu, 0xFCC> {
 public:
  enum Offset : std::uint32_t {
    SSPSR = 0x000, CSPSR = 0x004, ACPR = 0x010, SPPR = 0x0F0, FFSR = 0x300, FFCR = 0x304, DEVID = 0xFC8,
  };
  Tpiu() { reset(); }
  std::string_view name() const override { return "TPIU"; }
  static const RegisterRow<Tpiu> kRows[];
  static const RegisterTable<Tpiu, kSpan> kRegisters;
};

inline constexpr RegisterRow<Tpiu> Tpiu::kRows[] = {
    {.name = "SSPSR", .offset = SSPSR, .reset = 0xF, .access = Access::read_only, .fields = {{"SWIDTH", 0, 32}}},
    {.name = "CSPSR", .offset = CSPSR, .reset = 0x1, .fields = {{"CWIDTH", 0, 32}}},
    {.name = "ACPR", .offset = ACPR, .fields = {{"SWOSCALER", 0, 13}}},
    {.name = "SPPR", .offset = SPPR, .reset = 0x1, .fields = {{"TXMODE", 0, 2}}},
    {.name = "FFSR",
     .offset = FFSR,
     .reset = 0x8,
     .access = Access::read_only,
     .fields = {{"FlInProg", 0}, {"FtStopped", 1}, {"TCPresent", 2}, {"FtNonStop", 3}}},
    {.name = "FFCR", .offset = FFCR, .reset = 0x102, .fields = {{"EnFCont", 1}, {"TrigIn", 8}}},
    {.name = "DEVID", .offset = DEVID, .reset = 0xCA1, .access = Access::read_only, .fields = {{"DEVID", 0, 12}}},
};
inline constexpr RegisterTable<Tpiu, Tpiu::kSpan> Tpiu::kRegisters{Tpiu::kRows};

// IDCODE: device 0x413 (STM32F405/407/415/417), revision 0x1007; the
// reserved bits between them read 6 on this part.
class Dbgmcu final : public RegisterBlock<Dbgmcu, 0x10> {
 public:
  enum Offset : std::uint32_t { IDCODE = 0x0, CR = 0x4, APB1_FZ = 0x8, APB2_FZ = 0xC };
  static constexpr std::uint32_t kIdcode = 0x10076413u;
  Dbgmcu() { reset(); }
  std::string_view name() const override { return "DBGMCU"; }
  static const RegisterRow<Dbgmcu> kRows[];
  static const RegisterTable<Dbgmcu, kSpan> kRegisters;
};

inline constexpr RegisterRow<Dbgmcu> Dbgmcu::kRows[] = {
    {.name = "IDCODE",
     .offset = IDCODE,
     .reset = kIdcode,
     .access = Access::read_only,
     .fields = {{"DEV_ID", 0, 12}, {"reserved", 12, 4}, {"REV_ID", 16, 16}}},
    {.name = "CR",
     .offset = CR,
     .fields = {{"DBG_SLEEP", 0}, {"DBG_STOP", 1}, {"DBG_STANDBY", 2}, {"TRACE_IOEN", 5}, {"TRACE_MODE", 6, 2}}},
    {.name = "APB1_FZ",
     .offset = APB1_FZ,
     .fields = {{"DBG_TIM2_STOP", 0}, {"DBG_TIM3_STOP", 1}, {"DBG_TIM4_STOP", 2}, {"DBG_TIM5_STOP", 3},
                {"DBG_TIM6_STOP", 4}, {"DBG_TIM7_STOP", 5}, {"DBG_TIM12_STOP", 6}, {"DBG_TIM13_STOP", 7},
                {"DBG_TIM14_STOP", 8}, {"DBG_RTC_STOP", 10}, {"DBG_WWDG_STOP", 11}, {"DBG_IWDG_STOP", 12},
                {"DBG_I2C1_SMBUS_TIMEOUT", 21}, {"DBG_I2C2_SMBUS_TIMEOUT", 22}, {"DBG_I2C3_SMBUS_TIMEOUT", 23},
                {"DBG_CAN1_STOP", 25}, {"DBG_CAN2_STOP", 26}}},
    {.name = "APB2_FZ",
     .offset = APB2_FZ,
     .fields = {{"DBG_TIM1_STOP", 0}, {"DBG_TIM8_STOP", 1}, {"DBG_TIM9_STOP", 16}, {"DBG_TIM10_STOP", 17},
                {"DBG_TIM11_STOP", 18}}},
};
inline constexpr RegisterTable<Dbgmcu, Dbgmcu::kSpan> Dbgmcu::kRegisters{Dbgmcu::kRows};

}  // namespace board
