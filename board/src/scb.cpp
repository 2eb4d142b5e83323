#include "board/scb.h"

#include <stdexcept>

#include "board/nvic.h"
#include "board/systick.h"

namespace board {

namespace {
constexpr std::uint32_t icsr_bit(std::string_view field) { return Scb::kRegisters.field("ICSR", field).mask(); }
constexpr std::uint32_t kNmiPendSet = icsr_bit("NMIPENDSET"), kPendSvSet = icsr_bit("PENDSVSET"),
                        kPendSvClr = icsr_bit("PENDSVCLR"), kPendStSet = icsr_bit("PENDSTSET"),
                        kPendStClr = icsr_bit("PENDSTCLR"), kIsrPending = icsr_bit("ISRPENDING"),
                        kRetToBase = icsr_bit("RETTOBASE");
constexpr std::uint32_t kSysResetReq = Scb::kRegisters.field("AIRCR", "SYSRESETREQ").mask();
constexpr FieldRef kVectPending = Scb::kRegisters.field("ICSR", "VECTPENDING");
}  // namespace

void Scb::aircr_written(Written w) {
  if ((w.lanes & 0xFFFF0000u) != 0xFFFF0000u || (w.data >> 16) != kVectKey) {
    regs_[AIRCR] = w.before;
    return;
  }
  if (w.data & kSysResetReq) reset_requested_ = true;
}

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
  std::uint32_t value = vect_active_ | (vect_pending() << kVectPending.lsb());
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
