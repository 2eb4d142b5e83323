#include "vboard/unicorn_cpu.h"

#include <fmt/format.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace vboard {

namespace {

// Unicorn's internal exception numbers, as its ARM target raises them.
enum : std::uint32_t {
  kExcpUdef = 1, kExcpSwi = 2, kExcpPrefetchAbort = 3, kExcpDataAbort = 4, kExcpBkpt = 7,
  kExcpExceptionExit = 8, kExcpNoCp = 17, kExcpInvState = 18,
};

// The engine's number of each register, by Reg.
constexpr std::size_t kRegisters = static_cast<std::size_t>(Reg::s0) + 32;
constexpr std::array<int, kRegisters> kEngineIds = [] {
  std::array<int, kRegisters> ids{};
  for (unsigned n = 0; n <= 12; ++n) ids[n] = UC_ARM_REG_R0 + static_cast<int>(n);
  for (unsigned n = 0; n < 32; ++n) ids[static_cast<std::size_t>(Reg::s0) + n] = UC_ARM_REG_S0 + static_cast<int>(n);
  const auto set = [&ids](Reg r, int id) { ids[static_cast<std::size_t>(r)] = id; };
  set(Reg::sp, UC_ARM_REG_SP);
  set(Reg::lr, UC_ARM_REG_LR);
  set(Reg::pc, UC_ARM_REG_PC);
  set(Reg::xpsr, UC_ARM_REG_XPSR);
  set(Reg::apsr_nzcv, UC_ARM_REG_APSR_NZCV);
  set(Reg::ipsr, UC_ARM_REG_IPSR);
  set(Reg::iepsr, UC_ARM_REG_IEPSR);
  set(Reg::control, UC_ARM_REG_CONTROL);
  set(Reg::primask, UC_ARM_REG_PRIMASK);
  set(Reg::basepri, UC_ARM_REG_BASEPRI);
  set(Reg::faultmask, UC_ARM_REG_FAULTMASK);
  set(Reg::msp, UC_ARM_REG_MSP);
  set(Reg::psp, UC_ARM_REG_PSP);
  set(Reg::fpscr, UC_ARM_REG_FPSCR);
  return ids;
}();

[[noreturn]] void unknown_register() { throw std::logic_error("unknown register"); }

// Writes differ in one id: the engine's XPSR writes NZCVQ but leaves the GE
// bits alone (its reads include them), and a return from an exception
// restores the whole stacked xPSR.
constexpr std::array<int, kRegisters> kEngineWriteIds = [] {
  std::array<int, kRegisters> ids = kEngineIds;
  ids[static_cast<std::size_t>(Reg::xpsr)] = UC_ARM_REG_XPSR_NZCVQG;
  return ids;
}();

int uc_register(Reg r) {
  const auto n = static_cast<std::size_t>(r);
  if (n >= kRegisters) unknown_register();
  return kEngineIds[n];
}

int uc_write_register(Reg r) {
  const auto n = static_cast<std::size_t>(r);
  if (n >= kRegisters) unknown_register();
  return kEngineWriteIds[n];
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(fmt::format("unicorn: {}: {}", what, uc_strerror(err)));
}

// From 2.1.4 on the engine synchronises the PC at other moments, and the
// board's stops between blocks lose their place; 2.0.x is slower but runs
// the same.
void check_version() {
  const unsigned v = uc_version(nullptr, nullptr);
  const unsigned major = v >> 24, minor = (v >> 16) & 0xFFu, patch = (v >> 8) & 0xFFu;
  if (major != 2 || (minor == 1 && patch >= 4) || minor > 1)
    throw std::runtime_error(fmt::format("unicorn {} is loaded; the virtual board runs on 2.0 to 2.1.3 (2.1.1 "
                                         "tested): see scripts/deps",
                                         unicorn_version()));
}

}  // namespace

std::string unicorn_version() {
  const unsigned v = uc_version(nullptr, nullptr);
  return fmt::format("{}.{}.{}", v >> 24, (v >> 16) & 0xFFu, (v >> 8) & 0xFFu);
}

std::uint32_t Cpu::read_word(Address address) const {
  std::array<std::uint8_t, 4> b{};
  read(address, b);
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

void Cpu::write_word(Address address, std::uint32_t value) {
  const std::array<std::uint8_t, 4> b{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  write(address, b);
}

// Exceptions never cross unicorn's C frames: a callback that throws stops
// the run, and run() rethrows once unicorn has returned.
struct UnicornCpu::Trampolines {
  template <typename F>
  static void guarded(UnicornCpu& cpu, F&& f) {
    try {
      f();
    } catch (...) {
      if (!cpu.callback_error_) cpu.callback_error_ = std::current_exception();
      cpu.stop();
    }
  }

  static void block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user) {
    auto& cpu = *static_cast<UnicornCpu*>(user);
    if (cpu.leave_at_first_block_) {
      cpu.first_block_bytes_ = size;
      uc_emu_stop(uc);
      return;
    }
    // A stop asked for from another callback (the engine may drop one made
    // inside its interrupt hook) is repeated at every block until it holds.
    const InBlock in_block(cpu, static_cast<Address>(address));
    if (cpu.stop_requested_) {
      cpu.stop();
      return;
    }
    guarded(cpu, [&] { cpu.events_.on_block(static_cast<Address>(address), size); });
  }

  // Where a callback runs decides how a stop it asks for takes effect (see stop()).
  struct InBlock {
    InBlock(UnicornCpu& c, Address address) : cpu(c) {
      cpu.context_ = Context::block;
      cpu.block_address_ = address;
    }
    ~InBlock() { cpu.context_ = Context::other; }
    UnicornCpu& cpu;
  };
  struct InInstruction {
    explicit InInstruction(UnicornCpu& c) : cpu(c) { cpu.context_ = Context::instruction; }
    ~InInstruction() { cpu.context_ = Context::other; }
    UnicornCpu& cpu;
  };
  struct InInterrupt {
    InInterrupt(UnicornCpu& c, Address pc) : cpu(c) {
      cpu.context_ = Context::interrupt;
      cpu.interrupt_pc_ = pc;
    }
    ~InInterrupt() { cpu.context_ = Context::other; }
    UnicornCpu& cpu;
  };

  static void interrupt(uc_engine* uc, std::uint32_t intno, void* user) {
    auto& cpu = *static_cast<UnicornCpu*>(user);
    std::uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    const InInterrupt in(cpu, pc);
    guarded(cpu, [&] {
      switch (intno) {
        case kExcpExceptionExit: cpu.events_.on_exception_return(pc); break;
        case kExcpUdef:
        case kExcpNoCp:
        case kExcpInvState: cpu.events_.on_core_fault(CoreFault::undefined_instruction, pc); break;
        case kExcpSwi: cpu.events_.on_core_fault(CoreFault::supervisor_call, pc); break;
        case kExcpBkpt: cpu.events_.on_core_fault(CoreFault::breakpoint, pc); break;
        default: cpu.events_.on_core_fault(CoreFault::other, pc); break;
      }
    });
  }

  static bool invalid_memory(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                             void* user) {
    auto& cpu = *static_cast<UnicornCpu*>(user);
    if (!cpu.memory_fault_) {
      cpu.memory_fault_ = true;
      cpu.fault_address_ = static_cast<Address>(address);
      cpu.fault_type_ = type;
      cpu.fault_size_ = size > 0 ? static_cast<unsigned>(size) : 0;
      cpu.fault_value_ = static_cast<std::uint32_t>(value);
    }
    return false;
  }

  static void watched_instruction(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    auto& cpu = *static_cast<UnicornCpu*>(user);
    const InInstruction in(cpu);
    guarded(cpu, [&] { cpu.events_.on_watched_instruction(static_cast<Address>(address)); });
  }

  static void step(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    auto& cpu = *static_cast<UnicornCpu*>(user);
    const InInstruction in(cpu);
    guarded(cpu, [&] { cpu.events_.on_step(static_cast<Address>(address)); });
  }

  static void watched_memory(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user) {
    auto& cpu = *static_cast<UnicornCpu*>(user);
    guarded(cpu, [&] {
      cpu.events_.on_watched_memory(static_cast<Address>(address), static_cast<unsigned>(size), type == UC_MEM_WRITE);
    });
  }

  static std::uint64_t mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    auto& w = *static_cast<Window*>(user);
    std::uint32_t value = 0;
    guarded(*w.cpu, [&] { value = w.cpu->events_.mmio_read(w.base + static_cast<Address>(offset), size); });
    return value;
  }

  static void mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
    auto& w = *static_cast<Window*>(user);
    guarded(*w.cpu, [&] {
      w.cpu->events_.mmio_write(w.base + static_cast<Address>(offset), static_cast<std::uint32_t>(value), size);
    });
  }
};

UnicornCpu::UnicornCpu(CpuEvents& events) : events_(events) {
  check_version();
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open");
  // Without this the engine runs a Cortex-M33, whatever the mode says.
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "set CPU model");
  uc_hook hook{};
  check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Trampolines::block), this, 1, 0),
        "block hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Trampolines::interrupt), this, 1, 0),
        "interrupt hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Trampolines::invalid_memory), this,
                    1, 0),
        "memory hook");
}

UnicornCpu::~UnicornCpu() { uc_close(uc_); }

// The engine decides at translation whether an instruction calls its hooks
// and whether a memory access takes the path that can: code translated
// before a hook came or went is translated again. An instruction's hook
// comes or goes as the next run starts, so that one set and cleared while
// the core is halted costs the engine nothing (each translation's room in
// its code buffer comes back only when the whole buffer is flushed).
void UnicornCpu::watch_instruction(Address address, bool on) {
  if (defer({Deferred::Kind::instruction, address, 0, 0, on})) return;
  if (on) {
    wanted_instruction_hooks_.insert(address);
  } else {
    wanted_instruction_hooks_.erase(address);
  }
}

void UnicornCpu::apply_instruction_hooks() {
  for (auto it = instruction_hooks_.begin(); it != instruction_hooks_.end();) {
    if (wanted_instruction_hooks_.count(it->first) != 0) {
      ++it;
      continue;
    }
    check(uc_hook_del(uc_, it->second), "remove instruction hook");
    hooks_removed_ = true;
    removed_at_.push_back(it->first);
    code_changed(it->first, 2);
    it = instruction_hooks_.erase(it);
  }
  for (const Address address : wanted_instruction_hooks_) {
    if (instruction_hooks_.count(address) != 0) continue;
    uc_hook hook{};
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Trampolines::watched_instruction), this,
                      address, address),
          "instruction hook");
    instruction_hooks_.emplace(address, hook);
    code_changed(address, 2);
  }
}

void UnicornCpu::watch_every_instruction(bool on) {
  if (defer({Deferred::Kind::every_instruction, 0, 0, 0, on})) return;
  if (on == step_hook_.has_value()) return;
  if (on) {
    uc_hook hook{};
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Trampolines::step), this, 1, 0), "step hook");
    step_hook_ = hook;
  } else {
    check(uc_hook_del(uc_, *step_hook_), "remove step hook");
    step_hook_.reset();
    hooks_removed_ = removed_everywhere_ = true;
  }
  drop_translations();
}

void UnicornCpu::watch_memory(Address address, std::uint32_t length, unsigned access, bool on) {
  if (length == 0 || defer({Deferred::Kind::memory, address, length, access, on})) return;
  const auto key = std::tuple{address, length, access};
  const auto it = memory_hooks_.find(key);
  if (on == (it != memory_hooks_.end())) return;
  if (on) {
    std::vector<uc_hook>& hooks = memory_hooks_[key];
    const std::uint64_t last = std::uint64_t{address} + length - 1;
    for (const auto& [kind, type] : {std::pair{Access::read, UC_HOOK_MEM_READ}, std::pair{Access::write, UC_HOOK_MEM_WRITE}}) {
      if ((access & static_cast<unsigned>(kind)) == 0) continue;
      uc_hook hook{};
      check(uc_hook_add(uc_, &hook, type, reinterpret_cast<void*>(&Trampolines::watched_memory), this, address, last),
            "memory hook");
      hooks.push_back(hook);
    }
  } else {
    for (const uc_hook hook : it->second) check(uc_hook_del(uc_, hook), "remove memory hook");
    memory_hooks_.erase(it);
    hooks_removed_ = removed_everywhere_ = true;
  }
  drop_translations();
}

// Removing the translations of every memory costs a fraction of a
// millisecond; the engine's flush of its whole cache takes up to a second.
void UnicornCpu::drop_translations() {
  for (const Region& r : regions_) code_changed(r.base, static_cast<std::uint32_t>(r.storage.size()));
}

void UnicornCpu::code_changed(Address address, std::uint32_t length) {
  if (length == 0 || defer({Deferred::Kind::code, address, length, 0, false})) return;
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{address} + length, 0x100000000ull);
  check(uc_ctl_remove_cache(uc_, std::uint64_t{address}, end), "drop translations");
}

bool UnicornCpu::defer(const Deferred& change) {
  if (!in_engine_) return false;
  deferred_.push_back(change);
  stop();
  return true;
}

void UnicornCpu::apply_deferred() {
  for (const Deferred& d : std::exchange(deferred_, {})) {
    switch (d.kind) {
      case Deferred::Kind::instruction: watch_instruction(d.address, d.on); break;
      case Deferred::Kind::every_instruction: watch_every_instruction(d.on); break;
      case Deferred::Kind::memory: watch_memory(d.address, d.length, d.access, d.on); break;
      case Deferred::Kind::code: code_changed(d.address, d.length); break;
    }
  }
}

void UnicornCpu::map_memory(Address base, std::span<std::uint8_t> storage, unsigned access) {
  std::uint32_t perms = 0;
  if (access & static_cast<unsigned>(Access::read)) perms |= UC_PROT_READ;
  if (access & static_cast<unsigned>(Access::write)) perms |= UC_PROT_WRITE;
  if (access & static_cast<unsigned>(Access::execute)) perms |= UC_PROT_EXEC;
  check(uc_mem_map_ptr(uc_, base, storage.size(), perms, storage.data()), "map memory");
  regions_.push_back(Region{base, storage});
}

std::uint8_t* UnicornCpu::host(Address address, std::size_t size) const {
  for (const Region& r : regions_) {
    if (address - r.base < r.storage.size() && size <= r.storage.size() - (address - r.base))
      return r.storage.data() + (address - r.base);
  }
  return nullptr;
}

void UnicornCpu::map_mmio(Address base, std::uint32_t size) {
  windows_.push_back(std::make_unique<Window>(Window{this, base}));
  Window* w = windows_.back().get();
  check(uc_mmio_map(uc_, base, size, &Trampolines::mmio_read, w, &Trampolines::mmio_write, w), "map MMIO");
}

std::uint32_t UnicornCpu::reg(Reg r) const {
  std::uint32_t value = 0;
  check(uc_reg_read(uc_, uc_register(r), &value), "read register");
  return value;
}

void UnicornCpu::set_reg(Reg r, std::uint32_t value) {
  // The engine takes bit 0 of a PC write as the Thumb state; an M-profile core has no other.
  if (r == Reg::pc) {
    value |= 1u;
    stop_at_.reset();  // a callback sent the core elsewhere
  }
  check(uc_reg_write(uc_, uc_write_register(r), &value), "write register");
}

void UnicornCpu::read_regs(std::span<const Reg> regs, std::span<std::uint32_t> values) const {
  if (regs.size() > kMaxBatch || values.size() < regs.size()) throw std::logic_error("register batch too large");
  std::array<int, kMaxBatch> ids;  // filled up to regs.size()
  std::array<void*, kMaxBatch> out;
  for (std::size_t i = 0; i < regs.size(); ++i) {
    ids[i] = uc_register(regs[i]);
    out[i] = &values[i];
  }
  check(uc_reg_read_batch(uc_, ids.data(), out.data(), static_cast<int>(regs.size())), "read registers");
}

void UnicornCpu::write_regs(std::span<const Reg> regs, std::span<const std::uint32_t> values) {
  if (regs.size() > kMaxBatch || values.size() < regs.size()) throw std::logic_error("register batch too large");
  std::array<int, kMaxBatch> ids;  // filled up to regs.size()
  std::array<void*, kMaxBatch> in;
  std::uint32_t pc = 0;
  for (std::size_t i = 0; i < regs.size(); ++i) {
    ids[i] = uc_write_register(regs[i]);
    // The engine only reads the values; the PC goes with the Thumb bit, as set_reg sets it.
    in[i] = const_cast<std::uint32_t*>(&values[i]);
    if (regs[i] == Reg::pc) {
      pc = values[i] | 1u;
      in[i] = &pc;
      stop_at_.reset();
    }
  }
  check(uc_reg_write_batch(uc_, ids.data(), in.data(), static_cast<int>(regs.size())), "write registers");
}

void UnicornCpu::refresh_mode() {
  // The engine caches handler mode; only an APSR write makes it look again.
  set_reg(Reg::apsr_nzcv, reg(Reg::apsr_nzcv));
}

void UnicornCpu::read(Address address, std::span<std::uint8_t> out) const {
  if (const std::uint8_t* p = host(address, out.size())) {
    std::memcpy(out.data(), p, out.size());
    return;
  }
  check(uc_mem_read(uc_, address, out.data(), out.size()), "read memory");
}

void UnicornCpu::write(Address address, std::span<const std::uint8_t> data) {
  if (std::uint8_t* p = host(address, data.size())) {
    std::memcpy(p, data.data(), data.size());
    return;
  }
  check(uc_mem_write(uc_, address, data.data(), data.size()), "write memory");
}

UnicornCpu::Hint UnicornCpu::hint_before(Address pc) const {
  const auto halfword = [this](Address at) -> std::optional<std::uint16_t> {
    const std::uint8_t* p = host(at, 2);
    if (p == nullptr) return std::nullopt;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  };
  const auto last = halfword(pc - 2), before = halfword(pc - 4);
  if (!last) return Hint::none;
  if (before == 0xF3AFu && (*last == 0x8001u || *last == 0x8002u))  // YIELD.W, WFE.W
    return *last == 0x8002u ? Hint::wait_for_event : Hint::yield;
  if (before && (*before & 0xF800u) >= 0xE800u) return Hint::none;  // the halfword ends a 32-bit instruction
  if (*last == 0xBF20u) return Hint::wait_for_event;
  if (*last == 0xBF10u) return Hint::yield;
  return Hint::none;
}

// With an instruction hook anywhere, the engine no longer puts the PC back
// at the start of a block it leaves before running it: the PC is then the
// one it last wrote for a hook. So a stop asked for while an instruction
// hook exists takes effect where the PC is known: from a block hook, before
// that block (its address becomes the PC); from an instruction hook, before
// that instruction (the engine has just written the PC); from anywhere else,
// at the next block hook. From the interrupt hook (a processor exception),
// at once, before the instruction that raised it: the engine may raise it
// again and again without reaching another block (a core that locks up).
void UnicornCpu::stop() {
  stop_requested_ = true;
  const bool hooked = !instruction_hooks_.empty() || step_hook_;
  if (hooked && context_ == Context::other) return;
  stop_at_.reset();
  if (hooked && context_ == Context::block) stop_at_ = block_address_;
  if (hooked && context_ == Context::interrupt) stop_at_ = interrupt_pc_;
  uc_emu_stop(uc_);
}

StopInfo UnicornCpu::run() {
  apply_deferred();
  apply_instruction_hooks();
  stop_requested_ = false;
  memory_fault_ = false;
  stop_at_.reset();
  const std::uint32_t start = reg(Reg::pc);
  if (hooks_removed_) {
    // The engine forgets a removed hook only when a run ends, and until then
    // translates code as if it were there (slowly): a run that ends at its
    // first block, before it runs, lets it go; then the code is translated
    // afresh. A run that cannot start there (the PC where nothing can be
    // fetched) ends too; the run proper meets the same and reports it.
    // A hook of one instruction shaped only the translations of its own
    // block (dropped below); the run that lets it go may translate the block
    // at the PC, which it shaped only if it lies there. A hook of every
    // instruction or of memory shaped all of them. Nothing more is dropped.
    hooks_removed_ = false;
    first_block_bytes_ = 0;
    leave_at_first_block_ = in_engine_ = true;
    uc_emu_start(uc_, start | 1u, 0, 0, 0);
    leave_at_first_block_ = in_engine_ = false;
    memory_fault_ = false;
    const Address from = start & ~1u;
    if (std::exchange(removed_everywhere_, false)) {
      drop_translations();
    } else if (std::any_of(removed_at_.begin(), removed_at_.end(),
                           [&](Address a) { return a >= from && a - from < first_block_bytes_; })) {
      code_changed(from, 2);
    }
    removed_at_.clear();
    set_reg(Reg::pc, start);
  }

  in_engine_ = true;
  const uc_err err = uc_emu_start(uc_, start | 1u, 0, 0, 0);
  in_engine_ = false;
  context_ = Context::other;
  if (callback_error_) std::rethrow_exception(std::exchange(callback_error_, nullptr));
  if (err == UC_ERR_OK && stop_requested_ && stop_at_) set_reg(Reg::pc, *stop_at_);
  StopInfo info;
  info.pc = reg(Reg::pc);
  if (err == UC_ERR_OK) {
    info.kind = stop_requested_ ? StopKind::requested : StopKind::wait_for_interrupt;
    return info;
  }
  info.what = uc_strerror(err);
  switch (err) {
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_FETCH_PROT:
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNALIGNED:
    case UC_ERR_FETCH_UNALIGNED:
      info.kind = StopKind::memory_fault;
      info.address = memory_fault_ ? fault_address_ : 0;
      if (memory_fault_ && (fault_type_ == UC_MEM_READ_UNMAPPED || fault_type_ == UC_MEM_READ_PROT ||
                            fault_type_ == UC_MEM_WRITE_UNMAPPED || fault_type_ == UC_MEM_WRITE_PROT)) {
        info.size = fault_size_;
        if (fault_type_ == UC_MEM_WRITE_UNMAPPED || fault_type_ == UC_MEM_WRITE_PROT) info.stored = fault_value_;
      }
      break;
    case UC_ERR_INSN_INVALID:
      // The engine stops on WFE and YIELD as on an invalid instruction, with
      // the PC after them: WFE waits as WFI does, YIELD is a hint.
      switch (hint_before(info.pc)) {
        case Hint::wait_for_event: info.kind = StopKind::wait_for_interrupt; break;
        case Hint::yield: info.kind = StopKind::requested; break;
        case Hint::none: info.kind = StopKind::undefined_instruction; break;
      }
      break;
    default: info.kind = StopKind::emulator_error; break;
  }
  return info;
}

}  // namespace vboard
