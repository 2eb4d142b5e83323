#include "vboard/exceptions.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "vboard/memory_map.h"

namespace vboard {

namespace {
constexpr std::uint32_t kAlignBit = 1u << 9;          // stacked xPSR: the frame was realigned
constexpr std::uint32_t kExcReturnThread = 1u << 3;    // return to thread mode
constexpr std::uint32_t kExcReturnPsp = 1u << 2;       // the frame is on the process stack
constexpr std::uint32_t kExcReturnBasic = 1u << 4;     // no floating-point state in the frame
constexpr std::uint32_t kCcrStkAlign = 1u << 9;

std::uint32_t load(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
void store(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

std::string exception_name(unsigned e) {
  switch (e) {
    case 2: return "NMI";
    case 3: return "HardFault";
    case 4: return "MemManage";
    case 5: return "BusFault";
    case 6: return "UsageFault";
    case 11: return "SVCall";
    case 12: return "DebugMonitor";
    case 14: return "PendSV";
    case 15: return "SysTick";
    default: break;
  }
  return e >= Exceptions::kFirstIrq ? fmt::format("IRQ {}", e - Exceptions::kFirstIrq) : fmt::format("exception {}", e);
}

int Exceptions::priority(unsigned exception) const {
  switch (exception) {
    case 1: return -3;
    case kNmi: return -2;
    case kHardFault: return -1;
    default: break;
  }
  if (exception >= kFirstIrq) return chip_.nvic.priority(exception - kFirstIrq);
  return chip_.scb.system_priority(exception);
}

int Exceptions::group_priority(unsigned exception) const {
  const int p = priority(exception);
  if (p < 0) return p;
  // PRIGROUP n puts bits n:0 in the subpriority.
  const unsigned subpriority_bits = chip_.scb.priority_grouping() + 1;
  return p & static_cast<int>(0xFFu << subpriority_bits) & 0xFF;
}

int Exceptions::execution_priority() const {
  int running = 256;
  for (const unsigned e : active_) running = std::min(running, group_priority(e));
  if (cpu_.reg(Reg::faultmask) & 1u) return -1;
  if (cpu_.reg(Reg::primask) & 1u) running = std::min(running, 0);
  const std::uint32_t basepri = cpu_.reg(Reg::basepri) & 0xFFu;
  if (basepri != 0) {
    const unsigned subpriority_bits = chip_.scb.priority_grouping() + 1;
    running = std::min(running, static_cast<int>(basepri & (0xFFu << subpriority_bits) & 0xFFu));
  }
  return running;
}

bool Exceptions::pending(unsigned exception) const {
  switch (exception) {
    case kNmi: return chip_.scb.nmi_pending();
    case kPendSv: return chip_.scb.pendsv_pending();
    case kSysTick: return chip_.systick.exception_pending();
    default: break;
  }
  return exception >= kFirstIrq && chip_.nvic.pending(exception - kFirstIrq) &&
         chip_.nvic.enabled(exception - kFirstIrq);
}

unsigned Exceptions::highest_pending() const {
  unsigned best = 0;
  int best_priority = 1 << 10;
  for (const unsigned e : {kNmi, kPendSv, kSysTick}) {
    if (pending(e) && priority(e) < best_priority) {
      best = e;
      best_priority = priority(e);
    }
  }
  const int irq = chip_.nvic.highest_pending();
  if (irq >= 0 && priority(kFirstIrq + static_cast<unsigned>(irq)) < best_priority)
    best = kFirstIrq + static_cast<unsigned>(irq);
  return best;
}

unsigned Exceptions::takeable() const {
  const unsigned e = highest_pending();
  return e != 0 && group_priority(e) < execution_priority() ? e : 0;
}

void Exceptions::set_active(unsigned exception, bool on) {
  if (exception >= kFirstIrq) {
    chip_.nvic.set_active(exception - kFirstIrq, on);
  } else if (on) {
    switch (exception) {
      case kNmi: chip_.scb.clear_nmi_pending(); break;
      case kPendSv: chip_.scb.clear_pendsv_pending(); break;
      case kSysTick: chip_.systick.clear_exception_pending(); break;
      default: break;
    }
  }
}

std::optional<Address> Exceptions::vector(unsigned exception, std::string& problem) const {
  const Address at = (chip_.scb.vtor() & ~0x7Fu) + 4 * exception;
  std::uint32_t entry = 0;
  try {
    entry = cpu_.read_word(at);
  } catch (const std::runtime_error&) {
    problem = fmt::format("the vector of {} at 0x{:08X} cannot be read", exception_name(exception), at);
    return std::nullopt;
  }
  if ((entry & 1u) == 0 || !memory_map::executable(entry & ~1u)) {
    problem = fmt::format("the vector of {} at 0x{:08X} holds 0x{:08X}, no Thumb code address", exception_name(exception),
                          at, entry);
    return std::nullopt;
  }
  return entry & ~1u;
}

std::optional<Lockup> Exceptions::enter(unsigned exception, std::optional<Address> resume) {
  const Address return_address = resume.value_or(cpu_.reg(Reg::pc)) & ~1u;
  std::string problem;
  const auto target = vector(exception, problem);
  if (!target) {
    chip_.scb.record_hard_fault(board::Scb::kVectTbl);
    if (exception == kHardFault || exception == kNmi) return Lockup{problem, return_address};
    fault_log_.push_back(problem);
    return enter(kHardFault, return_address);
  }

  const std::uint32_t control = cpu_.reg(Reg::control);
  const bool thread = active_.empty();
  const bool on_psp = thread && (control & kSpselBit);
  const bool fp = (control & kFpcaBit) != 0;
  const std::uint32_t sp = cpu_.reg(Reg::sp);
  const std::uint32_t size = fp ? kExtendedFrame : kBasicFrame;
  const bool realign = (sp & 4u) && (chip_.scb.ccr() & kCcrStkAlign);
  const std::uint32_t frame = (sp - size) & ~(realign ? 4u : 0u);

  std::array<std::uint8_t, kExtendedFrame> bytes{};
  static constexpr std::array<Reg, 6> kSaved{Reg::r0, Reg::r1, Reg::r2, Reg::r3, Reg::r12, Reg::lr};
  for (std::size_t i = 0; i < kSaved.size(); ++i) store(&bytes[4 * i], cpu_.reg(kSaved[i]));
  store(&bytes[24], return_address);
  store(&bytes[28], (cpu_.reg(Reg::xpsr) & ~kAlignBit) | (realign ? kAlignBit : 0u));
  if (fp) {
    for (unsigned i = 0; i < 16; ++i) store(&bytes[32 + 4 * i], cpu_.reg(s_reg(i)));
    store(&bytes[96], cpu_.reg(Reg::fpscr));
  }
  try {
    cpu_.write(frame, std::span<const std::uint8_t>(bytes.data(), size));
  } catch (const std::runtime_error&) {
    return Lockup{fmt::format("stacking for {} failed: the stack pointer 0x{:08X} is not in RAM",
                              exception_name(exception), sp),
                  return_address};
  }

  std::uint32_t exc_return = 0xFFFFFFE1u | (fp ? 0u : kExcReturnBasic);
  if (thread) exc_return |= kExcReturnThread | (on_psp ? kExcReturnPsp : 0u);
  if (on_psp) {
    cpu_.set_reg(Reg::psp, frame);
  }
  // Handler mode, main stack, no floating-point context yet.
  cpu_.set_reg(Reg::xpsr, (cpu_.reg(Reg::xpsr) & 0xF80F0000u) | (1u << 24) | exception);
  cpu_.set_reg(Reg::control, control & ~(kFpcaBit | kSpselBit));
  if (!on_psp) cpu_.set_reg(Reg::sp, frame);
  cpu_.refresh_mode();
  cpu_.set_reg(Reg::lr, exc_return);
  cpu_.set_reg(Reg::pc, *target);

  active_.push_back(exception);
  set_active(exception, true);
  chip_.scb.set_vector_active(exception, active_.size() == 1);
  return std::nullopt;
}

std::optional<Lockup> Exceptions::fault(const std::string& what, Address pc, std::uint32_t cfsr_bits,
                                        std::optional<Address> resume) {
  chip_.scb.record_fault(cfsr_bits);
  if (!active_.empty() && priority(current()) < 0)
    return Lockup{fmt::format("{} in {}: the core locks up", what, exception_name(current())), pc};
  chip_.scb.record_hard_fault(board::Scb::kForced);
  fault_log_.push_back(fmt::format("{} at PC 0x{:08X}", what, pc));
  return enter(kHardFault, resume.value_or(pc));
}

unsigned Exceptions::exception_return(std::uint32_t exc_return) {
  const unsigned returning = current();
  const bool to_thread = (exc_return & kExcReturnThread) != 0;
  const bool from_psp = (exc_return & kExcReturnPsp) != 0;
  const bool fp = (exc_return & kExcReturnBasic) == 0;
  if (active_.empty()) throw std::logic_error("exception return in thread mode");
  active_.pop_back();
  set_active(returning, false);

  const std::uint32_t frame = from_psp ? cpu_.reg(Reg::psp) : cpu_.reg(Reg::sp);
  const std::uint32_t size = fp ? kExtendedFrame : kBasicFrame;
  std::array<std::uint8_t, kExtendedFrame> bytes{};
  cpu_.read(frame, std::span<std::uint8_t>(bytes.data(), size));
  static constexpr std::array<Reg, 6> kSaved{Reg::r0, Reg::r1, Reg::r2, Reg::r3, Reg::r12, Reg::lr};
  for (std::size_t i = 0; i < kSaved.size(); ++i) cpu_.set_reg(kSaved[i], load(&bytes[4 * i]));
  const std::uint32_t xpsr = load(&bytes[28]);
  if (fp) {
    for (unsigned i = 0; i < 16; ++i) cpu_.set_reg(s_reg(i), load(&bytes[32 + 4 * i]));
    cpu_.set_reg(Reg::fpscr, load(&bytes[96]));
  }
  const std::uint32_t restored_sp = frame + size + ((xpsr & kAlignBit) ? 4u : 0u);

  std::uint32_t control = cpu_.reg(Reg::control) & ~(kFpcaBit | kSpselBit);
  if (fp) control |= kFpcaBit;
  if (to_thread && from_psp) control |= kSpselBit;
  cpu_.set_reg(Reg::xpsr, xpsr & ~kAlignBit);
  if (from_psp) {
    cpu_.set_reg(Reg::psp, restored_sp);
    cpu_.set_reg(Reg::control, control);
  } else {
    cpu_.set_reg(Reg::control, control);
    cpu_.set_reg(Reg::sp, restored_sp);
  }
  cpu_.refresh_mode();
  cpu_.set_reg(Reg::pc, load(&bytes[24]));
  chip_.scb.set_vector_active(current(), active_.size() <= 1);
  return returning;
}

}  // namespace vboard
