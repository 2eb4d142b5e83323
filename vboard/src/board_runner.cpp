#include "vboard/board_runner.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "vboard/memory_map.h"
#include "vboard/thumb.h"
#include "vboard/unicorn_cpu.h"

namespace vboard {

namespace mm = memory_map;

namespace {
constexpr std::size_t kBlockCacheSize = 1u << 14;
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// Longest stretch the core runs without the board looking at the wall clock
// or an interrupt masked by PRIMASK or BASEPRI.
constexpr std::uint64_t kMaxSlice = 4'000'000;
constexpr std::uint64_t kMaskedPoll = 1'000;
constexpr Address kTim5Base = 0x40000C00u;
// Cortex-M4 exception entry and return without floating-point state; the
// extended frame's lazy stacking is not charged.
constexpr std::uint64_t kEntryCycles = 12, kReturnCycles = 10;
constexpr Seconds kFaultStall = 1, kTickStall = 10;
constexpr unsigned kProbePin = 8, kNcoPin = 10, kRefPin = 15;

bool valid_exc_return(std::uint32_t v) {
  const std::uint32_t low = v & 0x1Fu;
  return (v | 0x1Fu) == 0xFFFFFFFFu && (low & 0xFu) != 0 &&
         ((low & 0xFu) == 0x1u || (low & 0xFu) == 0x9u || (low & 0xFu) == 0xDu);
}
}  // namespace

void Spread::add(std::uint64_t v) {
  min = count == 0 ? v : std::min(min, v);
  max = count == 0 ? v : std::max(max, v);
  sum += v;
  ++count;
}

BoardRunner::BoardRunner(const ElfImage& image)
    : image_(image),
      flash_(mm::kFlashSize, 0xFF),  // erased flash
      sram_(mm::kSramSize, kRamFill),
      ccm_(mm::kCcmSize, kRamFill),
      cpu_(std::make_unique<UnicornCpu>(static_cast<CpuEvents&>(*this))),
      exceptions_(*cpu_, chip_),
      blocks_(kBlockCacheSize) {
  bool vectors = false;
  for (const Segment& s : image.segments()) {
    const std::uint32_t a = s.load_address;
    const auto size = static_cast<std::uint32_t>(s.bytes.size());
    std::vector<std::uint8_t>* target = nullptr;
    std::uint32_t base = 0;
    if (mm::in(a, mm::kFlashBase, mm::kFlashSize) && size <= mm::kFlashBase + mm::kFlashSize - a) {
      target = &flash_, base = mm::kFlashBase;
    } else if (mm::in(a, mm::kSramBase, mm::kSramSize) && size <= mm::kSramBase + mm::kSramSize - a) {
      target = &sram_, base = mm::kSramBase;
    } else if (mm::in(a, mm::kCcmBase, mm::kCcmSize) && size <= mm::kCcmBase + mm::kCcmSize - a) {
      target = &ccm_, base = mm::kCcmBase;
    } else {
      throw BadElf(fmt::format("{}: {} bytes to load at 0x{:08X}, outside flash and RAM", image.file_name(), size, a));
    }
    std::memcpy(target->data() + (a - base), s.bytes.data(), size);
    if (a == mm::kFlashBase && size >= 8) vectors = true;
  }
  if (!vectors) throw BadElf(fmt::format("{}: no vector table at 0x{:08X}", image.file_name(), mm::kFlashBase));
  std::uint32_t reset = 0;
  std::memcpy(&initial_sp_, flash_.data(), 4);
  std::memcpy(&reset, flash_.data() + 4, 4);
  if (!mm::in(initial_sp_ - 1, mm::kSramBase, mm::kSramSize) && !mm::in(initial_sp_ - 1, mm::kCcmBase, mm::kCcmSize))
    throw BadElf(fmt::format("{}: no vector table: word 0 (0x{:08X}) is no stack address", image.file_name(), initial_sp_));
  if ((reset & 1u) == 0 || !mm::executable(reset & ~1u))
    throw BadElf(fmt::format("{}: no vector table: word 1 (0x{:08X}) is no Thumb code address in flash",
                             image.file_name(), reset));
  watched_ = Watched{image.symbol("K"),     image.symbol("dK"),    image.symbol("InPat"), image.symbol("ptrTable"),
                     image.symbol("PortE"), image.symbol("f_VCO"), image.symbol("Table")};
  stack_floor_ = mm::kSramBase;
  for (const char* name : {"_ebss", "end", "_end"}) {
    if (auto s = image.find(name); s && s->address < initial_sp_) {
      stack_floor_ = s->address;
      break;
    }
  }

  constexpr unsigned rx = Access::read | Access::execute;
  cpu_->map_memory(0, flash_, rx);  // boot alias of flash (BOOT0 low)
  cpu_->map_memory(mm::kFlashBase, flash_, rx);
  cpu_->map_memory(mm::kSramBase, sram_, rx | static_cast<unsigned>(Access::write));
  cpu_->map_memory(mm::kCcmBase, ccm_, Access::read | Access::write);
  cpu_->map_mmio(mm::kPeripheralBase, mm::kPeripheralSize);
  cpu_->map_mmio(mm::kScsBase, mm::kScsSize);

  cpu_->set_reg(Reg::msp, initial_sp_);
  cpu_->set_reg(Reg::sp, initial_sp_);
  cpu_->set_reg(Reg::pc, reset & ~1u);

  chip_.lcd.set_clock([this] { return chip_.time().nanoseconds(); });
  chip_.gpioe.pins().connect([this](std::uint16_t before, std::uint16_t after) {
    const std::uint16_t changed = before ^ after;
    if (changed & (1u << kProbePin)) {
      const bool high = (after >> kProbePin) & 1u;
      if (high) {
        probe_rose_ = cycles_;
      } else if (probe_high_) {
        probe_pulse_.add(cycles_ - probe_rose_);
      }
      probe_high_ = high;
      signal(Signal::pe8, high);
    }
    if (changed & (1u << kNcoPin)) signal(Signal::pe10, (after >> kNcoPin) & 1u);
  });
  chip_.dac.output_line(1).connect([this](std::uint16_t, std::uint16_t code) { signal(Signal::dac1, code); });
  chip_.dac.output_line(2).connect([this](std::uint16_t, std::uint16_t code) { signal(Signal::dac2, code); });
}

BoardRunner::~BoardRunner() = default;

void BoardRunner::signal(Signal s, std::uint32_t value) {
  if (on_signal_) on_signal_(s, value, seconds_);
}

void BoardRunner::sync() {
  const std::uint64_t behind = cycles_ - chip_.now().value;
  if (behind == 0) return;
  seconds_ += static_cast<Seconds>(behind) / static_cast<Seconds>(chip_.rcc.hclk().value);
  chip_.advance(board::Cycles{behind});
}

std::uint64_t BoardRunner::cycles_until(Seconds at) const {
  if (at <= seconds_) return 1;
  const long double c = std::ceil((at - seconds_) * static_cast<long double>(chip_.rcc.hclk().value));
  return c >= static_cast<long double>(kNever / 2) ? kNever / 2 : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(c));
}

void BoardRunner::drive_ref(bool level) {
  if (chip_.gpioe.level(kRefPin) == level && chip_.now().value != 0) return;
  chip_.gpioe.drive(kRefPin, level);
  signal(Signal::pe15, level);
}

std::uint32_t BoardRunner::peek(Address address, std::uint32_t size) const {
  std::uint32_t v = 0;
  if (mm::in(address, mm::kSramBase, mm::kSramSize) && address - mm::kSramBase + size <= mm::kSramSize) {
    std::memcpy(&v, sram_.data() + (address - mm::kSramBase), std::min<std::uint32_t>(size, 4));
  } else {
    std::array<std::uint8_t, 4> b{};
    cpu_->read(address, std::span<std::uint8_t>(b.data(), std::min<std::uint32_t>(size, 4)));
    std::memcpy(&v, b.data(), 4);
  }
  if (size == 1) return v & 0xFFu;
  if (size == 2) return v & 0xFFFFu;
  return v;
}

std::int32_t BoardRunner::k() const { return static_cast<std::int32_t>(peek(watched_.k.address, watched_.k.size)); }

std::uint32_t BoardRunner::stack_high_water() const {
  if (!mm::in(initial_sp_ - 1, mm::kSramBase, mm::kSramSize)) return 0;
  const std::uint32_t top = initial_sp_ - mm::kSramBase;
  std::uint32_t lowest = top;
  for (std::uint32_t at = stack_floor_ - mm::kSramBase; at < top; ++at) {
    if (sram_[at] != kRamFill) {
      lowest = at;
      break;
    }
  }
  return top - lowest;
}

std::string BoardRunner::where(Address pc) const {
  const std::string function = image_.function_at(pc);
  if (!function.empty()) return fmt::format("0x{:08X} ({})", pc, function);
  // Hand-written code often has labels without sizes: name one that starts right there.
  for (const char* name : {"HardFault_Handler", "Default_Handler", "Reset_Handler"}) {
    if (auto s = image_.find(name); s && s->address == pc) return fmt::format("0x{:08X} ({})", pc, name);
  }
  return fmt::format("0x{:08X}", pc);
}

void BoardRunner::fail(Outcome outcome, std::string report, Address pc) {
  if (!failure_) failure_ = RunResult{outcome, std::move(report), pc};
  must_stop_ = true;
  deadline_ = 0;
  cpu_->stop();
}

void BoardRunner::lockup(const Lockup& l) {
  std::string report = "lockup: " + l.what;
  for (const std::string& f : exceptions_.fault_log()) report += "; after " + f;
  fail(Outcome::firmware_fault, report + fmt::format(" (PC {})", where(l.pc)), l.pc);
}

void BoardRunner::fill_block(BlockInfo& b, Address address, std::uint32_t bytes) const {
  std::vector<std::uint8_t> code(bytes);
  if (mm::in(address, mm::kFlashBase, mm::kFlashSize) && address - mm::kFlashBase + bytes <= mm::kFlashSize) {
    std::memcpy(code.data(), flash_.data() + (address - mm::kFlashBase), bytes);
  } else {
    cpu_->read(address, code);
  }
  const unsigned instructions = std::max(1u, thumb::count_instructions(code));
  const unsigned cycles = timing_ == Timing::instruction ? instructions : std::max(1u, thumb::estimate_cycles(code));
  const auto fp = thumb::first_fp_instruction(code);
  b = BlockInfo{address, bytes, instructions, cycles, thumb::is_branch_to_self(code),
                fp ? static_cast<std::int32_t>(*fp) : -1};
}

// A firmware that spins in a fault handler in a loop other than "b .", or
// never ticks while the run waits for ticks, would otherwise run for ever.
bool BoardRunner::stalled(Address pc) {
  const unsigned e = exceptions_.current();
  if (e == Exceptions::kHardFault || e == Exceptions::kNmi) {
    if (!fault_since_) fault_since_ = seconds_;
    if (seconds_ - *fault_since_ >= kFaultStall) {
      std::string report = fmt::format("the firmware has stayed in {} for {} s of simulated time (PC {})",
                                       exception_name(e), static_cast<double>(kFaultStall), where(pc));
      for (const std::string& f : exceptions_.fault_log()) report += "; after " + f;
      fail(Outcome::firmware_fault, report, pc);
      return true;
    }
  } else {
    fault_since_.reset();
  }
  if (limits_ != nullptr && limits_->ticks && !limits_->seconds && seconds_ - last_tick_at_ >= kTickStall) {
    fail(Outcome::firmware_fault,
         fmt::format("no sample tick for {} s of simulated time (PC {})", static_cast<double>(kTickStall), where(pc)),
         pc);
    return true;
  }
  return false;
}

// Most stops are for the next sample tick; taking it here, between blocks,
// saves leaving and re-entering the emulator. Anything else goes back to run().
BoardRunner::Service BoardRunner::service_in_block(Address address) {
  if (must_stop_ || limits_ == nullptr) return Service::stop;
  sync();
  while (next_edge_ && next_edge_->at <= seconds_) {
    drive_ref(next_edge_->level);
    next_edge_ = source_->next_edge(next_edge_->at);
  }
  if (limits_->seconds && seconds_ >= *limits_->seconds) return Service::stop;
  if (stalled(address)) return Service::stop;
  if (on_progress_ && std::chrono::steady_clock::now() >= next_progress_) return Service::stop;
  Service result = Service::go_on;
  if (const unsigned pending = exceptions_.takeable(); pending != 0) {
    before_entry(pending);
    if (stop_before_tick_) return Service::stop;
    if (auto l = exceptions_.enter(pending, address)) {
      lockup(*l);
      return Service::stop;
    }
    charge_exception(kEntryCycles);
    result = Service::redirected;
  }
  deadline_ = cycles_ + budget(*limits_);
  return result;
}

void BoardRunner::on_block(Address address, std::uint32_t bytes) {
  if (cycles_ >= deadline_) {
    switch (service_in_block(address)) {
      case Service::go_on: break;
      case Service::redirected: return;  // the PC write ends this block before it runs
      case Service::stop: cpu_->stop(); return;
    }
  }
  BlockInfo& b = blocks_[(address >> 1) & (kBlockCacheSize - 1)];
  if (b.address != address || b.bytes != bytes) fill_block(b, address, bytes);
  if (b.fp_at >= 0 && !chip_.scb.fpu_enabled()) {
    // The emulator always has its FPU on; the chip faults (NOCP) until CPACR opens CP10 and CP11.
    const Address at = address + static_cast<Address>(b.fp_at);
    if (auto l = exceptions_.fault("floating-point instruction with the FPU off (CPACR)", at, board::Scb::kNoCp, address)) {
      lockup(*l);
      cpu_->stop();
    }
    return;  // the PC write ends this block before it runs
  }
  if (b.self_loop) {
    idle_at_ = address;
    cpu_->stop();
    return;
  }
  cycles_ += b.cycles;
  instructions_ += b.instructions;
  if (timing_ == Timing::cortex_m4 && address != fall_through_) cycles_ += thumb::kBranchRefill;
  fall_through_ = address + bytes;
}

void BoardRunner::charge_exception(std::uint64_t cycles) {
  if (timing_ != Timing::cortex_m4) return;
  cycles_ += cycles;
  fall_through_ = cpu_->reg(Reg::pc) & ~1u;  // the refill is in the exception's own cycles
}

void BoardRunner::before_entry(unsigned exception) {
  if (exception != kTim5Exception) return;
  if (!ref_bits_.empty()) {
    if (next_bit_ >= ref_bits_.size()) {
      ref_bits_ran_out_ = true;
      stop_before_tick_ = true;
      return;
    }
    drive_ref(ref_bits_[next_bit_++] != 0);
  }
  tick_entry_instructions_ = instructions_;
}

void BoardRunner::tick_completed() {
  ++ticks_;
  last_tick_at_ = seconds_;
  tick_handler_.add(instructions_ - tick_entry_instructions_);
  sync();
  if (on_tick_) {
    const auto value = [this](const Symbol& s) { return peek(s.address, s.size); };
    trace::TickRecord r;
    r.tick = ticks_;
    r.ref = value(watched_.port_e) != 0 ? 1 : 0;
    r.in_pat = static_cast<int>(value(watched_.in_pat));
    r.dk = static_cast<std::int32_t>(value(watched_.dk));
    r.k = static_cast<std::int32_t>(value(watched_.k));
    r.ptr_table = static_cast<std::int32_t>(value(watched_.ptr_table));
    r.pe10 = chip_.gpioe.level(kNcoPin) ? 1 : 0;
    r.dac1 = chip_.dac.holding(1);
    r.dac2 = chip_.dac.holding(2);
    on_tick_(r, seconds_);
  }
  if (limits_ != nullptr && limits_->ticks && ticks_ >= *limits_->ticks) {
    must_stop_ = true;
    deadline_ = 0;
    cpu_->stop();
  }
}

void BoardRunner::on_exception_return(std::uint32_t exc_return) {
  exc_return |= 1u;  // the branch has already dropped the Thumb bit
  if (!valid_exc_return(exc_return) || exceptions_.active().empty()) {
    const Address pc = cpu_->reg(Reg::pc);
    if (auto l = exceptions_.fault(fmt::format("invalid exception return 0x{:08X}", exc_return), pc,
                                   board::Scb::kInvPc))
      lockup(*l);
    return;
  }
  unsigned returned = 0;
  try {
    returned = exceptions_.exception_return(exc_return);
  } catch (const std::runtime_error&) {
    const Address sp = cpu_->reg(Reg::sp);
    fail(Outcome::firmware_fault,
         fmt::format("exception return with EXC_RETURN 0x{:08X}: the frame at SP 0x{:08X} is not in RAM", exc_return, sp),
         exc_return);
    return;
  }
  charge_exception(kReturnCycles);
  if (returned == kTim5Exception) tick_completed();
  // Something pended meanwhile (or was held off by the handler): take it between blocks.
  if (exceptions_.takeable() != 0) deadline_ = 0;
}

void BoardRunner::on_core_fault(CoreFault fault, Address pc) {
  std::optional<Lockup> l;
  switch (fault) {
    case CoreFault::supervisor_call:
      if (exceptions_.group_priority(Exceptions::kSvCall) < exceptions_.execution_priority()) {
        l = exceptions_.enter(Exceptions::kSvCall);
      } else {
        l = exceptions_.fault("SVC at a priority that cannot take SVCall", pc - 2, 0);
      }
      break;
    case CoreFault::undefined_instruction:
      l = exceptions_.fault("undefined instruction", pc, board::Scb::kUndefInstr);
      break;
    case CoreFault::breakpoint: l = exceptions_.fault("breakpoint with no debugger attached", pc, 0); break;
    case CoreFault::other: l = exceptions_.fault("processor exception", pc, 0); break;
  }
  if (l) lockup(*l);
}

std::uint32_t BoardRunner::mmio_read(Address address, unsigned size) {
  sync();
  try {
    return chip_.bus().read(address, size);
  } catch (const board::BusError& e) {
    fail(Outcome::bus_fault, fmt::format("bus fault: {} (read of {} bytes, code block at or before {})", e.what(), size,
                                         where(cpu_->reg(Reg::pc))),
         cpu_->reg(Reg::pc));
    return 0;
  }
}

void BoardRunner::mmio_write(Address address, std::uint32_t value, unsigned size) {
  sync();
  try {
    chip_.bus().write(address, value, size);
  } catch (const board::BusError& e) {
    fail(Outcome::bus_fault, fmt::format("bus fault: {} (write of {} bytes, code block at or before {})", e.what(),
                                         size, where(cpu_->reg(Reg::pc))),
         cpu_->reg(Reg::pc));
    return;
  }
  // Only the system control space and the timer (the one peripheral wired to
  // an interrupt line) can make an exception pending by a write.
  if ((mm::in(address, mm::kScsBase, mm::kScsSize) || mm::in(address, kTim5Base, 0x400)) &&
      exceptions_.takeable() != 0)
    deadline_ = 0;
}

std::uint64_t BoardRunner::budget(const RunLimits& limits) const {
  std::uint64_t b = std::min(chip_.cycles_to_next_event().value, kMaxSlice);
  if (next_edge_) b = std::min(b, cycles_until(next_edge_->at));
  if (limits.seconds) b = std::min(b, cycles_until(*limits.seconds));
  const bool masked = (cpu_->reg(Reg::primask) & 1u) || (cpu_->reg(Reg::faultmask) & 1u) ||
                      (cpu_->reg(Reg::basepri) & 0xFFu) != 0;
  if (masked && exceptions_.highest_pending() != 0) b = std::min(b, kMaskedPoll);
  return std::max<std::uint64_t>(b, 1);
}

RunResult BoardRunner::run(const RunLimits& limits) {
  limits_ = &limits;
  must_stop_ = failure_.has_value();
  const auto wall_start = std::chrono::steady_clock::now();
  next_progress_ = wall_start + progress_interval_;
  if (source_) {
    drive_ref(source_->initial_level());
    next_edge_ = source_->next_edge(seconds_);
  } else if (ref_bits_.empty()) {
    drive_ref(ref_level_);
  } else {
    drive_ref(false);
  }

  while (true) {
    sync();
    while (next_edge_ && next_edge_->at <= seconds_) {
      drive_ref(next_edge_->level);
      next_edge_ = source_->next_edge(next_edge_->at);
    }
    if (failure_ || stop_before_tick_ || stalled(cpu_->reg(Reg::pc))) break;
    if (limits.ticks && ticks_ >= *limits.ticks) break;
    if (limits.seconds && seconds_ >= *limits.seconds) break;
    if (on_progress_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= next_progress_) {
        wall_seconds_ = std::chrono::duration<double>(now - wall_start).count();
        on_progress_();
        next_progress_ = now + progress_interval_;
      }
    }

    const unsigned pending = exceptions_.takeable();
    if (pending != 0) {
      idle_at_.reset();
      wfi_ = false;
      before_entry(pending);
      if (stop_before_tick_) break;
      if (auto l = exceptions_.enter(pending)) {
        lockup(*l);
        break;
      }
      charge_exception(kEntryCycles);
    }

    const std::uint64_t slice = budget(limits);
    if (idle_at_ || wfi_) {
      if (idle_at_ && exceptions_.current() != 0) {
        std::string report = fmt::format("the firmware is stuck in an endless loop at {} in handler mode ({})",
                                         where(*idle_at_), exception_name(exceptions_.current()));
        for (const std::string& f : exceptions_.fault_log()) report += "; after " + f;
        fail(Outcome::firmware_fault, report, *idle_at_);
        break;
      }
      // Nothing runs until the next event: let the time pass at once.
      const bool forever = chip_.cycles_to_next_event().value == kNever && !next_edge_ && !limits.seconds;
      if (forever) {
        fail(Outcome::firmware_fault,
             fmt::format("the firmware waits at {} for an event that never comes", where(idle_at_.value_or(cpu_->reg(Reg::pc)))),
             idle_at_.value_or(cpu_->reg(Reg::pc)));
        break;
      }
      cycles_ += slice;
      continue;
    }

    deadline_ = cycles_ + slice;
    const StopInfo info = cpu_->run();
    switch (info.kind) {
      case StopKind::requested: break;
      case StopKind::wait_for_interrupt: wfi_ = true; break;
      case StopKind::undefined_instruction:
        if (auto l = exceptions_.fault("undefined instruction", info.pc, board::Scb::kUndefInstr)) lockup(*l);
        break;
      case StopKind::memory_fault:
        fail(Outcome::bus_fault,
             fmt::format("memory fault: {} at address 0x{:08X} (PC {})", info.what, info.address, where(info.pc)),
             info.pc);
        break;
      case StopKind::emulator_error:
        fail(Outcome::emulator_error, fmt::format("emulator error: {} (PC {})", info.what, where(info.pc)), info.pc);
        break;
    }
  }
  sync();
  wall_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  limits_ = nullptr;
  return failure_.value_or(RunResult{});
}

}  // namespace vboard
