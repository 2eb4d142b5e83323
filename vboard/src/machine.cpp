#include "vboard/machine.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "board/scb.h"
#include "machine_debug.h"
#include "vboard/busy_wait.h"
#include "vboard/unicorn_cpu.h"

namespace vboard {

namespace mm = board::memory_map;

namespace {
constexpr std::size_t kBlockCacheSize = 1u << 14;
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
constexpr Seconds kFaultStall = 1;

bool valid_exc_return(std::uint32_t v) {
  const std::uint32_t low = v & 0xFu;
  return (v | 0x1Fu) == 0xFFFFFFFFu && (low == 0x1u || low == 0x9u || low == 0xDu);
}
}  // namespace

struct Machine::BlockInfo {
  CodeBlock code;
  BlockCost taken, follows;                 // for a model whose costs can be kept
  std::vector<std::uint32_t> starts;        // of each instruction, once an access needed them
  std::optional<BlockAccesses> accesses;    // once an access needed them
  std::uint32_t instruction_count = 0;
  std::int32_t fp_at = -1;                  // byte offset of the first floating-point instruction
  bool self_loop = false;
  bool may_wait = true;                     // its code lets it be in a busy wait
  bool plain = false;                       // none of the above nor writes_masks: only counted
  bool writes_control = false;              // an MSR to CONTROL
  bool writes_masks = false;                // CPS, or an MSR to PRIMASK, BASEPRI or FAULTMASK
  // Heading a loop whose pass runs through these blocks: whether it is a
  // counted busy wait (judged once for them), and what a pass costs (kept
  // for a model whose costs can be kept). A few paths, the newest last.
  struct WaitPath {
    std::array<std::pair<Address, std::uint32_t>, kHistory> blocks{};  // address and bytes
    std::size_t length = 0;
    std::optional<BusyWait> wait;
    std::optional<PassCost> cost;
  };
  static constexpr std::size_t kWaitPaths = 4;
  std::vector<WaitPath> wait_paths;
};

// What the machine's debugger part (machine_debug.cpp) needs of the blocks.
const CodeBlock& Machine::code_of(const BlockInfo& b) { return b.code; }
bool Machine::writes_masks(const BlockInfo& b) { return b.writes_masks; }
void Machine::forget_blocks(Address address, std::uint32_t length) {
  for (BlockInfo& b : blocks_) {
    b.wait_paths.clear();  // a loop may run through the code
    if (!b.code.instructions.empty() && b.code.address < std::uint64_t{address} + length &&
        address < std::uint64_t{b.code.address} + b.code.bytes)
      b.code.instructions.clear();
  }
}

Machine::Machine(Board& board, const ElfImage& image, Options options)
    : board_(board),
      image_(image),
      timing_(make_timing_model(options.timing, board, *this, options.chip)),
      cacheable_timing_(timing_->cacheable()),
      cpu_(std::make_unique<UnicornCpu>(static_cast<CpuEvents&>(*this))),
      exceptions_(*cpu_, board.core_system(), board.memory_map()),  // NOLINT(bugprone-throw-keyword-missing): the core's exception model
      fast_forward_(options.fast_forward),
      blocks_(kBlockCacheSize) {
  finder_.reuse_answers(options.reuse.access_answers);
  reuse_waits_ = options.reuse.wait_analysis;
  // The memories, as the board's map lays them out; the boot alias shows flash again.
  for (const mm::Region& r : board.memory_map()) {
    switch (r.kind) {
      case mm::Kind::flash: flash_.assign(r.size, 0xFF); break;  // erased
      case mm::Kind::sram: sram_.assign(r.size, kRamFill); break;
      case mm::Kind::ccm: ccm_.assign(r.size, kRamFill); break;
      default: break;
    }
  }
  constexpr unsigned rx = Access::read | Access::execute;
  for (const mm::Region& r : board.memory_map()) {
    switch (r.kind) {
      case mm::Kind::flash:
      case mm::Kind::flash_alias:
        if (flash_.size() != r.size) throw std::logic_error("the boot alias must be as large as flash");
        cpu_->map_memory(r.base, flash_, rx);
        areas_.push_back({r, &flash_});
        break;
      case mm::Kind::sram:
        cpu_->map_memory(r.base, sram_, rx | static_cast<unsigned>(Access::write));
        areas_.push_back({r, &sram_});
        break;
      case mm::Kind::ccm:
        cpu_->map_memory(r.base, ccm_, Access::read | Access::write);  // no instruction bus
        areas_.push_back({r, &ccm_});
        break;
      case mm::Kind::peripherals:
      case mm::Kind::system_control: cpu_->map_mmio(r.base, r.size); break;
    }
  }
  place(image);
}

Machine::~Machine() = default;

const Machine::MemoryArea* Machine::area(Address address, std::uint32_t size) const {
  // Accesses come in runs to the same memory.
  if (last_area_ != nullptr && last_area_->region.contains(address, size)) return last_area_;
  for (const MemoryArea& a : areas_) {
    if (a.region.contains(address, size)) {
      last_area_ = &a;
      return &a;
    }
  }
  return nullptr;
}

void Machine::place(const ElfImage& image) {
  const MemoryArea* boot = nullptr;
  for (const MemoryArea& a : areas_)
    if (a.region.kind == mm::Kind::flash) boot = &a;
  if (boot == nullptr) throw std::logic_error("the board has no flash");
  const Address vectors_at = boot->region.base;
  bool vectors = false;
  for (const Segment& s : image.segments()) {
    const Address at = s.load_address;
    const auto size = static_cast<std::uint32_t>(s.bytes.size());
    const MemoryArea* a = area(at, size);
    if (a == nullptr || a->region.kind == mm::Kind::flash_alias)
      throw BadElf(fmt::format("{}: {} bytes to load at 0x{:08X}, outside flash and RAM", image.file_name(), size, at));
    std::memcpy(a->storage->data() + (at - a->region.base), s.bytes.data(), size);
    if (at == vectors_at && size >= 8) vectors = true;
  }
  if (!vectors) throw BadElf(fmt::format("{}: no vector table at 0x{:08X}", image.file_name(), vectors_at));
  std::uint32_t reset = 0;
  std::memcpy(&initial_sp_, flash_.data(), 4);
  std::memcpy(&reset, flash_.data() + 4, 4);
  const MemoryArea* stack = area(initial_sp_ - 4, 4);
  if (stack == nullptr || !stack->region.writable())
    throw BadElf(fmt::format("{}: no vector table: word 0 (0x{:08X}) is no stack address", image.file_name(), initial_sp_));
  const MemoryArea* code = area(reset & ~1u, 2);
  if ((reset & 1u) == 0 || code == nullptr || !code->region.executable())
    throw BadElf(fmt::format("{}: no vector table: word 1 (0x{:08X}) is no Thumb code address in flash",
                             image.file_name(), reset));
  stack_floor_ = stack->region.base;
  for (const char* name : {"_ebss", "end", "_end"}) {
    if (auto s = image.find(name); s && s->address < initial_sp_ && stack->region.contains(s->address)) {
      stack_floor_ = s->address;
      break;
    }
  }
  cpu_->set_reg(Reg::msp, initial_sp_);
  cpu_->set_reg(Reg::sp, initial_sp_);
  cpu_->set_reg(Reg::pc, reset & ~1u);
  service_pc_ = reset & ~1u;
}

void Machine::system_reset() {
  reset_pending_ = false;
  ++resets_;
  reset();
}

std::optional<std::uint32_t> Machine::peek(Address address, unsigned size) const {
  if (size != 1 && size != 2 && size != 4) return std::nullopt;
  const MemoryArea* a = area(address, size);
  if (a == nullptr) return std::nullopt;
  std::uint32_t v = 0;
  std::memcpy(&v, a->storage->data() + (address - a->region.base), size);
  return v;
}

std::uint32_t Machine::stack_high_water() const {
  const MemoryArea* a = area(initial_sp_ - 4, 4);
  if (a == nullptr || (a->storage != &sram_ && a->storage != &ccm_)) return 0;
  const std::vector<std::uint8_t>& ram = *a->storage;
  const std::uint32_t top = initial_sp_ - a->region.base;
  std::uint32_t lowest = top;
  for (std::uint32_t at = stack_floor_ - a->region.base; at < top; ++at) {
    if (ram[at] != kRamFill) {
      lowest = at;
      break;
    }
  }
  return top - lowest;
}

Address Machine::pc() const { return service_pc_; }

std::string Machine::where(Address pc) const {
  const std::string function = image_.function_at(pc);
  if (!function.empty()) return fmt::format("0x{:08X} ({})", pc, function);
  // Hand-written code often has labels without sizes: name one that starts right there.
  for (const char* name : {"HardFault_Handler", "Default_Handler", "Reset_Handler"}) {
    if (auto s = image_.find(name); s && s->address == pc) return fmt::format("0x{:08X} ({})", pc, name);
  }
  return fmt::format("0x{:08X}", pc);
}

void Machine::stop() {
  must_stop_ = true;
  deadline_ = 0;
  cpu_->stop();
}

void Machine::fail(Outcome outcome, std::string report, Address pc) {
  if (!failure_) failure_ = RunResult{outcome, std::move(report), pc};
  stop();
}

void Machine::lockup(const Lockup& l) {
  locked_up_ = true;
  std::string report = "lockup: " + l.what;
  for (const std::string& f : exceptions_.fault_log()) report += "; after " + f;
  fail(Outcome::firmware_fault, report + fmt::format(" (PC {})", where(l.pc)), l.pc);
}

void Machine::sync(std::uint64_t to) {
  if (board_limited_) return;
  const std::uint64_t now = board_.time().cycles().value;
  if (to <= now) return;
  try {
    board_.advance(board::Cycles{to - now});
  } catch (const board::ModelLimit& e) {
    model_limit(e);
  }
  // A watchdog that expired asks for a reset, taken between blocks.
  if (board_.take_reset_request()) {
    reset_pending_ = true;
    deadline_ = 0;
  }
}

// The models cannot go on; the run ends with what ran so far.
void Machine::model_limit(const board::ModelLimit& e) {
  board_limited_ = true;
  fail(Outcome::board_limit, e.what(), service_pc_);
}

bool Machine::in_memory(Address address, std::uint32_t size) const { return area(address, size) != nullptr; }

std::optional<std::uint32_t> Machine::flash_word(Address address) const {
  const MemoryArea* a = area(address, 4);
  if (a == nullptr || (a->region.kind != mm::Kind::flash && a->region.kind != mm::Kind::flash_alias)) return {};
  std::uint32_t v = 0;
  std::memcpy(&v, a->storage->data() + (address - a->region.base), 4);
  return v;
}

std::uint64_t Machine::stamp(Address address, unsigned size, std::optional<std::uint32_t> stored) {
  if (current_ == nullptr) return cycles_;
  BlockInfo& b = *current_;
  const std::size_t i = finder_.find(address, size, stored, *cpu_, *this);
  access_pc_ = b.code.instructions[i].address;
  access_index_ = i;
  return instruction_cycle(b, i);
}

std::uint64_t Machine::instruction_cycle(BlockInfo& b, std::size_t i) {
  if (!cacheable_timing_) return std::min(block_start_ + timing_->instruction_start(b.code, i), cycles_);
  if (b.starts.empty()) {
    b.starts.resize(b.code.instructions.size());
    for (std::size_t k = 0; k < b.starts.size(); ++k) b.starts[k] = timing_->instruction_start(b.code, k);
  }
  return std::min(block_start_ + b.starts[i], cycles_);
}

void Machine::charge_access(Address address, bool store) {
  if (cacheable_timing_ || current_ == nullptr) return;
  const std::int64_t more = timing_->peripheral_access(access_index_, address, store);
  if (more >= 0) {
    cycles_ += static_cast<std::uint64_t>(more);
  } else {
    // Never before what the board has already seen.
    const std::uint64_t now = board_.time().cycles().value;
    cycles_ = std::max(now, cycles_ - std::min<std::uint64_t>(cycles_, static_cast<std::uint64_t>(-more)));
  }
}

std::uint64_t Machine::budget() {
  std::uint64_t b = std::min(board_.cycles_to_next_event().value, kMaxSlice);
  if (until_) {
    // Where the end of the run lands changes only with the core clock.
    const board::Hertz clock = board_.core_clock();
    if (clock != until_rate_) {
      until_rate_ = clock;
      until_cycle_ = board_.time().cycle_at(*until_, clock).value;
    }
    const std::uint64_t now = board_.time().cycles().value;
    b = std::min(b, until_cycle_ > now ? until_cycle_ - now : 0);
  }
  if (exceptions_.masked() && exceptions_.highest_pending() != 0) b = std::min(b, kMaskedPoll);
  return std::max<std::uint64_t>(b, 1);
}

void Machine::fill_block(BlockInfo& b, Address address, std::uint32_t bytes) const {
  std::vector<std::uint8_t> code(bytes);
  if (const MemoryArea* a = area(address, bytes)) {
    std::memcpy(code.data(), a->storage->data() + (address - a->region.base), bytes);
  } else {
    cpu_->read(address, code);
  }
  b.code = CodeBlock{address, bytes, thumb::decode(address, code)};
  b.starts.clear();
  b.accesses.reset();
  b.fp_at = -1;
  for (const thumb::Instruction& i : b.code.instructions) {
    if (thumb::is_fp(i)) {
      b.fp_at = static_cast<std::int32_t>(i.address - address);
      break;
    }
  }
  b.self_loop = thumb::is_branch_to_self(code);
  b.may_wait = !reuse_waits_ || BusyWait::can_be_in_one(b.code);
  b.wait_paths.clear();
  b.writes_control = std::any_of(b.code.instructions.begin(), b.code.instructions.end(), thumb::writes_control);
  b.writes_masks = std::any_of(b.code.instructions.begin(), b.code.instructions.end(), thumb::writes_masks);
  b.instruction_count = static_cast<std::uint32_t>(b.code.instructions.size());
  b.plain = b.fp_at < 0 && !b.self_loop && !b.may_wait && !b.writes_masks;
  if (cacheable_timing_) {
    b.taken = timing_->block(b.code, false);
    b.follows = timing_->block(b.code, true);
  }
}

Machine::BlockInfo& Machine::block_info(Address address, std::uint32_t bytes) {
  BlockInfo& b = blocks_[(address >> 1) & (kBlockCacheSize - 1)];
  if (b.code.address != address || b.code.bytes != bytes || b.code.instructions.empty()) fill_block(b, address, bytes);
  return b;
}

// A firmware that spins in a fault handler in a loop other than "b ." would
// otherwise run for ever.
bool Machine::stalled(Address pc) {
  const unsigned e = exceptions_.current();
  if (e == Exceptions::kHardFault || e == Exceptions::kNmi) {
    if (!fault_since_) fault_since_ = seconds();
    if (seconds() - *fault_since_ >= kFaultStall) {
      std::string report = fmt::format("the firmware has stayed in {} for {} s of simulated time (PC {})",
                                       exception_name(e), static_cast<double>(kFaultStall), where(pc));
      for (const std::string& f : exceptions_.fault_log()) report += "; after " + f;
      fail(Outcome::firmware_fault, report, pc);
      return true;
    }
  } else {
    fault_since_.reset();
  }
  return false;
}

// Without a core clock no time passes and nothing ever runs again: the run
// could reach no limit of time.
bool Machine::clock_stopped(Address pc) {
  if (board_.core_clock().value != 0) return false;
  fail(Outcome::firmware_fault,
       fmt::format("the core clock has stopped (0 Hz) at {}: the core runs no more", where(pc)), pc);
  return true;
}

void Machine::charge_entry() {
  history_length_ = 0;  // a loop's passes never span an exception
  cycles_ += timing_->exception_entry(
      {exceptions_.last_vector(), exceptions_.last_target(), exceptions_.last_entry_saved_fp(), tail_chains_});
  tail_chains_ = false;
  fall_through_ = exceptions_.last_target();  // the handler's first fetch is in the entry's cost
}

bool Machine::take_exception(unsigned exception, std::optional<Address> return_address) {
  if (fpca_unset_) settle_fpca();
  for (const auto& hook : entry_hooks_) {
    if (!hook(exception)) {
      must_stop_ = true;
      return false;
    }
  }
  idle_at_.reset();
  wfi_ = false;
  if (auto l = exceptions_.enter(exception, return_address)) {
    lockup(*l);
    return false;
  }
  charge_entry();
  return true;
}

// Most stops are for the next sample tick; taking it here, between blocks,
// saves leaving and re-entering the emulator. Anything else goes back to run().
Machine::Service Machine::service_in_block(Address address) {
  if (must_stop_ || !running_) return Service::stop;
  sync(cycles_);
  service_pc_ = address;
  if (until_ && seconds() >= *until_) return Service::stop;
  if (clock_stopped(address)) return Service::stop;
  if (stalled(address)) return Service::stop;
  for (const auto& hook : service_hooks_) hook();
  if (must_stop_) return Service::stop;
  if (on_progress_ && std::chrono::steady_clock::now() >= next_progress_) return Service::stop;
  if (debug_ && poll_debugger()) return Service::stop;
  Service result = Service::go_on;
  if (reset_pending_) {
    system_reset();
    result = Service::redirected;
  } else if (const unsigned pending = exceptions_.takeable(); pending != 0) {
    if (!take_exception(pending, address)) return Service::stop;
    result = Service::redirected;
  }
  // Counted from board time: an entry's own cycles are not yet on the board.
  deadline_ = board_.time().cycles().value + budget();
  return result;
}

bool Machine::fp_instruction(BlockInfo& b, Address address) {
  const Address at = address + static_cast<Address>(b.fp_at);
  if (!board_.core_system().scb.fpu_enabled()) {
    // The emulator always has its FPU on; the chip faults (NOCP) until CPACR opens CP10 and CP11.
    if (auto l = exceptions_.fault("floating-point instruction with the FPU off (CPACR)", at, board::Scb::kNoCp, address)) {
      lockup(*l);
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
      lockup(*l);
      cpu_->stop();
      return false;
    }
    cycles_ += timing_->deferred_fp_save();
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

// At the head of a loop whose last pass has just run: the blocks since this
// one began, if they are a counted busy wait, and as many of its passes as
// stay in the loop and end before the next scheduling point, at once.
bool Machine::fast_forward(BlockInfo& head) {
  std::array<const CodeBlock*, kHistory> path{};
  std::size_t length = 0;
  for (std::size_t k = 1; k <= std::min(history_length_, kHistory); ++k) {
    const Visit& v = history_[(history_next_ + kHistory - k) % kHistory];
    if (v.block->code.address != v.address) return false;  // the cache entry holds another block now
    if (v.block == &head) {
      length = k;
      break;
    }
  }
  if (length == 0) return false;
  path[0] = &head.code;
  for (std::size_t k = 1; k < length; ++k)
    path[k] = &history_[(history_next_ + kHistory - length + k) % kHistory].block->code;
  const std::span<const CodeBlock* const> blocks(path.data(), length);
  const auto same_path = [&](const BlockInfo::WaitPath& p) {
    return p.length == length && std::equal(blocks.begin(), blocks.end(), p.blocks.begin(), [](const CodeBlock* b, const auto& a) {
             return b->address == a.first && b->bytes == a.second;
           });
  };
  const BlockInfo::WaitPath* judged = nullptr;
  if (reuse_waits_) {
    const auto it = std::find_if(head.wait_paths.begin(), head.wait_paths.end(), same_path);
    if (it != head.wait_paths.end()) judged = &*it;
  }
  std::optional<BlockInfo::WaitPath> unkept;
  if (judged == nullptr) {
    BlockInfo::WaitPath fresh;
    fresh.length = length;
    for (std::size_t k = 0; k < length; ++k) fresh.blocks[k] = {blocks[k]->address, blocks[k]->bytes};
    fresh.wait = BusyWait::recognise(blocks);
    if (fresh.wait && cacheable_timing_) fresh.cost = timing_->steady_pass(blocks);
    if (reuse_waits_) {
      if (head.wait_paths.size() == BlockInfo::kWaitPaths) head.wait_paths.erase(head.wait_paths.begin());
      head.wait_paths.push_back(std::move(fresh));
      judged = &head.wait_paths.back();
    } else {
      judged = &unkept.emplace(std::move(fresh));
    }
  }
  if (!judged->wait) return false;
  const BusyWait& wait = *judged->wait;

  // The passes whose every block starts before the deadline, as running them would show.
  std::optional<PassCost> now;
  if (!cacheable_timing_) now = timing_->steady_pass(blocks);
  const std::optional<PassCost>& pass = cacheable_timing_ ? judged->cost : now;
  if (!pass || pass->cycles == 0) return false;
  const std::uint64_t last = pass->block_starts.back();
  if (cycles_ + last >= deadline_) return false;
  const std::uint64_t in_time = (deadline_ - 1 - cycles_ - last) / pass->cycles + 1;
  if (in_time < 2) return false;

  // What the pass depends on (and the flags it leaves partly as they are);
  // with reuse, also what it writes, so that only what changes is written.
  const std::span<const Reg> in = reuse_waits_ ? wait.touched() : wait.inputs();
  std::array<std::uint32_t, 16> regs{};
  cpu_->read_regs(in, std::span(regs.data(), in.size()));
  BusyWait::State at;
  for (std::size_t k = 0; k < in.size(); ++k) {
    if (in[k] == Reg::apsr_nzcv) {
      at.nzcv = regs[k];
    } else {
      at.r[static_cast<unsigned>(in[k])] = regs[k];
    }
  }
  const Address word_at = at.r[wait.base_register()] + static_cast<Address>(wait.offset());
  const MemoryArea* a = area(word_at, 4);
  if ((word_at & 3u) != 0 || a == nullptr || !a->region.writable()) return false;
  if (debug_ && !may_skip_passes(blocks, word_at)) return false;
  std::uint8_t* word = a->storage->data() + (word_at - a->region.base);
  std::memcpy(&at.word, word, 4);

  const auto [n, end] = wait.skip(at, in_time);
  if (n < 2) return false;
  std::array<Reg, 16> out{};
  std::array<std::uint32_t, 16> values{};
  std::size_t count = 0;
  for (unsigned r = 0; r < 15; ++r) {
    if ((wait.written_registers() & (1u << r)) && (!reuse_waits_ || end.r[r] != at.r[r])) {
      out[count] = r_reg(r);
      values[count++] = end.r[r];
    }
  }
  // A write of the flags makes the engine look at its mode again: only when they change.
  if (wait.writes_flags() && (!reuse_waits_ || end.nzcv != at.nzcv)) {
    out[count] = Reg::apsr_nzcv;
    values[count++] = end.nzcv;
  }
  if (count != 0) cpu_->write_regs(std::span(out.data(), count), std::span(values.data(), count));
  if (wait.writes_word()) std::memcpy(word, &end.word, 4);
  cycles_ += n * pass->cycles;
  instructions_ += n * wait.instructions();
  fast_forwarded_passes_ += n;
  return true;
}

void Machine::on_block(Address address, std::uint32_t bytes) {
  if (block_checks_ && debug_block(address, bytes)) return;
  if (fpca_unset_) settle_fpca();
  if (cycles_ >= deadline_ && !serve(address)) return;
  BlockInfo& b = block_info(address, bytes);
  if (!b.plain) {
    if (b.fp_at >= 0 && !fp_instruction(b, address)) return;
    if (b.self_loop && !stepping()) {  // a step runs it once
      idle_at_ = address;
      cpu_->stop();
      return;
    }
    // The passes skipped end where the last of them would: at this block, due
    // for the scheduling point if it has come.
    if (fast_forward_ && b.may_wait && fast_forward(b) && cycles_ >= deadline_ && !serve(address)) return;
    if (b.writes_masks) exceptions_.masks_may_change();
  }
  const bool follows_on = address == fall_through_;
  tail_chains_ = false;
  const BlockCost c = cacheable_timing_ ? (follows_on ? b.follows : b.taken) : timing_->block(b.code, follows_on);
  block_start_ = cycles_ + c.lead;
  cycles_ = block_start_ + c.cycles;
  instructions_ += b.instruction_count;
  current_ = &b;
  finder_.enter(&b.code, &b.accesses);
  fall_through_ = address + bytes;
  if (fast_forward_) {
    history_[history_next_] = Visit{&b, address};
    history_next_ = (history_next_ + 1) % kHistory;
    ++history_length_;
  }
}

void Machine::on_exception_return(std::uint32_t exc_return) {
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
  // An exception that can be taken now follows at once: the chip chains into it.
  tail_chains_ = exceptions_.takeable() != 0;
  cycles_ += timing_->exception_return(exceptions_.last_target(), tail_chains_);
  fall_through_ = exceptions_.last_target();  // the refetch is in the return's cost
  history_length_ = 0;
  if (!return_hooks_.empty()) {
    sync(cycles_);
    for (const auto& hook : return_hooks_) hook(returned);
  }
  // Something pended meanwhile (or was held off by the handler): take it between blocks.
  if (exceptions_.takeable() != 0) deadline_ = 0;
}

void Machine::on_core_fault(CoreFault fault, Address pc) {
  if (fpca_unset_) settle_fpca();
  std::optional<Lockup> l;
  switch (fault) {
    case CoreFault::supervisor_call:
      if (exceptions_.group_priority(Exceptions::kSvCall) < exceptions_.execution_priority()) {
        l = exceptions_.enter(Exceptions::kSvCall);
        if (!l) charge_entry();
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

void Machine::peripheral_fault(const board::BusError& e, const char* access, unsigned size) {
  fail(Outcome::bus_fault,
       fmt::format("bus fault: {} ({} of {} bytes by the instruction at {})", e.what(), access, size, where(access_pc_)),
       access_pc_);
}

std::uint32_t Machine::mmio_read(Address address, unsigned size) {
  sync(stamp(address, size, std::nullopt));
  if (debug_) watched_io(address, size, false);
  if (board_limited_) return 0;
  try {
    const std::uint32_t value = board_.read(address, size);
    charge_access(address, false);
    return value;
  } catch (const board::BusError& e) {
    peripheral_fault(e, "read", size);
  } catch (const board::ModelLimit& e) {
    model_limit(e);
  }
  return 0;
}

void Machine::mmio_write(Address address, std::uint32_t value, unsigned size) {
  sync(stamp(address, size, value));
  if (debug_) watched_io(address, size, true);
  if (board_limited_) return;
  bool rescheduled = false;
  try {
    rescheduled = board_.write(address, value, size);
  } catch (const board::BusError& e) {
    peripheral_fault(e, "write", size);
    return;
  } catch (const board::ModelLimit& e) {
    model_limit(e);
    return;
  }
  charge_access(address, true);
  // A write to the interrupt controller or a timer can make an exception
  // pending or bring the next event closer; one to AIRCR can reset the chip.
  if (rescheduled && board_.take_reset_request()) {
    reset_pending_ = true;
    deadline_ = 0;
  } else if (rescheduled) {
    if (exceptions_.takeable() != 0) {
      deadline_ = 0;
    } else {
      deadline_ = std::min(deadline_, board_.time().cycles().value + budget());
    }
  }
}

RunResult Machine::run(std::optional<Seconds> until) {
  until_ = until;
  until_rate_ = board::Hertz{};
  running_ = true;
  must_stop_ = failure_.has_value();
  const auto wall_start = std::chrono::steady_clock::now();
  next_progress_ = wall_start + progress_interval_;
  // Also when an observer's error ends the run.
  struct Finish {
    Machine& m;
    std::chrono::steady_clock::time_point start;
    ~Finish() {
      m.wall_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() -
                        m.halted_seconds();
      m.running_ = false;
    }
  } finish{*this, wall_start};

  while (true) {
    sync(cycles_);
    service_pc_ = cpu_->reg(Reg::pc) & ~1u;
    if (!failure_ && !must_stop_ && !stalled(service_pc_)) clock_stopped(service_pc_);
    if (!halted_between_slices()) break;  // with a debugger, a fault halts the core instead
    if (failure_ || must_stop_) break;
    if (until_ && seconds() >= *until_) break;
    for (const auto& hook : service_hooks_) hook();
    if (failure_ || must_stop_) break;
    if (on_progress_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= next_progress_) {
        wall_seconds_ = std::chrono::duration<double>(now - wall_start).count() - halted_seconds();
        on_progress_();
        next_progress_ = now + progress_interval_;
      }
    }

    if (reset_pending_) {
      system_reset();
    } else if (const unsigned pending = exceptions_.takeable(); pending != 0) {
      if (!take_exception(pending, std::nullopt)) break;
    }

    const std::uint64_t slice = budget();
    if (idle_at_ || wfi_) {
      const Address at = idle_at_.value_or(service_pc_);
      if (idle_at_ && exceptions_.current() != 0) {
        std::string report = fmt::format("the firmware is stuck in an endless loop at {} in handler mode ({})",
                                         where(*idle_at_), exception_name(exceptions_.current()));
        for (const std::string& f : exceptions_.fault_log()) report += "; after " + f;
        fail(Outcome::firmware_fault, report, *idle_at_);
        continue;
      }
      // Nothing runs until the next event: let the time pass at once.
      if (board_.cycles_to_next_event().value == kNever && !until_) {
        fail(Outcome::firmware_fault, fmt::format("the firmware waits at {} for an event that never comes", where(at)),
             at);
        continue;
      }
      cycles_ += slice;
      timing_->idle(slice);
      continue;
    }

    deadline_ = board_.time().cycles().value + slice;
    StopInfo info = cpu_->run();
    // A debugger's halt inside the code: the core goes on as if it had not stopped.
    while (info.kind == StopKind::requested && halted_in_place()) info = cpu_->run();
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
  sync(cycles_);
  return failure_.value_or(RunResult{});
}

}  // namespace vboard
