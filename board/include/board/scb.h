// The core's system control block: identification, interrupt control and
// state, vector table base, priority grouping, system handler priorities,
// fault status and the coprocessor access control. Offsets are from
// 0xE000ED00 (CPUID); the floating-point context registers FPCCR, FPCAR and
// FPDSCR (0xE000EF34 to 0xE000EF3C) belong to it too, at 0x234 to 0x23C.
#pragma once

#include <cstdint>

#include "board/peripheral.h"
#include "board/register_table.h"

namespace board {

class Nvic;
class SysTick;

class Scb final : public Peripheral {
 public:
  enum Offset : std::uint32_t {
    CPUID = 0x00, ICSR = 0x04, VTOR = 0x08, AIRCR = 0x0C, SCR = 0x10, CCR = 0x14,
    SHPR1 = 0x18, SHPR2 = 0x1C, SHPR3 = 0x20, SHCSR = 0x24, CFSR = 0x28, HFSR = 0x2C,
    DFSR = 0x30, MMFAR = 0x34, BFAR = 0x38, AFSR = 0x3C, CPACR = 0x88,
    FPCCR = 0x234, FPCAR = 0x238, FPDSCR = 0x23C,
  };
  static constexpr std::uint32_t kCpuid = 0x410FC241u;  // Cortex-M4 r0p1
  static constexpr std::uint32_t kVectKey = 0x05FAu, kVectKeyStat = 0xFA05u;
  static constexpr std::uint32_t kCcrReset = 0x00000200u;  // STKALIGN
  static constexpr std::uint32_t kFpccrReset = 0xC0000000u;  // ASPEN, LSPEN

  // Exception numbers.
  enum Exception : unsigned {
    kNmi = 2, kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6,
    kSvCall = 11, kDebugMonitor = 12, kPendSv = 14, kSysTick = 15, kFirstInterrupt = 16,
  };

  // Fault status bits (CFSR: MemManage in 7:0, BusFault in 15:8, UsageFault in 31:16; HFSR).
  static constexpr std::uint32_t kIaccViol = 1u << 0, kDaccViol = 1u << 1, kMmarValid = 1u << 7,
                                 kIBusErr = 1u << 8, kPreciseErr = 1u << 9, kImpreciseErr = 1u << 10,
                                 kBfarValid = 1u << 15, kUndefInstr = 1u << 16, kInvState = 1u << 17,
                                 kInvPc = 1u << 18, kNoCp = 1u << 19, kUnaligned = 1u << 24,
                                 kDivByZero = 1u << 25;
  static constexpr std::uint32_t kVectTbl = 1u << 1, kForced = 1u << 30, kDebugEvt = 1u << 31;

  // ICSR shows what the interrupt controller and SysTick have pending; the
  // system control space connects them.
  void reset();  // a system reset (the connections stay)
  void connect(const Nvic& nvic, SysTick& systick) {
    nvic_ = &nvic;
    systick_ = &systick;
  }

  Scb();

  std::string_view name() const override { return "SCB"; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
  std::uint32_t peek(std::uint32_t offset) const override { return kRegisters.peek(*this, regs_, offset); }

  static constexpr std::uint32_t kSpan = FPDSCR + 4;
  static const RegisterRow<Scb> kRows[];
  static const RegisterTable<Scb, kSpan> kRegisters;

  std::uint32_t vtor() const { return regs_[VTOR]; }
  std::uint32_t cpacr() const { return regs_[CPACR]; }
  // CP10 and CP11 both open (at least to privileged code): FPU instructions execute.
  bool fpu_enabled() const { return ((cpacr() >> 20) & 3u) != 0 && ((cpacr() >> 22) & 3u) != 0; }
  unsigned priority_grouping() const { return (regs_[AIRCR] >> 8) & 7u; }
  std::uint32_t aircr() const { return regs_[AIRCR]; }
  std::uint32_t ccr() const { return regs_[CCR]; }
  std::uint32_t shcsr() const { return regs_[SHCSR]; }
  std::uint32_t cfsr() const { return regs_[CFSR]; }
  std::uint32_t hfsr() const { return regs_[HFSR]; }
  std::uint32_t mmfar() const { return regs_[MMFAR]; }
  std::uint32_t bfar() const { return regs_[BFAR]; }
  std::uint32_t fpccr() const { return regs_[FPCCR]; }
  std::uint32_t fpcar() const { return regs_[FPCAR]; }
  std::uint32_t fpdscr() const { return regs_[FPDSCR]; }
  // Priority byte of a configurable system exception (4 to 15; the reserved
  // numbers read 0). Throws std::out_of_range for any other number.
  std::uint8_t system_priority(unsigned exception) const;

  // Set by the core as it runs.
  void record_fault(std::uint32_t cfsr_bits) { regs_[CFSR] |= cfsr_bits; }
  void record_hard_fault(std::uint32_t hfsr_bits) { regs_[HFSR] |= hfsr_bits & (kVectTbl | kForced | kDebugEvt); }
  void record_memory_fault_address(std::uint32_t address) {
    regs_[MMFAR] = address;
    regs_[CFSR] |= kMmarValid;
  }
  void record_bus_fault_address(std::uint32_t address) {
    regs_[BFAR] = address;
    regs_[CFSR] |= kBfarValid;
  }
  void set_fpccr(std::uint32_t value) { regs_[FPCCR] = value; }
  void set_fpcar(std::uint32_t value) { regs_[FPCAR] = value & ~7u; }
  // ICSR's VECTACTIVE (0 in thread mode) and RETTOBASE.
  void set_vector_active(unsigned exception, bool return_to_base) {
    vect_active_ = exception & 0x1FFu;
    ret_to_base_ = return_to_base;
  }
  bool nmi_pending() const { return nmi_pending_; }
  void clear_nmi_pending() { nmi_pending_ = false; }
  bool pendsv_pending() const { return pendsv_pending_; }
  void clear_pendsv_pending() { pendsv_pending_ = false; }
  // AIRCR.SYSRESETREQ was written; the board decides what a reset means.
  bool reset_requested() const { return reset_requested_; }
  void clear_reset_request() { reset_requested_ = false; }

 private:
  std::uint32_t icsr() const;
  void icsr_written(std::uint32_t bits);
  void aircr_written(Written w);
  unsigned vect_pending() const;

  const Nvic* nvic_ = nullptr;
  SysTick* systick_ = nullptr;
  unsigned vect_active_ = 0;
  bool ret_to_base_ = false, nmi_pending_ = false, pendsv_pending_ = false, reset_requested_ = false;
  RegisterFile<kSpan> regs_;
};

// The registers of the reference manual. ICSR is made of what the interrupt
// controller, SysTick and this block have pending; AIRCR takes only keyed
// writes; the system handler priority bytes that exist (MemManage,
// BusFault, UsageFault, SVCall, DebugMonitor, PendSV, SysTick) keep their top
// four bits; fault status bits are cleared by writing 1.
inline constexpr RegisterRow<Scb> Scb::kRows[] = {
    {.name = "CPUID",
     .offset = CPUID,
     .reset = kCpuid,
     .access = Access::read_only,
     .fields = {{"Revision", 0, 4}, {"PartNo", 4, 12}, {"Constant", 16, 4}, {"Variant", 20, 4}, {"Implementer", 24, 8}}},
    {.name = "ICSR",
     .offset = ICSR,
     .fields = {{"VECTACTIVE", 0, 9, Access::read_only}, {"RETTOBASE", 11, 1, Access::read_only},
                {"VECTPENDING", 12, 9, Access::read_only}, {"ISRPENDING", 22, 1, Access::read_only},
                {"PENDSTCLR", 25, 1, Access::write_only}, {"PENDSTSET", 26}, {"PENDSVCLR", 27, 1, Access::write_only},
                {"PENDSVSET", 28}, {"NMIPENDSET", 31}},
     .read = [](const Scb& scb, std::uint32_t, std::uint32_t) { return scb.icsr(); },
     .written = [](Scb& scb, Written w) { scb.icsr_written(w.data); }},
    {.name = "VTOR", .offset = VTOR, .fields = {{"TBLOFF", 7, 25}}},
    // Only a whole-register write carrying the key takes effect. VECTKEY
    // reads as VECTKEYSTAT; the reset and clear requests read as 0.
    {.name = "AIRCR",
     .offset = AIRCR,
     .reset = kVectKeyStat << 16,
     .fields = {{"VECTRESET", 0, 1, Access::write_only}, {"VECTCLRACTIVE", 1, 1, Access::write_only},
                {"SYSRESETREQ", 2, 1, Access::write_only}, {"PRIGROUP", 8, 3}, {"ENDIANNESS", 15, 1, Access::read_only},
                {"VECTKEY", 16, 16, Access::read_only}},
     .written = [](Scb& scb, Written w) { scb.aircr_written(w); }},
    {.name = "SCR", .offset = SCR, .fields = {{"SLEEPONEXIT", 1}, {"SLEEPDEEP", 2}, {"SEVONPEND", 4}}},
    {.name = "CCR",
     .offset = CCR,
     .reset = kCcrReset,
     .fields = {{"NONBASETHRDENA", 0}, {"USERSETMPEND", 1}, {"UNALIGN_TRP", 3}, {"DIV_0_TRP", 4}, {"BFHFNMIGN", 8},
                {"STKALIGN", 9}}},
    {.name = "SHPR1", .offset = SHPR1, .fields = {{.name = "PRI_", .lsb = 4, .width = 4, .count = 3, .stride = 8, .first = 4}}},
    {.name = "SHPR2", .offset = SHPR2, .fields = {{"PRI_11", 28, 4}}},
    {.name = "SHPR3", .offset = SHPR3, .fields = {{"PRI_12", 4, 4}, {"PRI_14", 20, 4}, {"PRI_15", 28, 4}}},
    {.name = "SHCSR",
     .offset = SHCSR,
     .fields = {{"MEMFAULTACT", 0}, {"BUSFAULTACT", 1}, {"USGFAULTACT", 3}, {"SVCALLACT", 7}, {"MONITORACT", 8},
                {"PENDSVACT", 10}, {"SYSTICKACT", 11}, {"USGFAULTPENDED", 12}, {"MEMFAULTPENDED", 13},
                {"BUSFAULTPENDED", 14}, {"SVCALLPENDED", 15}, {"MEMFAULTENA", 16}, {"BUSFAULTENA", 17},
                {"USGFAULTENA", 18}}},
    {.name = "CFSR",
     .offset = CFSR,
     .access = Access::write_one_to_clear,
     .fields = {{"IACCVIOL", 0}, {"DACCVIOL", 1}, {"MUNSTKERR", 3}, {"MSTKERR", 4}, {"MLSPERR", 5}, {"MMARVALID", 7},
                {"IBUSERR", 8}, {"PRECISERR", 9}, {"IMPRECISERR", 10}, {"UNSTKERR", 11}, {"STKERR", 12},
                {"LSPERR", 13}, {"BFARVALID", 15}, {"UNDEFINSTR", 16}, {"INVSTATE", 17}, {"INVPC", 18},
                {"NOCP", 19}, {"UNALIGNED", 24}, {"DIVBYZERO", 25}}},
    {.name = "HFSR",
     .offset = HFSR,
     .access = Access::write_one_to_clear,
     .fields = {{"VECTTBL", 1}, {"FORCED", 30}, {"DEBUGEVT", 31}}},
    {.name = "DFSR",
     .offset = DFSR,
     .access = Access::write_one_to_clear,
     .fields = {{"HALTED", 0}, {"BKPT", 1}, {"DWTTRAP", 2}, {"VCATCH", 3}, {"EXTERNAL", 4}}},
    {.name = "MMFAR", .offset = MMFAR, .fields = {{"ADDRESS", 0, 32}}},
    {.name = "BFAR", .offset = BFAR, .fields = {{"ADDRESS", 0, 32}}},
    // No implementation-defined faults.
    {.name = "AFSR", .offset = AFSR, .access = Access::read_only, .fields = {{"IMPDEF", 0, 32}}},
    {.name = "CPACR", .offset = CPACR, .fields = {{"CP10", 20, 2}, {"CP11", 22, 2}}},
    {.name = "FPCCR",
     .offset = FPCCR,
     .reset = kFpccrReset,
     .fields = {{"LSPACT", 0}, {"USER", 1}, {"THREAD", 3}, {"HFRDY", 4}, {"MMRDY", 5}, {"BFRDY", 6}, {"MONRDY", 8},
                {"LSPEN", 30}, {"ASPEN", 31}}},
    {.name = "FPCAR", .offset = FPCAR, .fields = {{"ADDRESS", 3, 29}}},
    {.name = "FPDSCR", .offset = FPDSCR, .fields = {{"RMode", 22, 2}, {"FZ", 24}, {"DN", 25}, {"AHP", 26}}},
};
inline constexpr RegisterTable<Scb, Scb::kSpan> Scb::kRegisters{Scb::kRows};

}  // namespace board
