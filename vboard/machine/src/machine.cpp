#include "vboard/machine.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "board/scb.h"
#include "vboard/unicorn_cpu.h"

namespace vboard {

namespace {
bool valid_exc_return(std::uint32_t v) {
  const std::uint32_t low = v & 0xFu;
  return (v | 0x1Fu) == 0xFFFFFFFFu && (low == 0x1u || low == 0x9u || low == 0xDu);
}
}  // namespace

Machine::Machine(Board& board, const ElfImage& image, Options options)
    : board_(board),
      image_(image),
      memory_(board.memory_map()),
      timing_(make_timing_model(options.timing, board, memory_, options.chip)),
      cpu_(std::make_unique<UnicornCpu>(static_cast<CpuEvents&>(*this))),
      exceptions_(*cpu_, board.core_system(), board.memory_map()),  // NOLINT(bugprone-throw-keyword-missing): the core's exception model
      blocks_(memory_, *cpu_, *timing_, options.reuse.wait_analysis),
      scheduler_(board, *timing_, exceptions_, *cpu_),
      faults_(image, exceptions_, board, scheduler_),
      fast_forward_(*cpu_, memory_, *timing_, scheduler_, options.fast_forward, options.reuse.wait_analysis),
      debugger_(*cpu_, memory_, blocks_, board, scheduler_, faults_, exceptions_, fast_forward_, image),
      semihosting_(memory_) {
  finder_.reuse_answers(options.reuse.access_answers);
  scheduler_.on_board_limit([this](const board::ModelLimit& e) { faults_.board_limit(e, scheduler_.pc()); });
  memory_.map_into(*cpu_);
  const Memory::Vectors start = memory_.place(image);
  cpu_->set_reg(Reg::msp, start.sp);
  cpu_->set_reg(Reg::sp, start.sp);
  cpu_->set_reg(Reg::pc, start.pc);
  scheduler_.at_point(start.pc);
}

Machine::~Machine() = default;

void Machine::system_reset() {
  ++resets_;
  reset();
}

void Machine::reset() {
  board_.reset();
  exceptions_.reset();
  timing_->reset();  // FLASH->ACR is 0 again: the flash interface's buffers and caches start empty
  // The vector table where the core fetches it at reset: flash at address 0.
  const Memory::Vectors v = memory_.reset_vectors();
  std::array<Reg, 24> regs{};
  std::array<std::uint32_t, 24> values{};
  std::size_t n = 0;
  const auto put = [&](Reg r, std::uint32_t value) {
    regs[n] = r;
    values[n++] = value;
  };
  for (unsigned r = 0; r <= 12; ++r) put(r_reg(r), 0);
  put(Reg::xpsr, 0x01000000u);  // thread mode, Thumb
  put(Reg::control, 0);
  put(Reg::primask, 0);
  put(Reg::basepri, 0);
  put(Reg::faultmask, 0);
  put(Reg::fpscr, 0);
  put(Reg::psp, 0);
  put(Reg::msp, v.sp);
  put(Reg::sp, v.sp);
  put(Reg::lr, 0xFFFFFFFFu);
  cpu_->write_regs(std::span(regs.data(), n), std::span(values.data(), n));
  for (unsigned s = 0; s < 32; ++s) cpu_->set_reg(s_reg(s), 0);
  cpu_->set_reg(Reg::pc, v.pc);
  cpu_->refresh_mode();
  exceptions_.masks_may_change();
  scheduler_.reset(v.pc);
  faults_.reset();
  fast_forward_.forget_path();
  fpca_unset_ = false;
  debugger_.after_reset();
}

[[gnu::always_inline]] inline std::uint64_t Machine::stamp(Address address, unsigned size, std::optional<std::uint32_t> stored) {
  BlockInfo* b = scheduler_.current();
  if (b == nullptr) return scheduler_.cycles();
  const std::size_t i = finder_.find(address, size, stored, *cpu_, memory_);
  access_pc_ = b->code.instructions[i].address;
  access_index_ = i;
  return scheduler_.instruction_cycle(*b, i);
}

bool Machine::take_exception(unsigned exception, std::optional<Address> return_address) {
  if (fpca_unset_) settle_fpca();
  for (const auto& hook : entry_hooks_) {
    if (!hook(exception)) {
      scheduler_.end_at_next_look();
      return false;
    }
  }
  scheduler_.wake();
  if (auto l = exceptions_.enter(exception, return_address)) {
    faults_.lockup(*l);
    return false;
  }
  fast_forward_.forget_path();  // a loop's passes never span an exception
  scheduler_.charge_entry();
  return true;
}

// Most stops are for the next sample tick; taking it here, between blocks,
// saves leaving and re-entering the emulator. Anything else goes back to run().
Machine::Service Machine::service_in_block(Address address) {
  if (scheduler_.stopping() || !scheduler_.running()) return Service::stop;
  scheduler_.catch_up();
  scheduler_.at_point(address);
  if (scheduler_.at_end()) return Service::stop;
  if (faults_.clock_stopped(address)) return Service::stop;
  if (faults_.stalled(address)) return Service::stop;
  scheduler_.serve_observers();
  if (scheduler_.stopping()) return Service::stop;
  if (scheduler_.progress_due()) return Service::stop;
  if (debugger_.attached() && debugger_.poll()) return Service::stop;
  Service result = Service::go_on;
  if (scheduler_.reset_is_due()) {
    system_reset();
    result = Service::redirected;
  } else if (const unsigned pending = exceptions_.takeable(); pending != 0) {
    if (!take_exception(pending, address)) return Service::stop;
    result = Service::redirected;
  }
  // Counted from board time: an entry's own cycles are not yet on the board.
  scheduler_.next_point();
  return result;
}

bool Machine::fp_instruction(BlockInfo& b, Address address) {
  const Address at = address + static_cast<Address>(b.fp_at);
  if (!board_.core_system().scb.fpu_enabled()) {
    // The emulator always has its FPU on; the chip faults (NOCP) until CPACR opens CP10 and CP11.
    if (auto l = exceptions_.fault("floating-point instruction with the FPU off (CPACR)", at, board::Scb::kNoCp, address)) {
      faults_.lockup(*l);
      cpu_->stop();
    }
    return false;  // the PC write ends this block before it runs
  }
  const std::uint32_t fpccr = board_.core_system().scb.fpccr();
  if (!(fpccr & Exceptions::kAspen) && !b.writes_control) {
    // The emulator marks the context active (CONTROL.FPCA) at every
    // floating-point instruction; with FPCCR.ASPEN clear the chip does not.
    if (!(cpu_->reg(Reg::control) & Exceptions::kFpcaBit)) fpca_unset_ = true;
  }
  if (exceptions_.fp_state_pending()) {
    // Lazy stacking: the first floating-point instruction since an entry saves the interrupted context.
    if (auto l = exceptions_.preserve_fp_state()) {
      l->pc = at;
      faults_.lockup(*l);
      cpu_->stop();
      return false;
    }
    scheduler_.charge_fp_save();
  }
  return true;
}

void Machine::settle_fpca() {
  fpca_unset_ = false;
  const std::uint32_t control = cpu_->reg(Reg::control);
  if (control & Exceptions::kFpcaBit) cpu_->set_reg(Reg::control, control & ~Exceptions::kFpcaBit);
}

bool Machine::serve(Address address) {
  switch (service_in_block(address)) {
    case Service::go_on: return true;
    case Service::redirected: return false;  // the PC write ends this block before it runs
    case Service::stop: cpu_->stop(); return false;
  }
  return false;
}

void Machine::on_block(Address address, std::uint32_t bytes) {
  if (debugger_.block_checks() && debugger_.on_block(address, bytes)) return;
  if (fpca_unset_) settle_fpca();
  if (scheduler_.due() && !serve(address)) return;
  BlockInfo& b = blocks_.at(address, bytes);
  if (!b.plain) {
    if (b.fp_at >= 0 && !fp_instruction(b, address)) return;
    if (b.self_loop && !debugger_.stepping()) {  // a step runs it once
      scheduler_.idle_at(address);
      cpu_->stop();
      return;
    }
    // The passes skipped end where the last of them would: at this block, due
    // for the scheduling point if it has come.
    if (fast_forward_.on() && b.may_wait && fast_forward_.skip(b, debugger_.attached() ? &debugger_ : nullptr) &&
        scheduler_.due() && !serve(address))
      return;
    if (b.writes_masks) exceptions_.masks_may_change();
  }
  scheduler_.run_block(b, address, bytes);
  finder_.enter(&b.code, &b.accesses);
  fast_forward_.visited(b, address);
}

void Machine::on_exception_return(std::uint32_t exc_return) {
  exc_return |= 1u;  // the branch has already dropped the Thumb bit
  if (!valid_exc_return(exc_return) || exceptions_.active().empty()) {
    const Address pc = cpu_->reg(Reg::pc);
    if (auto l = exceptions_.fault(fmt::format("invalid exception return 0x{:08X}", exc_return), pc,
                                   board::Scb::kInvPc))
      faults_.lockup(*l);
    return;
  }
  unsigned returned = 0;
  try {
    returned = exceptions_.exception_return(exc_return);
  } catch (const std::runtime_error&) {
    faults_.bad_frame(exc_return, cpu_->reg(Reg::sp));
    return;
  }
  scheduler_.charge_return();
  fast_forward_.forget_path();
  if (!return_hooks_.empty()) {
    scheduler_.catch_up();
    for (const auto& hook : return_hooks_) hook(returned);
  }
  // Something pended meanwhile (or was held off by the handler): take it between blocks.
  if (exceptions_.takeable() != 0) scheduler_.call_now();
}

void Machine::on_core_fault(CoreFault fault, Address pc) {
  if (fpca_unset_) settle_fpca();
  std::optional<Lockup> l;
  switch (fault) {
    case CoreFault::supervisor_call:
      if (exceptions_.group_priority(Exceptions::kSvCall) < exceptions_.execution_priority()) {
        l = exceptions_.enter(Exceptions::kSvCall);
        if (!l) {
          fast_forward_.forget_path();
          scheduler_.charge_entry();
        }
      } else {
        l = exceptions_.fault("SVC at a priority that cannot take SVCall", pc - 2, 0);
      }
      break;
    case CoreFault::undefined_instruction:
      l = exceptions_.fault("undefined instruction", pc, board::Scb::kUndefInstr);
      break;
    case CoreFault::breakpoint:
      if (semihosting_call(pc)) return;
      l = exceptions_.fault("breakpoint with no debugger attached", pc, 0);
      break;
    case CoreFault::other: l = exceptions_.fault("processor exception", pc, 0); break;
  }
  if (l) faults_.lockup(*l);
}

StopInfo Machine::located(StopInfo info) {
  // The engine stops a load or store it cannot make with the PC of its
  // block's start: the instruction is found as a peripheral access's is.
  BlockInfo* b = scheduler_.current();
  if (b == nullptr || info.size == 0 || (info.pc & ~1u) != b->code.address) return info;
  const auto fixed = fixed_access_at(b->code, info.address, memory_);
  const std::size_t i = fixed ? *fixed : finder_.find(info.address, info.size, info.stored, *cpu_, memory_);
  if (i < b->code.instructions.size()) info.pc = b->code.instructions[i].address;
  return info;
}

bool Machine::semihosting_call(Address pc) {
  if (memory_.peek(pc, 2) != Semihosting::kBkptAb) return false;
  scheduler_.catch_up();  // the clocks it reads are board time's
  const std::uint32_t r0 =
      semihosting_.call(cpu_->reg(Reg::r0), cpu_->reg(Reg::r1), board_.time(), pc);
  cpu_->set_reg(Reg::r0, r0);
  cpu_->set_reg(Reg::pc, (pc + 2) | 1u);
  if (semihosting_.exit()) scheduler_.stop();
  return true;
}

std::uint32_t Machine::mmio_read(Address address, unsigned size) {
  scheduler_.sync(stamp(address, size, std::nullopt));
  if (debugger_.attached()) debugger_.watched_io(address, size, false);
  if (scheduler_.board_limited()) return 0;
  try {
    const std::uint32_t value = board_.read(address, size);
    scheduler_.charge_access(access_index_, address, false);
    return value;
  } catch (const board::BusError& e) {
    faults_.peripheral_fault(e, "read", size, access_pc_);
  } catch (const board::ModelLimit& e) {
    scheduler_.board_limit(e);
  }
  return 0;
}

void Machine::mmio_write(Address address, std::uint32_t value, unsigned size) {
  scheduler_.sync(stamp(address, size, value));
  if (debugger_.attached()) debugger_.watched_io(address, size, true);
  if (scheduler_.board_limited()) return;
  bool rescheduled = false;
  scheduler_.board_written();
  try {
    rescheduled = board_.write(address, value, size);
  } catch (const board::BusError& e) {
    faults_.peripheral_fault(e, "write", size, access_pc_);
    return;
  } catch (const board::ModelLimit& e) {
    scheduler_.board_limit(e);
    return;
  }
  scheduler_.charge_access(access_index_, address, true);
  // A write to the interrupt controller or a timer can make an exception
  // pending or bring the next event closer; one to AIRCR can reset the chip.
  if (rescheduled && board_.take_reset_request()) {
    scheduler_.reset_due();
  } else if (rescheduled) {
    if (exceptions_.takeable() != 0) {
      scheduler_.call_now();
    } else {
      scheduler_.bring_forward();
    }
  }
}

// The core waits for an exception: nothing runs until the board's next event, so the time passes at once.
void Machine::idle(std::uint64_t slice) {
  const std::optional<Address>& loop = scheduler_.self_loop();
  if (loop && exceptions_.current() != 0) {
    faults_.stuck_in_handler(*loop);
  } else if (!scheduler_.something_comes()) {
    faults_.waits_for_nothing(loop.value_or(scheduler_.pc()));
  } else {
    scheduler_.pass_idle(slice);
  }
}

RunResult Machine::run(std::optional<Seconds> until) {
  scheduler_.begin_run(until, faults_.failed());
  // Also when an observer's error ends the run.
  struct Finish {
    Machine& m;
    ~Finish() { m.scheduler_.end_run(m.debugger_.halted_seconds()); }
  } finish{*this};

  while (true) {
    scheduler_.catch_up();
    const Address pc = cpu_->reg(Reg::pc) & ~1u;
    scheduler_.at_point(pc);
    if (!ending() && !faults_.stalled(pc)) faults_.clock_stopped(pc);
    if (!debugger_.halted_between_slices()) break;  // with a debugger, a fault halts the core instead
    if (ending()) break;
    if (scheduler_.at_end()) break;
    scheduler_.serve_observers();
    if (ending()) break;
    scheduler_.report_progress(debugger_.halted_seconds());

    if (scheduler_.reset_is_due()) {
      system_reset();
    } else if (const unsigned pending = exceptions_.takeable(); pending != 0) {
      if (!take_exception(pending, std::nullopt)) break;
    }

    const std::uint64_t slice = scheduler_.budget();
    if (scheduler_.idle()) {
      idle(slice);
      continue;
    }

    scheduler_.start_slice(slice);
    StopInfo info = cpu_->run();
    // A debugger's halt inside the code: the core goes on as if it had not stopped.
    while (info.kind == StopKind::requested && debugger_.halted_in_place()) info = cpu_->run();
    switch (info.kind) {
      case StopKind::requested: break;
      case StopKind::wait_for_interrupt: scheduler_.wait_for_interrupt(); break;
      case StopKind::undefined_instruction:
        if (auto l = exceptions_.fault("undefined instruction", info.pc, board::Scb::kUndefInstr)) faults_.lockup(*l);
        break;
      case StopKind::memory_fault: faults_.memory_fault(located(info)); break;
      case StopKind::emulator_error: faults_.emulator_error(info); break;
    }
  }
  scheduler_.catch_up();
  return faults_.result();
}

}  // namespace vboard
