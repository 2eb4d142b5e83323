// The machine under a debugger: breakpoints on the engine's instruction
// hooks (no code is patched), steps on a hook of every instruction,
// watchpoints on its memory hooks and on the peripheral accesses the machine
// serves itself, and halts that leave board time and the run's outputs as
// if the core had never stopped.
//
// Where the core halts:
// - before an instruction (a breakpoint, the end of a step): the engine stops
//   before it with the PC at it. The block it is in was charged whole when it
//   began, so what did not run is given back and charged again when the rest
//   of the block runs; no scheduling point falls inside a block, so nothing
//   is taken there either. The engine loses the IT state when it stops inside
//   an IT block: a step takes an IT block as one, and a breakpoint inside one
//   halts before its IT instruction.
//   While a watchpoint is set every instruction is hooked, so that the core
//   halts right after the accessing instruction (the engine reports an access
//   with the PC of its block's start, and stopping inside the access would run
//   the block's first instructions again).
// - at a block boundary (a breakpoint inside an IT block no function tells
//   of), before the block starts.
// - between slices of the run loop (the debugger asked, a fault the run would
//   end with, the first instruction).
// After the first two the core goes on exactly where it was; after the last,
// as from any scheduling point.
#include "vboard/debugger.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "board/memory_map.h"
#include "vboard/thumb.h"

namespace vboard {

namespace mm = board::memory_map;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);

bool overlaps(Address a, std::uint64_t a_length, Address b, std::uint64_t b_length) {
  return a < std::uint64_t{b} + b_length && b < std::uint64_t{a} + a_length;
}

// Whether code's instruction at address is one an IT instruction before it (in code) makes conditional.
bool inside_it_block(const CodeBlock& code, Address address) {
  unsigned conditional = 0;
  for (const thumb::Instruction& i : code.instructions) {
    if (i.address == address) return conditional > 0;
    if (conditional > 0) --conditional;
    if (const unsigned n = thumb::it_length(i)) conditional = n;
  }
  return false;
}

}  // namespace

Debugger::Debugger(Cpu& cpu, Memory& memory, BlockTable& blocks, Board& board, Scheduler& scheduler, FaultWatch& faults,
                   Exceptions& exceptions, FastForward& fast_forward, const ElfImage& image)
    : cpu_(cpu),
      memory_(memory),
      blocks_(blocks),
      board_(board),
      scheduler_(scheduler),
      faults_(faults),
      exceptions_(exceptions),
      fast_forward_(fast_forward),
      image_(image) {}

void Debugger::attach(DebugHook& hook, bool halt_first) {
  s_.emplace(hook);
  if (halt_first) s_->pending = Halt{HaltReason::waiting, 0, false, {}};
  s_->next_poll = std::chrono::steady_clock::now();
}

// --- breakpoints and watchpoints -------------------------------------------

// Where a breakpoint at address halts: before the IT instruction when the
// instruction there is inside an IT block, told by decoding from the start
// of the function that holds it.
static std::optional<Address> it_instruction_before(std::span<const std::uint8_t> code, Address start, Address address) {
  unsigned conditional = 0;
  Address it_at = 0;
  for (const thumb::Instruction& i : thumb::decode(start, code)) {
    if (i.address == address) return conditional > 0 ? std::optional<Address>(it_at) : std::nullopt;
    if (i.address > address) break;
    if (conditional > 0) --conditional;
    if (const unsigned n = thumb::it_length(i)) {
      conditional = n;
      it_at = i.address;
    }
  }
  return std::nullopt;
}

bool Debugger::set_breakpoint(Address address) {
  if (!s_) return false;
  address &= ~1u;
  const Memory::Area* a = memory_.area(address, 2);
  if (a == nullptr || !a->region.executable()) return false;
  State& d = *s_;
  if (d.breakpoints.count(address) != 0) return true;
  Address at = address;
  if (const auto f = image_.function_containing(address); f && a->region.contains(f->address, address + 2 - f->address)) {
    const std::uint8_t* base = a->bytes(f->address);
    if (auto it = it_instruction_before(std::span(base, address + 2 - f->address), f->address, address)) at = *it;
  }
  d.breakpoints.emplace(address, at);
  if (d.stop_points[at]++ == 0) cpu_.watch_instruction(at, true);
  return true;
}

void Debugger::clear_breakpoint(Address address) {
  if (!s_) return;
  State& d = *s_;
  const auto it = d.breakpoints.find(address & ~1u);
  if (it == d.breakpoints.end()) return;
  const Address at = it->second;
  d.breakpoints.erase(it);
  if (--d.stop_points[at] == 0) {
    d.stop_points.erase(at);
    cpu_.watch_instruction(at, false);
  }
}

namespace {
unsigned access_bits(WatchAccess kind) { return static_cast<unsigned>(kind); }
}  // namespace

bool Debugger::set_watchpoint(Address address, std::uint32_t length, WatchAccess kind) {
  if (!s_ || length == 0) return false;
  State& d = *s_;
  bool mapped = false;
  for (const mm::Region& r : board_.memory_map()) {
    if (!overlaps(address, length, r.base, r.size)) continue;
    mapped = true;
    if (r.memory()) {
      const Address from = std::max(address, r.base);
      const std::uint64_t to = std::min(std::uint64_t{address} + length, std::uint64_t{r.base} + r.size);
      cpu_.watch_memory(from, static_cast<std::uint32_t>(to - from), access_bits(kind), true);
    } else {
      d.watching_io = true;
    }
  }
  if (!mapped) return false;
  d.watches.push_back({address, length, kind});
  hook_instructions();
  return true;
}

// Every instruction is hooked while a step or a watchpoint needs it.
void Debugger::hook_instructions() {
  cpu_.watch_every_instruction(s_->step.has_value() || !s_->watches.empty());
}

void Debugger::clear_watchpoint(Address address, std::uint32_t length, WatchAccess kind) {
  if (!s_) return;
  State& d = *s_;
  const auto it = std::find_if(d.watches.begin(), d.watches.end(), [&](const State::Watch& w) {
    return w.address == address && w.length == length && w.kind == kind;
  });
  if (it == d.watches.end()) return;
  d.watches.erase(it);
  for (const mm::Region& r : board_.memory_map()) {
    if (!r.memory() || !overlaps(address, length, r.base, r.size)) continue;
    const Address from = std::max(address, r.base);
    const std::uint64_t to = std::min(std::uint64_t{address} + length, std::uint64_t{r.base} + r.size);
    cpu_.watch_memory(from, static_cast<std::uint32_t>(to - from), access_bits(kind), false);
  }
  d.watching_io = std::any_of(d.watches.begin(), d.watches.end(), [&](const State::Watch& w) {
    return std::any_of(board_.memory_map().begin(), board_.memory_map().end(), [&](const mm::Region& r) {
      return !r.memory() && overlaps(w.address, w.length, r.base, r.size);
    });
  });
  hook_instructions();
}

// --- the engine's reports ---------------------------------------------------

void Debugger::on_watched_instruction(Address address) {
  if (!s_ || s_->step) return;  // a step decides for itself
  State& d = *s_;
  if (d.pass_over == address) {
    d.pass_over.reset();
    block_checks_ = d.needs_blocks();
    return;
  }
  const bool breakpoint = d.stop_points.count(address) != 0;
  // The code after a range step's range, reached from inside it.
  const bool range_left = d.range && !d.call && !d.range->contains(address);
  if (!breakpoint && !range_left) return;
  const Halt halt{breakpoint ? HaltReason::breakpoint : HaltReason::step, 0, false, {}};
  if (const BlockInfo* b = scheduler_.current(); b != nullptr && inside_it_block(b->code, address)) {
    // Not told before the block ran (no function holds it): halt after it.
    return halt_after_block(halt);
  }
  halt_before(address, halt);
}

void Debugger::halt_after_block(Halt halt) {
  State& d = *s_;
  if (!d.pending) d.pending = std::move(halt);
  d.halt_at_block = block_checks_ = true;
}

void Debugger::on_step(Address address) {
  if (!s_) return;
  State& d = *s_;
  if (!d.step) {
    // Right after a watched access, unless that is inside an IT block.
    const BlockInfo* b = scheduler_.current();
    if (d.watch_hit && !(b != nullptr && inside_it_block(b->code, address))) {
      d.watch_hit = false;
      halt_before(address, d.pending.value_or(Halt{HaltReason::watchpoint, 0, false, {}}));
    }
    return;
  }
  State::Step& s = *d.step;
  if (!s.started && address == s.from) {
    s.started = true;
    return;
  }
  if (s.started && address > s.from && address < s.end) return;  // the rest of the IT block
  // The step is done, or an exception came before its instruction ran.
  halt_before(address, Halt{HaltReason::step, 0, false, {}});
}

void Debugger::on_watched_memory(Address address, unsigned size, bool write) {
  if (!s_) return;
  State& d = *s_;
  for (const State::Watch& w : d.watches) {
    if (!overlaps(address, size, w.address, w.length)) continue;
    if ((access_bits(w.kind) & (write ? 2u : 1u)) == 0) continue;
    if (!d.pending || d.pending->reason != HaltReason::watchpoint)
      d.pending = Halt{HaltReason::watchpoint, std::max(address, w.address), write, {}};
    d.watch_hit = true;
    return;
  }
}

void Debugger::halt_before(Address address, Halt halt) {
  State& d = *s_;
  // A watched access earlier in the block is what the halt reports.
  if (d.pending && d.pending->reason == HaltReason::watchpoint) halt = *d.pending;
  d.halt_at_block = d.watch_hit = false;
  d.continuation.reset();
  if (BlockInfo* b = scheduler_.current(); b != nullptr) {
    const auto& code = b->code.instructions;
    const auto it = std::find_if(code.begin(), code.end(), [&](const thumb::Instruction& i) { return i.address == address; });
    if (it != code.end()) {
      const auto i = static_cast<std::size_t>(it - code.begin());
      const std::uint64_t at = scheduler_.instruction_cycle(*b, i);
      d.continuation =
          State::Continuation{address, b->code.address + b->code.bytes, b, scheduler_.cycles() - at, code.size() - i};
      scheduler_.give_back(at, code.size() - i);
    }
  }
  d.pending = std::move(halt);
  d.in_place = true;
  block_checks_ = true;
  cpu_.stop();
}

bool Debugger::on_block(Address address, std::uint32_t bytes) {
  State& d = *s_;
  if (d.halt_at_block) {
    d.halt_at_block = false;
    d.in_place = true;
    cpu_.stop();
    return true;
  }
  if (d.range && leaves_range(address)) {
    // A range step halts before the first block outside its range.
    if (!d.pending) d.pending = Halt{HaltReason::step, 0, false, {}};
    d.in_place = true;
    cpu_.stop();
    return true;
  }
  if (d.pass_over && *d.pass_over != address) d.pass_over.reset();
  bool handled = false;
  if (d.continuation) {
    const State::Continuation c = *d.continuation;
    d.continuation.reset();
    if (c.at == address && c.at + bytes == c.end && c.block->code.address + c.block->code.bytes == c.end) {
      // The rest of the block the halt cut short, charged as it was before.
      scheduler_.resume_block(*c.block, c.end, c.cycles, c.instructions);
      if (c.block->writes_masks) exceptions_.masks_may_change();
      handled = true;
    }
  }
  block_checks_ = d.needs_blocks();
  return handled;
}

bool Debugger::may_skip_passes(std::span<const CodeBlock* const> path, Address word) const {
  const State& d = *s_;
  if (d.step) return false;
  for (const CodeBlock* b : path) {
    // A range step may pass over a wait that lies wholly in its range.
    if (d.range && !d.call && !(d.range->contains(b->address) && b->address + b->bytes <= d.range->end)) return false;
    const auto it = d.stop_points.lower_bound(b->address);
    if (it != d.stop_points.end() && it->first < b->address + b->bytes) return false;
  }
  return std::none_of(d.watches.begin(), d.watches.end(),
                      [&](const State::Watch& w) { return overlaps(word, 4, w.address, w.length); });
}

// --- halts ------------------------------------------------------------------

bool Debugger::poll() {
  State& d = *s_;
  const auto now = std::chrono::steady_clock::now();
  if (now < d.next_poll) return false;
  d.next_poll = now + kPollInterval;
  if (!d.hook->interrupt_requested()) return false;
  if (!d.pending) d.pending = Halt{HaltReason::interrupted, 0, false, {}};
  return true;
}

DebugResume Debugger::serve_halt(Halt halt) {
  State& d = *s_;
  end_range();
  scheduler_.catch_up();
  fast_forward_.forget_path();  // a loop's passes are watched afresh
  const auto start = std::chrono::steady_clock::now();
  DebugResume action = d.hook->halted(halt);
  const Address pc = cpu_.reg(Reg::pc) & ~1u;
  StepRange range;
  if (action == DebugResume::range) {
    range = d.hook->step_range();
    if (!range.contains(pc)) action = DebugResume::step;  // one step, and the pc is out of it
  }
  const auto now = std::chrono::steady_clock::now();
  d.halted += now - start;
  d.next_poll = now + kPollInterval;
  if (action != DebugResume::step) d.step.reset();
  d.faults_halt = action != DebugResume::detach;
  switch (action) {
    case DebugResume::run: d.pass_over = pc; break;
    case DebugResume::range: start_range(range, pc); break;
    case DebugResume::step: {
      State::Step s{pc, pc + 2, false};
      std::array<std::uint8_t, 18> bytes{};  // an IT instruction and the four it may cover
      std::size_t n = 0;
      if (const Memory::Area* a = memory_.area(pc, 2)) {
        n = std::min<std::size_t>(bytes.size(), a->region.base + a->region.size - pc);
        std::memcpy(bytes.data(), a->bytes(pc), n);
      }
      const auto code = thumb::decode(pc, std::span(bytes.data(), n));
      if (!code.empty()) {
        s.end = pc + code[0].size;
        const unsigned covered = thumb::it_length(code[0]);
        for (unsigned k = 1; k <= covered && k < code.size(); ++k) s.end = code[k].address + code[k].size;
      }
      d.step = s;
      scheduler_.leave_self_loop();  // a "b ." runs once
      break;
    }
    case DebugResume::end:
      d.ended = true;
      scheduler_.stop();
      break;
    case DebugResume::detach:
      for (const auto& [at, uses] : d.stop_points) cpu_.watch_instruction(at, false);
      while (!d.watches.empty()) {
        const State::Watch w = d.watches.back();
        clear_watchpoint(w.address, w.length, w.kind);
      }
      d.breakpoints.clear();
      d.stop_points.clear();
      d.halt_at_block = false;
      break;
  }
  hook_instructions();
  block_checks_ = d.needs_blocks();
  return action;
}

// A block at address during a range step: outside the range (and not in a
// call it steps over), or the start of such a call.
bool Debugger::leaves_range(Address address) {
  State& d = *s_;
  if (d.call) {
    if (address != d.call->return_to || cpu_.reg(Reg::sp) < d.call->sp) return false;  // still in the call
    d.call.reset();
  }
  if (d.range->contains(address)) return false;
  const Address return_to = cpu_.reg(Reg::lr) & ~1u;
  const auto& over = d.range->step_over;
  if (d.range->contains(return_to) && std::find(over.begin(), over.end(), address) != over.end()) {
    d.call = State::Call{return_to, cpu_.reg(Reg::sp)};
    return false;
  }
  return true;
}

void Debugger::start_range(StepRange range, Address pc) {
  State& d = *s_;
  d.range = std::move(range);
  d.pass_over = pc;  // a breakpoint where the step starts does not halt it
  if (d.stop_points.count(d.range->end) == 0) cpu_.watch_instruction(d.range->end, true);
}

void Debugger::end_range() {
  State& d = *s_;
  if (!d.range) return;
  if (d.stop_points.count(d.range->end) == 0) cpu_.watch_instruction(d.range->end, false);
  d.range.reset();
  d.call.reset();
}

bool Debugger::halted_in_place() {
  if (!s_ || !s_->in_place) return false;
  State& d = *s_;
  d.in_place = false;
  // A fault or the end of the run came first: the run loop sees to it.
  if (faults_.failed() || scheduler_.stopping() || !d.pending) return false;
  const Halt halt = *std::exchange(d.pending, std::nullopt);
  if (serve_halt(halt) == DebugResume::end) return false;
  if (d.continuation && (cpu_.reg(Reg::pc) & ~1u) != d.continuation->at) d.continuation.reset();
  // What the debugger changed may bring the next event closer or make an exception due.
  if (d.changed) {
    scheduler_.call_now();
  } else {
    scheduler_.bring_forward();
  }
  d.changed = false;
  block_checks_ = d.needs_blocks();
  return true;
}

bool Debugger::halted_between_slices() {
  if (!s_) return true;
  State& d = *s_;
  if (d.ended) return false;
  // The board's own limits end the run even under a debugger: past one the
  // models cannot go on.
  const std::optional<RunResult>& failure = faults_.failure();
  if (failure && failure->outcome != Outcome::emulator_error && failure->outcome != Outcome::board_limit &&
      d.faults_halt) {
    // The firmware would end the run here: it halts instead, for the debugger to look at.
    HaltReason reason = HaltReason::stuck;
    if (failure->outcome == Outcome::bus_fault) {
      reason = HaltReason::bus_fault;
    } else if (faults_.locked_up()) {
      reason = HaltReason::lockup;
    } else if (exceptions_.current() == Exceptions::kHardFault) {
      reason = HaltReason::hard_fault;
    }
    d.pending = Halt{reason, 0, false, failure->report};
    d.fault = faults_.take();
    scheduler_.go_on();
  } else if (failure || scheduler_.stopping()) {
    return true;  // the run ends as it would have
  }
  if (!d.pending && d.step && d.step->started) d.pending = Halt{HaltReason::step, 0, false, {}};  // e.g. at a WFI
  if (!d.pending) poll();
  if (!d.pending) return true;
  d.in_place = d.halt_at_block = d.watch_hit = false;
  const Halt halt = *std::exchange(d.pending, std::nullopt);
  const DebugResume action = serve_halt(halt);
  if (action == DebugResume::end) {
    if (d.fault) faults_.put_back(*d.fault);
    return false;
  }
  d.fault.reset();
  d.changed = false;
  return true;
}

// --- what a debugger reads and writes ---------------------------------------

std::uint32_t Debugger::read_register(Reg r) const { return cpu_.reg(r); }

void Debugger::write_register(Reg r, std::uint32_t value) {
  if (cpu_.reg(r) == value) return;
  cpu_.set_reg(r, value);
  switch (r) {
    case Reg::xpsr:
    case Reg::ipsr:
    case Reg::control: cpu_.refresh_mode(); break;
    case Reg::primask:
    case Reg::basepri:
    case Reg::faultmask: exceptions_.masks_may_change(); break;
    default: break;
  }
  if (s_) s_->changed = true;
}

bool Debugger::read_memory(Address address, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const Address at = address + static_cast<Address>(done);
    const std::size_t left = out.size() - done;
    if (const Memory::Area* a = memory_.area(at, 1)) {
      const std::size_t n = std::min<std::size_t>(left, a->region.base + a->region.size - at);
      std::memcpy(out.data() + done, a->bytes(at), n);
      done += n;
      continue;
    }
    if (window_at(at) == nullptr) return false;
    const unsigned size = (at % 4 == 0 && left >= 4) ? 4 : (at % 2 == 0 && left >= 2) ? 2 : 1;
    std::uint32_t value = 0;
    try {
      scheduler_.catch_up();
      value = board_.peek(at, size);
    } catch (const board::BusError&) {
      return false;
    }
    for (unsigned k = 0; k < size; ++k) out[done + k] = static_cast<std::uint8_t>(value >> (8 * k));
    done += size;
  }
  return true;
}

bool Debugger::write_memory(Address address, std::span<const std::uint8_t> data) {
  // Nothing is written unless all of it can be.
  for (std::size_t done = 0; done < data.size();) {
    const Address at = address + static_cast<Address>(done);
    if (const Memory::Area* a = memory_.area(at, 1)) {
      done += std::min<std::size_t>(data.size() - done, a->region.base + a->region.size - at);
    } else if (window_at(at) != nullptr) {
      ++done;
    } else {
      return false;
    }
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const Address at = address + static_cast<Address>(done);
    const std::size_t left = data.size() - done;
    if (const Memory::Area* a = memory_.area(at, 1)) {
      const std::size_t n = std::min<std::size_t>(left, a->region.base + a->region.size - at);
      std::uint8_t* to = a->bytes(at);
      if (std::memcmp(to, data.data() + done, n) != 0) {
        std::memcpy(to, data.data() + done, n);
        if (a->region.executable()) drop_translations(at, static_cast<std::uint32_t>(n));
        if (s_) s_->changed = true;
      }
      done += n;
      continue;
    }
    const unsigned size = (at % 4 == 0 && left >= 4) ? 4 : (at % 2 == 0 && left >= 2) ? 2 : 1;
    std::uint32_t value = 0;
    for (unsigned k = 0; k < size; ++k) value |= std::uint32_t{data[done + k]} << (8 * k);
    try {
      scheduler_.catch_up();
      scheduler_.board_written();
      board_.poke(at, value, size);
    } catch (const board::BusError&) {
      return false;
    }
    if (s_) s_->changed = true;
    done += size;
  }
  return true;
}

// Code written from outside, wherever the same memory shows (flash and its boot alias).
void Debugger::drop_translations(Address address, std::uint32_t length) {
  const Memory::Area* written = memory_.area(address, length);
  if (written == nullptr) return;
  const std::uint32_t offset = address - written->region.base;
  for (const Memory::Area& a : memory_.areas()) {
    if (a.storage != written->storage) continue;
    const Address at = a.region.base + offset;
    cpu_.code_changed(at, length);
    blocks_.forget(at, length);
    if (s_ && s_->continuation) {
      const CodeBlock& cut = s_->continuation->block->code;
      if (overlaps(cut.address, cut.bytes, at, length)) s_->continuation.reset();
    }
  }
}

const mm::Region* Debugger::window_at(Address address) const {
  for (const mm::Region& r : board_.memory_map())
    if (!r.memory() && r.contains(address)) return &r;
  return nullptr;
}

void Debugger::after_reset() {
  if (s_) {
    s_->continuation.reset();
    s_->pass_over.reset();
    s_->halt_at_block = s_->watch_hit = false;
    s_->fault.reset();
    s_->changed = true;
  }
  block_checks_ = s_ && s_->needs_blocks();
}

}  // namespace vboard
