#include "board/scb.h"

#include <stdexcept>

#include "board/nvic.h"
#include "board/systick.h"

namespace board {

namespace {
constexpr std::uint32_t kNmiPendSet = 1u << 31, kPendSvSet = 1u << 28, kPendSvClr = 1u << 27,
                        kPendStSet = 1u << 26, kPendStClr = 1u << 25, kIsrPending = 1u << 22,
                        kRetToBase = 1u << 11;
constexpr std::uint32_t kSysResetReq = 1u << 2;
}  // namespace

// The registers of the reference manual. ICSR is made of what the interrupt
// controller, SysTick and this block have pending; AIRCR takes only keyed
// writes; the system handler priority bytes that exist (MemManage,
// BusFault, UsageFault, SVCall, DebugMonitor, PendSV, SysTick) keep their top
// four bits; fault status bits are cleared by writing 1.
constexpr RegisterTable<Scb, Scb::kSpan> Scb::kRegisters{{
    {.offset = CPUID, .reset = kCpuid, .access = Access::read_only},
    {.offset = ICSR,
     .writable = 0,
     .read = [](Scb& scb, std::uint32_t, std::uint32_t) { return scb.icsr(); },
     .written = [](Scb& scb, Written w) { scb.icsr_written(w.data); }},
    {.offset = VTOR, .writable = 0xFFFFFF80u},
    // Only a whole-register write carrying the key takes effect.
    {.offset = AIRCR,
     .reset = kVectKeyStat << 16,
     .writable = 0x700u,  // PRIGROUP
     .written =
         [](Scb& scb, Written w) {
           if ((w.lanes & 0xFFFF0000u) != 0xFFFF0000u || (w.data >> 16) != kVectKey) {
             scb.regs_[AIRCR] = w.before;
             return;
           }
           if (w.data & kSysResetReq) scb.reset_requested_ = true;
         }},
    {.offset = SCR, .writable = 0x16u},    // SLEEPONEXIT, SLEEPDEEP, SEVONPEND
    {.offset = CCR, .reset = kCcrReset, .writable = 0x31Bu},  // NONBASETHRDENA, USERSETMPEND, UNALIGN_TRP, DIV_0_TRP, BFHFNMIGN, STKALIGN
    {.offset = SHPR1, .writable = 0x00F0F0F0u},  // MemManage, BusFault, UsageFault
    {.offset = SHPR2, .writable = 0xF0000000u},  // SVCall
    {.offset = SHPR3, .writable = 0xF0F000F0u},  // DebugMonitor, PendSV, SysTick
    {.offset = SHCSR, .writable = 0x0007FD8Bu},  // active, pended and enable bits
    {.offset = CFSR, .writable = ~0u, .access = Access::write_one_to_clear},
    {.offset = HFSR, .writable = 0xC0000002u, .access = Access::write_one_to_clear},
    {.offset = DFSR, .writable = 0x1Fu, .access = Access::write_one_to_clear},
    {.offset = MMFAR, .writable = ~0u},
    {.offset = BFAR, .writable = ~0u},
    {.offset = AFSR, .access = Access::read_only},  // no implementation-defined faults
    {.offset = CPACR, .writable = 0x00F00000u},  // CP10 and CP11
    {.offset = FPCCR, .reset = kFpccrReset, .writable = 0xC000017Bu},
    {.offset = FPCAR, .writable = ~7u},
    {.offset = FPDSCR, .writable = 0x07C00000u},  // AHP, DN, FZ, RMode
}};

Scb::Scb() { kRegisters.reset(regs_); }

void Scb::reset() {
  kRegisters.reset(regs_);
  vect_active_ = 0;
  ret_to_base_ = nmi_pending_ = pendsv_pending_ = reset_requested_ = false;
}

std::uint8_t Scb::system_priority(unsigned exception) const {
  if (exception < 4 || exception > 15) throw std::out_of_range("no configurable priority for this exception");
  const unsigned n = exception - 4;  // byte n of SHPR1 to SHPR3
  return static_cast<std::uint8_t>(regs_[SHPR1 + (n & ~3u)] >> (8 * (n & 3u)));
}

unsigned Scb::vect_pending() const {
  // Lowest priority value first, then the lowest exception number; NMI beats all.
  if (nmi_pending_) return kNmi;
  unsigned best = 0;
  unsigned best_priority = 0x100;
  auto consider = [&](unsigned exception, unsigned priority) {
    if (priority < best_priority) {
      best = exception;
      best_priority = priority;
    }
  };
  if (pendsv_pending_) consider(kPendSv, system_priority(kPendSv));
  if (systick_ != nullptr && systick_->exception_pending()) consider(kSysTick, system_priority(kSysTick));
  if (nvic_ != nullptr) {
    const int irq = nvic_->highest_pending();
    if (irq >= 0) consider(kFirstInterrupt + static_cast<unsigned>(irq), nvic_->priority(static_cast<unsigned>(irq)));
  }
  return best;
}

std::uint32_t Scb::icsr() const {
  std::uint32_t value = vect_active_ | (vect_pending() << 12);
  if (ret_to_base_) value |= kRetToBase;
  if (nvic_ != nullptr) {
    for (unsigned irq = 0; irq < Nvic::kLines; ++irq)
      if (nvic_->pending(irq)) {
        value |= kIsrPending;
        break;
      }
  }
  if (systick_ != nullptr && systick_->exception_pending()) value |= kPendStSet;
  if (pendsv_pending_) value |= kPendSvSet;
  if (nmi_pending_) value |= kNmiPendSet;
  return value;
}

void Scb::icsr_written(std::uint32_t bits) {
  if (bits & kPendSvClr) pendsv_pending_ = false;
  if (bits & kPendSvSet) pendsv_pending_ = true;
  if (systick_ != nullptr) {
    if (bits & kPendStClr) systick_->clear_exception_pending();
    if (bits & kPendStSet) systick_->set_exception_pending();
  }
  if (bits & kNmiPendSet) nmi_pending_ = true;
}

std::uint32_t Scb::read(std::uint32_t offset) { return kRegisters.read(*this, regs_, offset); }

void Scb::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  kRegisters.write(*this, regs_, offset, value, lanes);
}

}  // namespace board
