// Peripherals that are plain storage: registers with reset values and named
// fields, and nothing else happening. Suits the flash interface, the power
// controller and the system configuration controller as this board uses
// them. Each is its own type with its own table, so that the chip's table of
// blocks finds its registers as it finds every other model's.
#pragma once

#include <cstdint>
#include <string_view>

#include "board/peripheral.h"
#include "board/register_table.h"

namespace board {

// Serves Self::kRegisters, a table over [0, Bytes).
template <typename Self, std::uint32_t Bytes>
class RegisterBlock : public Peripheral {
 public:
  static constexpr std::uint32_t kSpan = Bytes;

  void reset() { Self::kRegisters.reset(regs_); }
  std::uint32_t read(std::uint32_t offset) override { return Self::kRegisters.read(self(), regs_, offset); }
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override {
    Self::kRegisters.write(self(), regs_, offset, value, lanes);
  }
  std::uint32_t peek(std::uint32_t offset) const override {
    return Self::kRegisters.peek(static_cast<const Self&>(*this), regs_, offset);
  }

  // The stored value of a register; 0 for an offset without one.
  std::uint32_t value(std::uint32_t offset) const { return Self::kRegisters.has(offset) ? regs_[offset] : 0; }

 protected:
  RegisterBlock() = default;
  // For a row's hook.
  RegisterFile<Bytes>& registers() { return regs_; }

 private:
  Self& self() { return static_cast<Self&>(*this); }
  RegisterFile<Bytes> regs_;
};

// ACR: LATENCY, PRFTEN, ICEN, DCEN, ICRST, DCRST. The keys, status and
// control take no part in running from flash: the keys read as zero, the
// status flags (none ever raised) clear by writing 1, and the control and
// option registers stay locked (the unlock sequence is not modelled).
class FlashInterface final : public RegisterBlock<FlashInterface, 0x18> {
 public:
  enum Offset : std::uint32_t { ACR = 0x00, KEYR = 0x04, OPTKEYR = 0x08, SR = 0x0C, CR = 0x10, OPTCR = 0x14 };
  FlashInterface() { reset(); }
  std::string_view name() const override { return "FLASH"; }
  static const RegisterRow<FlashInterface> kRows[];
  static const RegisterTable<FlashInterface, kSpan> kRegisters;
};

// CR: VOS (bit 14) is 1 out of reset on this device.
class PowerController final : public RegisterBlock<PowerController, 0x08> {
 public:
  enum Offset : std::uint32_t { CR = 0x00, CSR = 0x04 };
  PowerController() { reset(); }
  std::string_view name() const override { return "PWR"; }
  static const RegisterRow<PowerController> kRows[];
  static const RegisterTable<PowerController, kSpan> kRegisters;
};

class SystemConfiguration final : public RegisterBlock<SystemConfiguration, 0x24> {
 public:
  enum Offset : std::uint32_t {
    MEMRMP = 0x00, PMC = 0x04, EXTICR1 = 0x08, EXTICR2 = 0x0C, EXTICR3 = 0x10, EXTICR4 = 0x14, CMPCR = 0x20,
  };
  SystemConfiguration() { reset(); }
  std::string_view name() const override { return "SYSCFG"; }
  static const RegisterRow<SystemConfiguration> kRows[];
  static const RegisterTable<SystemConfiguration, kSpan> kRegisters;
};

inline constexpr RegisterRow<FlashInterface> FlashInterface::kRows[] = {
    {.name = "ACR",
     .offset = ACR,
     .fields = {{"LATENCY", 0, 3}, {"PRFTEN", 8}, {"ICEN", 9}, {"DCEN", 10}, {"ICRST", 11}, {"DCRST", 12}}},
    {.name = "KEYR", .offset = KEYR, .access = Access::write_only, .fields = {{"KEY", 0, 32}}},
    {.name = "OPTKEYR", .offset = OPTKEYR, .access = Access::write_only, .fields = {{"OPTKEY", 0, 32}}},
    {.name = "SR",
     .offset = SR,
     .access = Access::write_one_to_clear,
     .fields = {{"EOP", 0}, {"OPERR", 1}, {"WRPERR", 4}, {"PGAERR", 5}, {"PGPERR", 6}, {"PGSERR", 7},
                {"BSY", 16, 1, Access::read_only}}},
    {.name = "CR",
     .offset = CR,
     .reset = 0x80000000u,
     .access = Access::read_only,
     .fields = {{"PG", 0}, {"SER", 1}, {"MER", 2}, {"SNB", 3, 4}, {"PSIZE", 8, 2}, {"STRT", 16}, {"EOPIE", 24},
                {"ERRIE", 25}, {"LOCK", 31}}},
    {.name = "OPTCR",
     .offset = OPTCR,
     .reset = 0x0FFFAAEDu,
     .access = Access::read_only,
     .fields = {{"OPTLOCK", 0}, {"OPTSTRT", 1}, {"BOR_LEV", 2, 2}, {"WDG_SW", 5}, {"nRST_STOP", 6}, {"nRST_STDBY", 7},
                {"RDP", 8, 8}, {"nWRP", 16, 12}}},
};
inline constexpr RegisterTable<FlashInterface, FlashInterface::kSpan> FlashInterface::kRegisters{FlashInterface::kRows};

// CWUF and CSBF clear the wake-up and standby flags (never raised here) and read as 0.
inline constexpr RegisterRow<PowerController> PowerController::kRows[] = {
    {.name = "CR",
     .offset = CR,
     .reset = 0x00004000u,
     .fields = {{"LPDS", 0}, {"PDDS", 1}, {"CWUF", 2, 1, Access::write_only}, {"CSBF", 3, 1, Access::write_only},
                {"PVDE", 4}, {"PLS", 5, 3}, {"DBP", 8}, {"FPDS", 9}, {"VOS", 14}}},
    {.name = "CSR",
     .offset = CSR,
     .fields = {{"WUF", 0, 1, Access::read_only}, {"SBF", 1, 1, Access::read_only}, {"PVDO", 2, 1, Access::read_only},
                {"BRR", 3, 1, Access::read_only}, {"EWUP", 8}, {"BRE", 9}, {"VOSRDY", 14, 1, Access::read_only}}},
};
inline constexpr RegisterTable<PowerController, PowerController::kSpan> PowerController::kRegisters{
    PowerController::kRows};

inline constexpr RegisterRow<SystemConfiguration> SystemConfiguration::kRows[] = {
    {.name = "MEMRMP", .offset = MEMRMP, .fields = {{"MEM_MODE", 0, 2}}},
    {.name = "PMC", .offset = PMC, .fields = {{"MII_RMII_SEL", 23}}},
    {.name = "EXTICR1", .offset = EXTICR1, .fields = {{.name = "EXTI", .width = 4, .count = 4}}},
    {.name = "EXTICR2", .offset = EXTICR2, .fields = {{.name = "EXTI", .width = 4, .count = 4, .first = 4}}},
    {.name = "EXTICR3", .offset = EXTICR3, .fields = {{.name = "EXTI", .width = 4, .count = 4, .first = 8}}},
    {.name = "EXTICR4", .offset = EXTICR4, .fields = {{.name = "EXTI", .width = 4, .count = 4, .first = 12}}},
    {.name = "CMPCR", .offset = CMPCR, .fields = {{"CMP_PD", 0}, {"READY", 8, 1, Access::read_only}}},
};
inline constexpr RegisterTable<SystemConfiguration, SystemConfiguration::kSpan> SystemConfiguration::kRegisters{
    SystemConfiguration::kRows};

}  // namespace board
