#include "vboard/exceptions.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "board/nvic.h"
#include "board/scb.h"
#include "board/systick.h"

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
  if (exception >= kFirstIrq) return core_.nvic.priority(exception - kFirstIrq);
  return core_.scb.system_priority(exception);
}

int Exceptions::group_priority(unsigned exception) const {
  const int p = priority(exception);
  if (p < 0) return p;
  // PRIGROUP n puts bits n:0 in the subpriority.
  const unsigned subpriority_bits = core_.scb.priority_grouping() + 1;
  return p & static_cast<int>(0xFFu << subpriority_bits) & 0xFF;
}

const std::array<std::uint32_t, 3>& Exceptions::masks() const {
  if (masks_stale_) {
    static constexpr std::array<Reg, 3> kMasks{Reg::faultmask, Reg::primask, Reg::basepri};
    cpu_.read_regs(kMasks, masks_);
    masks_stale_ = false;
  }
  return masks_;
}

bool Exceptions::masked() const {
  const auto& m = masks();
  return (m[0] & 1u) || (m[1] & 1u) || (m[2] & 0xFFu) != 0;
}

int Exceptions::execution_priority() const {
  int running = 256;
  for (const unsigned e : active_) running = std::min(running, group_priority(e));
  const auto& m = masks();
  if (m[0] & 1u) return -1;
  if (m[1] & 1u) running = std::min(running, 0);
  const std::uint32_t basepri = m[2] & 0xFFu;
  if (basepri != 0) {
    const unsigned subpriority_bits = core_.scb.priority_grouping() + 1;
    running = std::min(running, static_cast<int>(basepri & (0xFFu << subpriority_bits) & 0xFFu));
  }
  return running;
}

bool Exceptions::pending(unsigned exception) const {
  switch (exception) {
    case kNmi: return core_.scb.nmi_pending();
    case kPendSv: return core_.scb.pendsv_pending();
    case kSysTick: return core_.systick.exception_pending();
    default: break;
  }
  return exception >= kFirstIrq && core_.nvic.pending(exception - kFirstIrq) &&
         core_.nvic.enabled(exception - kFirstIrq);
}

unsigned Exceptions::highest_pending() const {
  unsigned best = 0;
  int best_priority = 1 << 10;
  const auto consider = [&](unsigned e) {
    const int p = priority(e);
    if (p < best_priority) {
      best = e;
      best_priority = p;
    }
  };
  // In the order of their numbers, so that the lower number wins a tie.
  if (core_.scb.nmi_pending()) consider(kNmi);
  if (core_.scb.pendsv_pending()) consider(kPendSv);
  if (core_.systick.exception_pending()) consider(kSysTick);
  const int irq = core_.nvic.highest_pending();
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
    core_.nvic.set_active(exception - kFirstIrq, on);
  } else if (on) {
    switch (exception) {
      case kNmi: core_.scb.clear_nmi_pending(); break;
      case kPendSv: core_.scb.clear_pendsv_pending(); break;
      case kSysTick: core_.systick.clear_exception_pending(); break;
      default: break;
    }
  }
}

std::optional<Address> Exceptions::vector(unsigned exception, std::string& problem) {
  const Address at = (core_.scb.vtor() & ~0x7Fu) + 4 * exception;
  last_vector_ = at;
  std::uint32_t entry = 0;
  try {
    entry = cpu_.read_word(at);
  } catch (const std::runtime_error&) {
    problem = fmt::format("the vector of {} at 0x{:08X} cannot be read", exception_name(exception), at);
    return std::nullopt;
  }
  if ((entry & 1u) == 0 || !executable(entry & ~1u)) {
    problem = fmt::format("the vector of {} at 0x{:08X} holds 0x{:08X}, no Thumb code address", exception_name(exception),
                          at, entry);
    return std::nullopt;
  }
  return entry & ~1u;
}

bool Exceptions::executable(Address address) const {
  for (const auto& r : memory_map_)
    if (r.contains(address)) return r.executable();
  return false;
}

bool Exceptions::writable(Address address, std::uint32_t size) const {
  for (const auto& r : memory_map_)
    if (r.contains(address, size)) return r.writable();
  return false;
}

std::optional<Lockup> Exceptions::enter(unsigned exception, std::optional<Address> resume) {
  // One transfer for everything entry reads (the PC only when the caller does not say where the code goes on).
  static constexpr std::array<Reg, 10> kRead{Reg::r0, Reg::r1,   Reg::r2,      Reg::r3, Reg::r12,
                                             Reg::lr, Reg::xpsr, Reg::control, Reg::sp, Reg::pc};
  std::array<std::uint32_t, kRead.size()> regs{};
  cpu_.read_regs(std::span(kRead.data(), resume ? kRead.size() - 1 : kRead.size()), regs);
  const std::uint32_t xpsr = regs[6], control = regs[7], sp = regs[8];

  const Address return_address = resume.value_or(regs[9]) & ~1u;
  std::string problem;
  const auto target = vector(exception, problem);
  if (!target) {
    core_.scb.record_hard_fault(board::Scb::kVectTbl);
    if (exception == kHardFault || exception == kNmi) return Lockup{problem, return_address};
    fault_log_.push_back(problem);
    return enter(kHardFault, return_address);
  }

  const bool thread = active_.empty();
  const bool on_psp = thread && (control & kSpselBit);
  const bool fp = (control & kFpcaBit) != 0;
  const std::uint32_t size = fp ? kExtendedFrame : kBasicFrame;
  const bool realign = (sp & 4u) && (core_.scb.ccr() & kCcrStkAlign);
  const std::uint32_t frame = (sp - size) & ~(realign ? 4u : 0u);
  if (!writable(frame, size))
    return Lockup{fmt::format("stacking for {} failed: the stack pointer 0x{:08X} is not in RAM",
                              exception_name(exception), sp),
                  return_address};

  std::array<std::uint8_t, kExtendedFrame> bytes;  // the part written is filled below
  for (std::size_t i = 0; i < 6; ++i) store(&bytes[4 * i], regs[i]);
  store(&bytes[24], return_address);
  store(&bytes[28], (xpsr & ~kAlignBit) | (realign ? kAlignBit : 0u));
  std::uint32_t written = kBasicFrame;
  last_entry_saved_fp_ = false;
  if (fp) {
    const std::uint32_t fpccr = core_.scb.fpccr();
    if (fpccr & kLspen) {
      // Lazy stacking: the space is reserved, the registers stay where they
      // are until an instruction needs the floating-point unit.
      core_.scb.set_fpcar(frame + kFpSlots);
      core_.scb.set_fpccr(lazy_state(fpccr, thread, control));
    } else {
      fp_registers(&bytes[kFpSlots]);
      store(&bytes[kFpSlots + kFpBytes], 0);  // the reserved word
      written = kExtendedFrame;
      last_entry_saved_fp_ = true;
    }
  }
  cpu_.write(frame, std::span<const std::uint8_t>(bytes.data(), written));

  std::uint32_t exc_return = 0xFFFFFFE1u | (fp ? 0u : kExcReturnBasic);
  if (thread) exc_return |= kExcReturnThread | (on_psp ? kExcReturnPsp : 0u);
  // Handler mode, main stack, no floating-point context yet; the APSR write
  // makes the engine see the new mode. CONTROL only when it changes: its
  // write costs the engine more than most. It goes before xPSR: the engine,
  // as a core's MSR does, ignores an SPSEL write in handler mode.
  const std::uint32_t new_epsr = (1u << 24) | exception;  // Thumb, no IT block
  const std::uint32_t new_control = control & ~(kFpcaBit | kSpselBit);
  std::array<Reg, 10> write;  // filled up to n
  std::array<std::uint32_t, 10> values;
  std::size_t n = 0;
  const auto put = [&](Reg r, std::uint32_t v) {
    write[n] = r;
    values[n++] = v;
  };
  // With the process stack in use the frame went there; CONTROL.SPSEL then switches to the main stack.
  // IPSR and EPSR only: the APSR, GE bits and all, stays as the interrupted code left it.
  if (thread && (control & kNprivBit)) {
    // The engine ignores an unprivileged thread's writes to PSP and CONTROL: handler mode first, where
    // PSP names the process stack; SPSEL is cleared in thread mode made privileged for the moment.
    put(Reg::iepsr, new_epsr);
    if (on_psp) {
      put(Reg::psp, frame);
      put(Reg::control, control & ~kNprivBit);
      put(Reg::iepsr, 1u << 24);  // thread mode, privileged, on the process stack
      put(Reg::control, new_control & ~kNprivBit);
      put(Reg::iepsr, new_epsr);
    }
    if (new_control != control) put(Reg::control, new_control);
  } else {
    if (on_psp) put(Reg::psp, frame);
    if (new_control != control) put(Reg::control, new_control);
    put(Reg::iepsr, new_epsr);
  }
  if (!on_psp) put(Reg::sp, frame);
  put(Reg::apsr_nzcv, xpsr & 0xF0000000u);
  put(Reg::lr, exc_return);
  put(Reg::pc, *target);
  cpu_.write_regs(std::span(write.data(), n), std::span(values.data(), n));
  last_target_ = *target;

  active_.push_back(exception);
  set_active(exception, true);
  core_.scb.set_vector_active(exception, active_.size() == 1);
  return std::nullopt;
}

std::uint32_t Exceptions::lazy_state(std::uint32_t fpccr, bool thread, std::uint32_t control) const {
  // What the interrupted context could take, recorded for the deferred save.
  const int running = execution_priority();
  const std::uint32_t shcsr = core_.scb.shcsr();
  fpccr &= ~(kLspact | kUser | kThread | kHfrdy | kMmrdy | kBfrdy | kMonrdy);
  fpccr |= kLspact;
  if (thread && (control & 1u)) fpccr |= kUser;  // nPRIV
  if (thread) fpccr |= kThread;
  if (running > -1) fpccr |= kHfrdy;
  if ((shcsr & kMemFaultEna) && running > priority(4)) fpccr |= kMmrdy;
  if ((shcsr & kBusFaultEna) && running > priority(5)) fpccr |= kBfrdy;
  return fpccr;  // MONRDY stays clear: no debug monitor
}

void Exceptions::fp_registers(std::uint8_t* out) const {
  static constexpr auto kFp = [] {
    std::array<Reg, 17> r{};
    for (unsigned i = 0; i < 16; ++i) r[i] = s_reg(i);
    r[16] = Reg::fpscr;
    return r;
  }();
  std::array<std::uint32_t, 17> v{};
  cpu_.read_regs(kFp, v);
  for (std::size_t i = 0; i < v.size(); ++i) store(out + 4 * i, v[i]);
}

bool Exceptions::fp_state_pending() const { return (core_.scb.fpccr() & kLspact) != 0; }

std::optional<Lockup> Exceptions::preserve_fp_state() {
  const std::uint32_t at = core_.scb.fpcar();
  core_.scb.set_fpccr(core_.scb.fpccr() & ~kLspact);
  if (!writable(at, kFpBytes))
    return Lockup{fmt::format("the deferred floating-point save to 0x{:08X} is not in RAM", at), 0};
  std::array<std::uint8_t, kFpBytes> bytes{};
  fp_registers(bytes.data());
  cpu_.write(at, bytes);
  return std::nullopt;
}

std::optional<Lockup> Exceptions::fault(const std::string& what, Address pc, std::uint32_t cfsr_bits,
                                        std::optional<Address> resume) {
  core_.scb.record_fault(cfsr_bits);
  if (!active_.empty() && priority(current()) < 0)
    return Lockup{fmt::format("{} in {}: the core locks up", what, exception_name(current())), pc};
  core_.scb.record_hard_fault(board::Scb::kForced);
  fault_log_.push_back(fmt::format("{} at PC 0x{:08X}", what, pc));
  return enter(kHardFault, resume.value_or(pc));
}

unsigned Exceptions::exception_return(std::uint32_t exc_return) {
  const unsigned returning = current();
  const bool to_thread = (exc_return & kExcReturnThread) != 0;
  const bool from_psp = (exc_return & kExcReturnPsp) != 0;
  const bool fp = (exc_return & kExcReturnBasic) == 0;
  if (active_.empty()) throw std::logic_error("exception return in thread mode");

  const std::array<Reg, 2> read{from_psp ? Reg::psp : Reg::sp, Reg::control};
  std::array<std::uint32_t, 2> regs{};
  cpu_.read_regs(read, regs);
  const std::uint32_t frame = regs[0];
  const std::uint32_t size = fp ? kExtendedFrame : kBasicFrame;
  std::array<std::uint8_t, kExtendedFrame> bytes;
  cpu_.read(frame, std::span<std::uint8_t>(bytes.data(), size));  // throws when the frame is not in memory
  active_.pop_back();
  set_active(returning, false);

  const std::uint32_t xpsr = load(&bytes[28]);
  const std::uint32_t restored_sp = frame + size + ((xpsr & kAlignBit) ? 4u : 0u);
  std::uint32_t control = regs[1] & ~(kFpcaBit | kSpselBit);
  if (fp) control |= kFpcaBit;
  if (to_thread && from_psp) control |= kSpselBit;

  std::array<Reg, 32> write;  // filled up to n
  std::array<std::uint32_t, 32> values;
  std::size_t n = 0;
  const auto put = [&](Reg r, std::uint32_t v) {
    write[n] = r;
    values[n++] = v;
  };
  static constexpr std::array<Reg, 6> kSaved{Reg::r0, Reg::r1, Reg::r2, Reg::r3, Reg::r12, Reg::lr};
  for (std::size_t i = 0; i < kSaved.size(); ++i) put(kSaved[i], load(&bytes[4 * i]));
  if (fp) {
    if (fp_state_pending()) {
      // The handler never touched the floating-point unit: the registers still hold the context.
      core_.scb.set_fpccr(core_.scb.fpccr() & ~kLspact);
    } else {
      for (unsigned i = 0; i < 16; ++i) put(s_reg(i), load(&bytes[kFpSlots + 4 * i]));
      put(Reg::fpscr, load(&bytes[kFpSlots + 64]));
    }
  }
  // FAULTMASK and PSP while still in handler mode, where PSP names the process stack: the engine
  // ignores an unprivileged thread's writes to them.
  if (returning != kNmi && (masks()[0] & 1u)) {
    put(Reg::faultmask, 0);  // the core clears FAULTMASK on return from anything but NMI
    masks_[0] = 0;
  }
  if (from_psp) put(Reg::psp, restored_sp);
  // CONTROL (when it changes) in thread mode, where SPSEL takes effect; an unprivileged thread's is
  // made privileged first, for that write.
  if (to_thread && (regs[1] & kNprivBit) && control != regs[1]) put(Reg::control, regs[1] & ~kNprivBit);
  put(Reg::xpsr, xpsr & ~kAlignBit);
  if (control != regs[1]) put(Reg::control, control);
  if (!from_psp) put(Reg::sp, restored_sp);
  put(Reg::apsr_nzcv, xpsr & 0xF0000000u);  // the engine looks at its mode again
  last_target_ = load(&bytes[24]) & ~1u;
  put(Reg::pc, last_target_);
  cpu_.write_regs(std::span(write.data(), n), std::span(values.data(), n));
  core_.scb.set_vector_active(current(), active_.size() <= 1);
  return returning;
}

}  // namespace vboard
