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
constexpr std::uint32_t kVtorWritable = 0xFFFFFF80u;
constexpr std::uint32_t kScrWritable = 0x16u;          // SLEEPONEXIT, SLEEPDEEP, SEVONPEND
constexpr std::uint32_t kCcrWritable = 0x31Bu;         // NONBASETHRDENA, USERSETMPEND, UNALIGN_TRP, DIV_0_TRP, BFHFNMIGN, STKALIGN
constexpr std::uint32_t kShcsrWritable = 0x0007FD8Bu;  // active, pended and enable bits
constexpr std::uint32_t kHfsrBits = 0xC0000002u;
constexpr std::uint32_t kCpacrWritable = 0x00F00000u;  // CP10 and CP11
constexpr std::uint32_t kFpccrWritable = 0xC000017Bu;
constexpr std::uint32_t kFpdscrWritable = 0x07C00000u;  // AHP, DN, FZ, RMode
// System handler priority bytes that exist: MemManage, BusFault, UsageFault, SVCall, DebugMonitor, PendSV, SysTick.
constexpr bool has_priority(unsigned exception) {
  return exception == 4 || exception == 5 || exception == 6 || exception == 11 || exception == 12 ||
         exception == 14 || exception == 15;
}
}  // namespace

std::uint8_t Scb::system_priority(unsigned exception) const {
  if (exception < 4 || exception > 15) throw std::out_of_range("no configurable priority for this exception");
  return shp_[exception - 4];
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
  if (pendsv_pending_) consider(kPendSv, shp_[kPendSv - 4]);
  if (systick_ != nullptr && systick_->exception_pending()) consider(kSysTick, shp_[kSysTick - 4]);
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

std::uint32_t Scb::read(std::uint32_t offset) {
  switch (offset) {
    case CPUID: return kCpuid;
    case ICSR: return icsr();
    case VTOR: return vtor_;
    case AIRCR: return aircr();
    case SCR: return scr_;
    case CCR: return ccr_;
    case SHPR1: case SHPR2: case SHPR3: {
      const unsigned first = offset - SHPR1;
      return static_cast<std::uint32_t>(shp_[first]) | (static_cast<std::uint32_t>(shp_[first + 1]) << 8) |
             (static_cast<std::uint32_t>(shp_[first + 2]) << 16) | (static_cast<std::uint32_t>(shp_[first + 3]) << 24);
    }
    case SHCSR: return shcsr_;
    case CFSR: return cfsr_;
    case HFSR: return hfsr_;
    case DFSR: return dfsr_;
    case MMFAR: return mmfar_;
    case BFAR: return bfar_;
    case AFSR: return 0;  // no implementation-defined faults
    case CPACR: return cpacr_;
    case FPCCR: return fpccr_;
    case FPCAR: return fpcar_;
    case FPDSCR: return fpdscr_;
    default: unmodelled(offset);
  }
}

void Scb::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  const std::uint32_t bits = value & lanes;
  switch (offset) {
    case CPUID: break;  // read-only
    case ICSR:
      if (bits & kPendSvClr) pendsv_pending_ = false;
      if (bits & kPendSvSet) pendsv_pending_ = true;
      if (systick_ != nullptr) {
        if (bits & kPendStClr) systick_->clear_exception_pending();
        if (bits & kPendStSet) systick_->set_exception_pending();
      }
      if (bits & kNmiPendSet) nmi_pending_ = true;
      break;
    case VTOR: vtor_ = merge(vtor_, value, lanes) & kVtorWritable; break;
    case AIRCR:
      // Only a whole-register write carrying the key takes effect.
      if ((lanes & 0xFFFF0000u) != 0xFFFF0000u || (bits >> 16) != kVectKey) break;
      prigroup_ = (bits >> 8) & 7u;
      if (bits & kSysResetReq) reset_requested_ = true;
      break;
    case SCR: scr_ = merge(scr_, value, lanes) & kScrWritable; break;
    case CCR: ccr_ = merge(ccr_, value, lanes) & kCcrWritable; break;
    case SHPR1: case SHPR2: case SHPR3:
      for (unsigned lane = 0; lane < 4; ++lane) {
        const unsigned exception = 4 + (offset - SHPR1) + lane;
        if (has_priority(exception) && ((lanes >> (8 * lane)) & 0xFFu))
          shp_[exception - 4] = static_cast<std::uint8_t>((value >> (8 * lane)) & 0xF0u);
      }
      break;
    case SHCSR: shcsr_ = merge(shcsr_, value, lanes) & kShcsrWritable; break;
    // Fault status bits are cleared by writing 1.
    case CFSR: cfsr_ &= ~bits; break;
    case HFSR: hfsr_ &= ~(bits & kHfsrBits); break;
    case DFSR: dfsr_ &= ~(bits & 0x1Fu); break;
    case MMFAR: mmfar_ = merge(mmfar_, value, lanes); break;
    case BFAR: bfar_ = merge(bfar_, value, lanes); break;
    case AFSR: break;
    case CPACR: cpacr_ = merge(cpacr_, value, lanes) & kCpacrWritable; break;
    case FPCCR: fpccr_ = merge(fpccr_, value, lanes & kFpccrWritable); break;
    case FPCAR: fpcar_ = merge(fpcar_, value, lanes) & ~7u; break;
    case FPDSCR: fpdscr_ = merge(fpdscr_, value, lanes) & kFpdscrWritable; break;
    default: unmodelled(offset);
  }
}

}  // namespace board
