// The chip's timing, instruction by instruction:
//
// - Fetch. The core fetches 32-bit words over the I-bus into a queue of
//   three, one transfer at a time: the next address goes out when the last
//   transfer's data has come and the queue has room (a word leaves it when
//   both its halfwords are decoded). A transfer's data comes 1 cycle after
//   its address from SRAM or a flash line a bus holds, LATENCY + 1 cycles
//   after from the flash array (FlashTiming).
// - Decode and execute. An instruction is decoded the cycle after its last
//   halfword came and executes the cycle after that at the earliest, once
//   the one before it is done.
// - Loads and stores share one bus interface. A load's address phase is its
//   first cycle, its data phase as long as the memory makes it (1 + wait
//   states); a single load right after a single load whose result it does
//   not use for its address overlaps it by a cycle. A store takes 1 cycle
//   (2 with a register offset, unless right after a single load) and its
//   data phase goes on behind the instructions after it, but nothing starts
//   an address phase before it ends. LDM, STM, PUSH, POP, LDRD and STRD move
//   a word a cycle and overlap nothing.
// - Branches. B, BL, B<cond>, CBZ, CBNZ and BX LR present their target while
//   they are decoded (a conditional one whether or not it is then taken);
//   BX and BLX to another register, and MOV or ADD to the PC, as they
//   execute; a load into the PC a cycle after the value arrives. A taken
//   branch empties the queue.
// - IT folds into a 16-bit instruction before it (no cycle of its own).
// - Peripheral accesses: the APB buses add 2 x HCLK/PCLK wait states to the
//   data phase; the AHB peripherals and the core's own registers none. An
//   address the code does not fix is taken as memory until the access shows
//   it is a peripheral's; the block is then timed again.
// - Exception entry: the stacking (12 cycles from the end of the last
//   instruction, 29 with the floating-point registers) and the vector read
//   followed by the handler's first fetch go on side by side; tail-chaining
//   takes 6; a late-arriving exception adds its vector read and first fetch.
//   Return: 10 cycles, the fetch of the return address starting as the
//   seventh word of the frame (the stacked PC) arrives.
//
// Times are cycles relative to the end of the last block; a block's run is
// a pure function of the state before it, which steady_pass relies on.
#include "vboard/chip_timing.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "board/memory_map.h"
#include "vboard/access_finder.h"
#include "vboard/flash_timing.h"
#include "vboard/kept_runs.h"

namespace vboard {

namespace {

namespace mm = board::memory_map;

constexpr std::int32_t kEntry = 12, kTailChain = 6, kReturn = 10, kFpWords = 17;
constexpr std::int32_t kReturnAddressArrives = 7;  // the stacked PC is the seventh word unstacked
constexpr std::size_t kQueueWords = 3;
// No consumer of the state looks further back than two cycles before the end
// of a block (a branch decoded in its last cycle but one), so every time is
// kept at this or later: states that time alike compare equal.
constexpr std::int32_t kFloor = -2;

// Where a fetch or an access goes, as far as its time is concerned.
enum class Place : std::uint8_t { memory, flash, elsewhere };
struct Located {
  Place place = Place::memory;
  std::uint32_t line = 0;  // for flash: the offset of its line
};

// Where the board's map puts flash and RAM: the fetches and accesses there
// are timed as the flash interface and the RAM have them.
class Places {
 public:
  explicit Places(std::span<const mm::Region> map) : map_(map) {
    for (const mm::Region& r : map) {
      if (r.kind == mm::Kind::flash && flash_.size == 0) flash_ = r;
      if (r.kind == mm::Kind::sram && sram_.size == 0) sram_ = r;
    }
  }

  Located locate(Address a) const {
    // Most fetches and accesses go to these two.
    if (flash_.contains(a)) return {Place::flash, FlashTiming::line_of(a - flash_.base)};
    if (sram_.contains(a)) return {Place::memory, 0};
    for (const mm::Region& r : map_) {
      if (!r.contains(a)) continue;
      switch (r.kind) {
        case mm::Kind::flash:
        case mm::Kind::flash_alias: return {Place::flash, FlashTiming::line_of(a - r.base)};
        case mm::Kind::sram:
        case mm::Kind::ccm: return {Place::memory, 0};
        default: return {Place::elsewhere, 0};
      }
    }
    return {Place::elsewhere, 0};
  }

 private:
  std::span<const mm::Region> map_;
  mm::Region flash_{}, sram_{};
};

// One instruction as the timing sees it, learnt once from the code.
struct Op {
  enum class Kind : std::uint8_t { plain, it, load, store, load_multiple, store_multiple };
  Address address = 0;
  std::uint8_t size = 2;
  Kind kind = Kind::plain;
  std::uint8_t cycles = 1;       // for a plain instruction
  std::uint8_t transfers = 1;    // words a multiple moves
  bool register_offset = false;  // a store addressed by base plus register
  bool folds_it = false;         // a 16-bit instruction an IT right after it folds into
  std::uint16_t address_registers = 0, writes = 0;
  std::optional<Address> fixed;  // the address the code gives it, if it does
  bool on_stack = false;         // addressed from SP
  std::optional<thumb::Branch> branch;
  bool conditional = false;  // inside an IT block
};

// The fetch unit: the queue of words asked for and not yet decoded, oldest first.
struct Fetcher {
  struct Word {
    Address address = 0;
    std::int32_t arrives = 0;
    bool operator==(const Word&) const = default;
  };
  Address next = 0;  // the next word to ask for
  std::int32_t bus_free = 0;  // the I-bus takes an address from this cycle on
  std::array<Word, kQueueWords> queue{};
  std::uint8_t queued = 0;
  std::array<std::int32_t, kQueueWords> free_since{};  // when each free slot freed, oldest first
  std::uint8_t free = kQueueWords;
  bool held = false;  // a branch is deciding where the fetch goes on
  bool operator==(const Fetcher&) const = default;
};

// The branch that ended the last block, resolved by what runs next.
struct Pending {
  using Kind = thumb::Branch::Kind;
  bool branch = false;
  Kind kind = Kind::immediate;
  bool conditional = false;
  std::int32_t at = 0;  // the cycle its target can be asked for
  Address target = 0;   // for an immediate branch
  bool operator==(const Pending&) const = default;
};

struct Core {
  Fetcher fetch;
  FlashTiming flash;
  Pending pending;
  std::int32_t lsu_free = 0;  // the first cycle an address phase may take
  bool after_single_load = false;
  std::uint16_t load_writes = 0;  // the registers the last instruction wrote, when it was a single load
  bool folds_it = false;
  bool operator==(const Core&) const = default;
  // The state as words: states with equal words (and equal caches) run every block alike.
  using Words = std::array<std::uint64_t, 12>;
  Words words() const {
    const auto low = [](std::int32_t t) { return std::uint64_t{static_cast<std::uint32_t>(t)}; };
    const auto word = [&](const Fetcher::Word& w) { return std::uint64_t{w.address} << 32 | low(w.arrives); };
    const auto flash_words = flash.words();
    return {std::uint64_t{fetch.next} << 32 | low(fetch.bus_free),
            word(fetch.queue[0]),
            word(fetch.queue[1]),
            word(fetch.queue[2]),
            low(fetch.free_since[0]) << 32 | low(fetch.free_since[1]),
            low(fetch.free_since[2]) << 32 | std::uint64_t{fetch.queued} | std::uint64_t{fetch.free} << 8 |
                std::uint64_t{fetch.held} << 16 | std::uint64_t{after_single_load} << 17 | std::uint64_t{folds_it} << 18 |
                std::uint64_t{pending.branch} << 19 | std::uint64_t{pending.conditional} << 20 |
                std::uint64_t{static_cast<std::uint8_t>(pending.kind)} << 21,
            low(lsu_free) << 32 | load_writes,
            std::uint64_t{pending.target} << 32 | low(pending.at),
            flash_words[0],
            flash_words[1],
            flash_words[2],
            0};
  }
};

struct BlockRun {
  std::int32_t lead = 0, cycles = 0;
};

// Equal states hash alike (whether the caches are shared or empty is not what they hold).
struct CoreHash {
  std::size_t operator()(const Core& c) const {
    Core::Words w = c.words();
    w[10] &= 0xFFFFFFFFu;
    std::uint64_t h = c.flash.caches_hash();
    for (const std::uint64_t v : w) h = (h ^ v) * 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

// How the plan table below is referred to from outside it: a slot and the
// serial of what the slot held then. Slots are reused, serials never: a
// handle to what its slot no longer holds finds nothing, so nothing can dangle.
struct PlanHandle {
  std::uint32_t slot = 0;
  std::uint64_t serial = 0;  // 0: none
  bool operator==(const PlanHandle&) const = default;
};

struct Plan {
  Address address = 0;
  std::uint32_t bytes = 0;
  std::uint64_t serial = 0;  // unique to the block this slot holds
  std::vector<Op> ops;
  bool may_reach_peripherals = false;  // an access whose address the code does not fix
  // The block's runs found lately (the latest first), tried before any
  // lookup: a run's handle and the packed start of its key. A new plan
  // starts with none.
  struct Recent {
    std::uint64_t start = 0;
    std::uint32_t index = 0, generation = 0;
  };
  std::array<Recent, 4> recent{};
};

Plan make_plan(const CodeBlock& b, const MemoryQuery& memory, const Places& places);

// The plans of the blocks run lately, a slot each by address. What refers to
// them from outside holds handles; a pointer that find() gives is for the
// moment only (until the next plan()).
class PlanTable {
 public:
  static constexpr std::size_t kSlots = 1u << 12;
  PlanTable() : plans_(kSlots) {}

  // The plan of block b; one made afresh when the slot held another block
  // leaves every handle to that block (and the runs kept of it) finding nothing.
  PlanHandle plan(const CodeBlock& b, const MemoryQuery& memory, const Places& places) {
    const auto slot = slot_of(b);
    Plan& p = plans_[slot];
    if (!holds(p, b)) replan(p, b, memory, places);
    return {slot, p.serial};
  }
  // The slot block b's plan is in, and whether the slot holds it.
  static std::uint32_t slot_of(const CodeBlock& b) { return static_cast<std::uint32_t>((b.address >> 1) & (kSlots - 1)); }
  static bool holds(const Plan& p, const CodeBlock& b) {
    return p.address == b.address && p.bytes == b.bytes && p.serial != 0;
  }
  Plan& at(std::uint32_t slot) { return plans_[slot]; }
  // The code in [address, address + length) changed: the plans of what held some of it are dropped.
  void forget(Address address, std::uint32_t length) {
    for (Plan& p : plans_)
      if (p.serial != 0 && p.address < std::uint64_t{address} + length && address < std::uint64_t{p.address} + p.bytes)
        p = Plan{};
  }
  Plan* find(PlanHandle h) {
    Plan& p = plans_[h.slot];
    return h.serial != 0 && p.serial == h.serial ? &p : nullptr;
  }

 private:
  [[gnu::noinline]] void replan(Plan& p, const CodeBlock& b, const MemoryQuery& memory, const Places& places) {
    p = make_plan(b, memory, places);
    p.serial = ++serials_;
  }

  std::vector<Plan> plans_;
  std::uint64_t serials_ = 0;
};

Plan make_plan(const CodeBlock& b, const MemoryQuery& memory, const Places& places) {
  Plan p;
  p.address = b.address;
  p.bytes = b.bytes;
  BlockConstants constants;
  unsigned conditional = 0;
  for (const thumb::Instruction& i : b.instructions) {
    Op op;
    op.address = i.address;
    op.size = i.size;
    const bool in_it = conditional > 0;
    if (conditional > 0) --conditional;
    if (const unsigned it = thumb::it_length(i)) {
      conditional = it;
      op.kind = Op::Kind::it;
    }
    op.conditional = in_it;
    op.writes = thumb::written_registers(i);
    op.branch = thumb::branch(i);
    op.cycles = static_cast<std::uint8_t>(std::min(thumb::core_cost(i).cycles, 255u));
    if (const auto a = thumb::memory_access(i)) {
      const bool multiple = a->count > 1;
      op.kind = a->store ? (multiple ? Op::Kind::store_multiple : Op::Kind::store)
                         : (multiple ? Op::Kind::load_multiple : Op::Kind::load);
      op.transfers = a->count;
      op.register_offset = a->index != thumb::MemoryAccess::kNone;
      if (a->base != 15) op.address_registers |= static_cast<std::uint16_t>(1u << a->base);
      if (a->index != thumb::MemoryAccess::kNone) op.address_registers |= static_cast<std::uint16_t>(1u << a->index);
      op.fixed = constants.address(i, *a);
      op.on_stack = a->base == 13;
    }
    op.folds_it = !i.wide() && op.kind == Op::Kind::plain && !op.branch;
    if (op.kind != Op::Kind::plain && op.kind != Op::Kind::it && !op.on_stack &&
        (!op.fixed || places.locate(*op.fixed).place == Place::elsewhere))
      p.may_reach_peripherals = true;
    constants.step(i, in_it, memory);
    p.ops.push_back(op);
  }
  return p;
}

// The core running: one block, an exception entry or return, time passing.
class Pipeline {
 public:
  Pipeline(Core& core, const FlashSetup& setup, const Places& places, const ChipOptions& options)
      : c_(core),
        f_(core.fetch),
        setup_(setup),
        places_(places),
        evicts_(options.not_taken_fetch_evicts),
        early_(options.next_line_early) {}

  // starts: for each instruction, the cycle it begins (a memory instruction: its address phase).
  BlockRun block(const Plan& p, bool follows_on, std::span<const std::uint8_t> waits,
                 std::vector<std::int32_t>& starts) {
    resolve(p.address, follows_on);
    starts.resize(p.ops.size());
    std::int32_t done = 0;  // the cycle after the last instruction's last
    for (std::size_t k = 0; k < p.ops.size(); ++k) {
      const Op& op = p.ops[k];
      // The first word is asked for first (a 32-bit instruction astride two
      // words after a branch: the order of a call's arguments is not the fetch's).
      // (A word of a new flash line is needed once the decoder reaches it,
      // the cycle before the instruction could start.)
      const std::int32_t needed = k > 0 || follows_on ? done - 1 : kFloor;
      const std::int32_t first = arrival(op.address & ~3u, needed);
      const std::int32_t ready = std::max(first, arrival((op.address + op.size - 1) & ~3u, needed));
      const std::int32_t start = std::max(done, ready + 2);
      release_through(op.address + op.size, start - 1);
      const std::uint8_t wait = k < waits.size() ? waits[k] : 0;
      std::int32_t at = start, end = start;
      switch (op.kind) {
        case Op::Kind::plain: end = start + op.cycles; break;
        case Op::Kind::it: end = start + (c_.folds_it ? 0 : 1); break;
        case Op::Kind::load: {
          const bool pipelined = c_.after_single_load && !(c_.load_writes & op.address_registers);
          at = std::max(pipelined ? start - 1 : start, c_.lsu_free);
          const std::int32_t arrives = data(op, 0, at, wait);
          c_.lsu_free = arrives;
          end = arrives + 1;
          break;
        }
        case Op::Kind::store: {
          at = std::max(start, c_.lsu_free);
          pump(at);
          c_.lsu_free = at + 1 + wait;
          end = at + (op.register_offset && !c_.after_single_load ? 2 : 1);
          break;
        }
        case Op::Kind::load_multiple:
        case Op::Kind::store_multiple: {
          at = std::max(start, c_.lsu_free);
          std::int32_t last = at;  // the cycle the last transfer's data phase ends
          for (unsigned j = 0; j < op.transfers; ++j) {
            const std::int32_t address_phase = std::max(at + static_cast<std::int32_t>(j), last);
            last = op.kind == Op::Kind::load_multiple ? data(op, j, address_phase, wait)
                                                      : (pump(address_phase), address_phase + 1 + wait);
          }
          end = last + 1;
          c_.lsu_free = end;
          break;
        }
      }
      if (op.branch) {
        Pending& b = c_.pending;
        b = Pending{true, op.branch->kind, op.branch->conditional || op.conditional, 0, op.branch->target};
        switch (b.kind) {
          case Pending::Kind::immediate:
          case Pending::Kind::link_register: b.at = start - 1; break;
          case Pending::Kind::register_: b.at = start; break;
          case Pending::Kind::load: b.at = end; break;
        }
        pump(b.at);  // the fetch goes on in sequence until the target is presented
        f_.held = true;
      }
      c_.after_single_load = op.kind == Op::Kind::load;
      c_.load_writes = op.writes;
      c_.folds_it = op.folds_it;
      starts[k] = std::max(at, start);  // a pipelined load's address phase is in the cycle before
      done = end;
    }
    pump(done);
    shift(done);
    return {starts.empty() ? 0 : starts[0], starts.empty() ? done : done - starts[0]};
  }

  // Exception entry: the stacking, and side by side with it the vector read
  // and the handler's first fetch. Returns the cycles to the handler's first instruction.
  std::int32_t entry(Address vector, Address handler, std::int32_t stacking) {
    abandon();
    const std::int32_t vector_arrives = word(vector & ~3u, std::max(f_.bus_free, std::int32_t{0}));
    f_.bus_free = vector_arrives;
    return begin_at(handler, vector_arrives, stacking);
  }
  // Return to `to`: unstacking, the return address's fetch starting as it arrives.
  std::int32_t unstack(Address to) {
    abandon();
    const std::int32_t waited = std::max(c_.lsu_free, std::int32_t{0});
    return begin_at(to, kReturnAddressArrives + waited, kReturn + waited);
  }
  // Cycles the core spends without instructions (stacking registers, sleeping).
  void pass(std::int32_t cycles) {
    pump(cycles);
    shift(cycles);
  }

 private:
  // The handler or return target is fetched from `ask` on; the first
  // instruction starts when that has come and `at_least` has passed.
  std::int32_t begin_at(Address to, std::int32_t ask, std::int32_t at_least) {
    redirect(to, ask);
    const std::int32_t first = std::max(at_least, arrival(to & ~3u) + 2);
    c_.lsu_free = std::min(c_.lsu_free, first);
    pass(first);
    return first;
  }

  // A transfer on the I-bus asked in cycle `at`: when its data comes.
  std::int32_t word(Address address, std::int32_t at, bool keep_line = false) {
    const Located l = places_.locate(address);
    return l.place == Place::flash ? c_.flash.fetch(l.line, at, setup_, keep_line) : at + 1;
  }
  std::int32_t next_ask() const { return std::max(f_.bus_free, f_.free_since[0]); }
  void ask_next(std::int32_t not_before = kFloor) {
    const std::int32_t at = std::max(next_ask(), not_before);
    for (std::size_t k = 1; k < kQueueWords; ++k) f_.free_since[k - 1] = f_.free_since[k];
    f_.free_since[--f_.free] = 0;
    f_.bus_free = word(f_.next, at);
    f_.queue[f_.queued++] = {f_.next, f_.bus_free};
    f_.next += 4;
  }
  // Asks for the words whose request comes before cycle `limit` (a data
  // access in that cycle goes first: the flash interface serves D-code before I-code).
  // (--next-line-fetch on-demand: a word of another flash line only when an instruction needs it.)
  void pump(std::int32_t limit) {
    while (!f_.held && f_.free > 0 && next_ask() < limit && (early_ || !starts_flash_line(f_.next))) ask_next();
  }
  bool starts_flash_line(Address a) const {
    return (a & (FlashTiming::kLineBytes - 1)) == 0 && places_.locate(a).place == Place::flash;
  }
  // When the word at `address` comes, asking for it (and those before it) if
  // need be; with --next-line-fetch on-demand a new flash line's first word,
  // which the queue did not ask for ahead, no sooner than `needed`.
  std::int32_t arrival(Address address, std::int32_t needed = kFloor) {
    for (std::size_t k = 0; k < f_.queued; ++k)
      if (f_.queue[k].address == address) return f_.queue[k].arrives;
    if (f_.next != address || f_.queued == kQueueWords) redirect(address, 0);  // not where the fetch was going
    f_.held = false;
    ask_next(early_ || !starts_flash_line(address) ? kFloor : needed);
    return f_.queue[f_.queued - 1].arrives;
  }
  // Words wholly before `end` are decoded by cycle `at`: their slots free then.
  void release_through(Address end, std::int32_t at) {
    while (f_.queued > 0 && f_.queue[0].address + 4 <= end) {
      for (std::size_t k = 1; k < f_.queued; ++k) f_.queue[k - 1] = f_.queue[k];
      f_.queue[--f_.queued] = {};
      f_.free_since[f_.free++] = at;
    }
  }
  // The queue empties; the fetch goes on from `to`, asked from cycle `at`.
  void redirect(Address to, std::int32_t at) {
    f_.queue = {};
    f_.queued = 0;
    f_.free_since.fill(at);
    f_.free = kQueueWords;
    f_.held = false;
    f_.next = to & ~3u;
  }
  // What the last block's branch did, seen from where the core goes now.
  void resolve(Address now_at, bool follows_on) {
    Pending b = std::exchange(c_.pending, Pending{});
    if (!b.branch) {
      if (!follows_on) redirect(now_at, 0);  // the first block, or after a reset
      return;
    }
    const bool taken = !follows_on || !b.conditional;
    if (b.kind == Pending::Kind::immediate) {
      // Presented while the branch was decoded: taken or not, it was read.
      const std::int32_t at = std::max(f_.bus_free, b.at);
      if (taken) {
        redirect(b.target, at);
        if (b.target != now_at) redirect(now_at, at);  // (an exception may have been taken in between)
        return;
      }
      f_.bus_free = word(b.target & ~3u, at, !evicts_);
      f_.held = false;
      return;
    }
    if (taken) {
      redirect(now_at, b.at);
    } else {
      f_.held = false;
    }
  }
  // An exception ends the stream: a branch that was deciding goes nowhere.
  void abandon() {
    c_.pending = Pending{};
    f_.held = false;
    c_.after_single_load = false;
    c_.folds_it = false;
  }
  // The data of transfer j of a load, its address phase in cycle `at`.
  std::int32_t data(const Op& op, unsigned j, std::int32_t at, std::uint8_t wait) {
    pump(at);
    if (op.fixed) {
      const Located l = places_.locate(*op.fixed + 4 * j);
      if (l.place == Place::flash) return c_.flash.read(l.line, at, setup_);
    }
    return at + 1 + wait;
  }
  void shift(std::int32_t by) {
    const auto move = [by](std::int32_t& t) { t = std::max(kFloor, t - by); };
    move(f_.bus_free);
    for (std::size_t k = 0; k < f_.queued; ++k) move(f_.queue[k].arrives);
    for (std::size_t k = 0; k < f_.free; ++k) move(f_.free_since[k]);
    move(c_.lsu_free);
    if (c_.pending.branch) move(c_.pending.at);
    c_.flash.shift(by, kFloor);
  }

  Core& c_;
  Fetcher& f_;
  const FlashSetup& setup_;
  const Places& places_;
  bool evicts_, early_;
};

class ChipTiming final : public TimingModel {
 public:
  ChipTiming(const Board& board, const MemoryQuery& memory, const ChipOptions& options)
      : board_(board),
        memory_(memory),
        places_(board.memory_map()),
        options_(options),
        kept_runs_(options.kept_states, options.kept_runs) {
    setups_.push_back(setup_);
    from_ = kept_runs_.intern(core_);
  }

  std::string describe(std::uint64_t instructions) const override {
    const FlashSetup s = FlashSetup::from_acr(board_.flash_acr());
    const auto on = [](bool b) { return b ? "on" : "off"; };
    return fmt::format("chip timings: flash at {} wait state{}, prefetch {}, instruction cache {}, data cache {}; {} "
                       "instructions",
                       s.latency, s.latency == 1 ? "" : "s", on(s.prefetch), on(s.icache), on(s.dcache), instructions);
  }

  bool cacheable() const override { return false; }

  BlockCost block(const CodeBlock& b, bool follows_on) override {
    if (!entries_.empty()) entries_.back().ran = true;
    follows_on_ = follows_on;
    waited_ = false;
    // Most blocks start from a state they started from lately, with the
    // same setting (the board not written since it was read): their run is
    // among those found after the last block's run, and nothing is kept.
    if (options_.reuse_runs && setup_read_ && state_ != kNoState) {
      const std::uint32_t slot = PlanTable::slot_of(b);
      const Plan& p = plans_.at(slot);
      if (PlanTable::holds(p, b)) {
        if (const Kept::Found run = kept_runs_.followed(kept_, Kept::Key(slot, p.serial, state_, setup_id_, follows_on))) {
          current_ = {slot, p.serial};
          from_ = state_;
          take(run);
          return {static_cast<std::uint32_t>(last_.lead), static_cast<std::uint32_t>(last_.cycles)};
        }
      }
    }
    return options_.reuse_runs ? kept_block(b, follows_on) : afresh_block(b, follows_on);
  }

  std::uint32_t instruction_start(const CodeBlock&, std::size_t i) override {
    std::span<const std::int32_t> s = starts_;
    if (options_.reuse_runs) {
      const Kept::Run* r = kept_runs_.get(kept_);
      if (r == nullptr) return 0;  // (the table was cleared since)
      s = kept_runs_.starts(*r);
    }
    return i < s.size() ? static_cast<std::uint32_t>(s[i] - s[0]) : 0;
  }

  std::int64_t peripheral_access(std::size_t i, Address address, bool) override {
    // An access that waits no longer than the instruction's last changes nothing.
    const std::uint8_t wait = bus_waits(address);
    if (wait == 0 || (waited_ && i < waits_.size() && wait <= waits_[i])) return 0;
    const Plan* p = plans_.find(current_);
    if (p == nullptr || i >= p->ops.size()) return 0;
    if (!waited_) waits_.assign(p->ops.size(), 0);
    waits_[i] = wait;
    waited_ = true;
    const std::int64_t before = last_.lead + last_.cycles;
    if (options_.reuse_runs) {
      // The block from the same start with these waits: linked from the run it corrects.
      const std::uint32_t tag = static_cast<std::uint32_t>(i) << 8 | wait;
      Kept::Found to = kept_runs_.linked(kept_, tag);
      if (!to) {
        const Handle was = kept_;
        make_room(1);
        to = work_out(current_, Kept::Key(current_.slot, current_.serial, from_, setup_id_, follows_on_), waits_);
        kept_runs_.link(was, tag, to.handle);
      }
      take(to);
    } else {
      core_ = before_;
      last_ = pipeline().block(*p, follows_on_, waits_, starts_);
    }
    return last_.lead + last_.cycles - before;
  }

  std::uint32_t exception_entry(const Entry& e) override {
    read_setup();
    current_ = {};
    const bool late = !e.tail_chained && !entries_.empty() && !entries_.back().ran;
    entries_.push_back({e.vector, e.handler, false});
    if (entries_.size() > kMaxNesting) entries_.erase(entries_.begin());
    const Step kind = e.tail_chained ? Step::chained_entry
                      : late         ? Step::late_entry
                      : e.fp_saved   ? Step::entry_with_fp
                                     : Step::entry;
    return step(kind, std::uint64_t{e.vector} << 32 | e.handler, [&](Core& c) {
      const std::int32_t stacking = kind == Step::chained_entry ? kTailChain
                                    : kind == Step::late_entry  ? 0
                                                                : kEntry + (e.fp_saved ? kFpWords : 0) +
                                                                 std::max(c.lsu_free, std::int32_t{0});
      return pipeline(c).entry(e.vector, e.handler, stacking);
    });
  }

  std::uint32_t exception_return(std::uint32_t to, bool tail_chains) override {
    read_setup();
    current_ = {};
    if (!entries_.empty()) entries_.pop_back();
    if (tail_chains) return 0;  // the entry that follows costs the chain
    if (!entries_.empty() && !entries_.back().ran && entries_.back().handler == to) {
      // Back to a handler a late arrival pre-empted before it ran: the chip chains into it.
      const Active e = entries_.back();
      return step(Step::chained_entry, std::uint64_t{e.vector} << 32 | e.handler,
                  [&](Core& c) { return pipeline(c).entry(e.vector, e.handler, kTailChain); });
    }
    return step(Step::exception_return, to, [&](Core& c) { return pipeline(c).unstack(to); });
  }

  std::uint32_t deferred_fp_save() override {
    read_setup();
    return step(Step::fp_save, 0, [&](Core& c) {
      const std::int32_t cycles = kFpWords + std::max(c.lsu_free, std::int32_t{0});
      pipeline(c).pass(cycles);
      return cycles;
    });
  }

  void idle(std::uint64_t cycles) override {
    read_setup();
    pipeline().pass(static_cast<std::int32_t>(std::min<std::uint64_t>(cycles, 1u << 20)));
  }

  void code_changed(Address address, std::uint32_t length) override { plans_.forget(address, length); }
  void board_written() override { setup_read_ = false; }
  void log_flash_reads(std::vector<FlashRead>* log) override { core().flash.log_reads(log); }

  void reset() override {
    setup_read_ = false;
    core_ = Core{};
    state_ = kNoState;
    entries_.clear();
    current_ = {};
  }

  std::optional<PassCost> steady_pass(std::span<const CodeBlock* const> path) override {
    read_setup();
    const auto follows_on = [&](std::size_t k) {
      const CodeBlock& before = *path[(k + path.size() - 1) % path.size()];
      return before.address + before.bytes == path[k]->address;
    };
    PassCost pass;
    if (!options_.reuse_runs) {
      const Core saved = core_;
      std::vector<std::int32_t> starts;
      for (std::size_t k = 0; k < path.size(); ++k) {
        pass.last_start = pass.cycles;
        const BlockRun r = pipeline().block(*plans_.find(plans_.plan(*path[k], memory_, places_)), follows_on(k), {}, starts);
        pass.cycles += static_cast<std::uint64_t>(r.lead + r.cycles);
      }
      const bool steady = core_ == saved;
      core_ = saved;
      if (!steady) return std::nullopt;
      return pass;
    }
    // From the same state, the same loop is the same pass.
    make_room(path.size());
    const StateId start = state();
    if (last_pass_.generation == kept_runs_.generation() && last_pass_.from == start && last_pass_.setup == setup_id_ &&
        std::ranges::equal(last_pass_.path, path, {}, {}, [](const CodeBlock* b) { return b->address; }))
      return last_pass_.cost;
    StateId at = start;
    for (std::size_t k = 0; k < path.size(); ++k) {
      pass.last_start = pass.cycles;
      const PlanHandle h = plans_.plan(*path[k], memory_, places_);
      const Kept::Key key(h.slot, h.serial, at, setup_id_, follows_on(k));
      Kept::Found found = kept_runs_.find(key);
      if (!found) found = work_out(h, key, {});
      const Kept::Run& r = *found.run;
      pass.cycles += static_cast<std::uint64_t>(r.result.lead + r.result.cycles);
      at = r.after;
    }
    last_pass_.generation = kept_runs_.generation();
    last_pass_.from = start;
    last_pass_.setup = setup_id_;
    last_pass_.path.clear();
    for (const CodeBlock* b : path) last_pass_.path.push_back(b->address);
    last_pass_.cost.reset();
    if (at == start) last_pass_.cost = pass;
    return last_pass_.cost;
  }

 private:
  static constexpr std::size_t kMaxNesting = 64;
  using Kept = KeptRuns<Core, BlockRun, CoreHash>;
  static_assert(PlanTable::kSlots + 8 <= Kept::kSlots);  // (and the steps between blocks)
  using StateId = Kept::StateId;
  using Handle = Kept::Handle;
  static constexpr StateId kNoState = std::numeric_limits<StateId>::max();
  struct Active {
    Address vector = 0, handler = 0;
    bool ran = false;
  };

  void read_setup() {
    if (const std::uint32_t acr = board_.flash_acr(); acr != acr_) new_setup(acr);
    setup_read_ = true;
  }
  [[gnu::noinline]] void new_setup(std::uint32_t acr) {
    acr_ = acr;
    setup_ = FlashSetup::from_acr(acr);
    core().flash.apply(setup_);
    const auto known = std::ranges::find(setups_, setup_);
    setup_id_ = static_cast<std::uint8_t>(known - setups_.begin());
    if (known == setups_.end()) setups_.push_back(setup_);  // (at most 256: ACR's 3 + 5 bits)
  }

  // The core's state: as a number among the kept runs' states, or as a value to change.
  StateId state() {
    if (state_ == kNoState) state_ = kept_runs_.intern(core_);
    return state_;
  }
  Core& core() {
    if (state_ != kNoState) {
      core_ = kept_runs_.state(state_);
      state_ = kNoState;
    }
    return core_;
  }
  Pipeline pipeline(Core& c) const { return Pipeline(c, setup_, places_, options_); }
  Pipeline pipeline() { return pipeline(core()); }

  // What the core does between blocks (an exception entry or return, the
  // deferred save) from the state it is in, as `work` does it to a state;
  // kept as a run of its own, under its kind and what it is for.
  enum class Step : std::uint8_t { entry, entry_with_fp, chained_entry, late_entry, exception_return, fp_save };
  template <class Work>
  std::uint32_t step(Step kind, std::uint64_t what, Work work) {
    if (!options_.reuse_runs) return static_cast<std::uint32_t>(work(core()));
    make_room(1);
    const Kept::Key key(PlanTable::kSlots + static_cast<std::uint32_t>(kind), what, state(), setup_id_, false);
    Kept::Found found = kept_runs_.follow(kept_, key);
    if (!found) {
      Core c = kept_runs_.state(state_);
      const std::int32_t cycles = work(c);
      found = kept_runs_.keep(key, BlockRun{0, cycles}, kept_runs_.intern(c), {}, true);
    }
    kept_ = found.handle;
    state_ = found.run->after;
    return static_cast<std::uint32_t>(found.run->result.cycles);
  }

  // Room for `runs` more runs and their end states; a full table is cleared,
  // the states in hand kept as values and numbered again.
  void make_room(std::size_t runs) {
    if (!kept_runs_.room(runs + 1, runs)) start_afresh();  // (and the state in hand)
  }
  [[gnu::noinline]] void start_afresh() {
    const Core from = kept_runs_.state(from_);
    core();
    kept_runs_.clear();
    from_ = kept_runs_.intern(from);
    kept_ = {};
  }
  // Block h's run as `key` says (from which state, ...) with the wait states
  // of its accesses, worked out and kept. The table has room for it.
  [[gnu::noinline]] Kept::Found work_out(PlanHandle h, const Kept::Key& key, std::span<const std::uint8_t> waits) {
    Core c = kept_runs_.state(static_cast<StateId>(key.start));
    const BlockRun r = pipeline(c).block(*plans_.find(h), (key.start >> 32 & 1) != 0, waits, starts_);
    return kept_runs_.keep(key, r, kept_runs_.intern(c), starts_, waits.empty());
  }
  // block() with every run worked out.
  [[gnu::noinline]] BlockCost afresh_block(const CodeBlock& b, bool follows_on) {
    read_setup();
    current_ = plans_.plan(b, memory_, places_);
    const Plan& p = *plans_.find(current_);
    if (p.may_reach_peripherals) before_ = core_;
    last_ = pipeline().block(p, follows_on, {}, starts_);
    return {static_cast<std::uint32_t>(last_.lead), static_cast<std::uint32_t>(last_.cycles)};
  }
  // block() with its runs kept, when the run was not among those found after
  // the last one: one the block's plan found lately (then found after the
  // last one from now on), or one found or worked out.
  [[gnu::noinline]] BlockCost kept_block(const CodeBlock& b, bool follows_on) {
    if (!setup_read_) read_setup();
    const std::uint32_t slot = PlanTable::slot_of(b);
    const Plan& p = plans_.at(slot);
    if (PlanTable::holds(p, b) && state_ != kNoState) {
      if (const Kept::Found run = recent_run(p, Kept::Key(slot, p.serial, state_, setup_id_, follows_on))) {
        kept_runs_.found_after(kept_, run.handle);
        current_ = {slot, p.serial};
        from_ = state_;
        take(run);
        return {static_cast<std::uint32_t>(last_.lead), static_cast<std::uint32_t>(last_.cycles)};
      }
    }
    return found_block(b, follows_on);
  }
  // block() with its runs kept, when the block's plan did not have its run at hand.
  [[gnu::noinline]] BlockCost found_block(const CodeBlock& b, bool follows_on) {
    read_setup();
    current_ = plans_.plan(b, memory_, places_);
    make_room(1);
    from_ = state();
    const Kept::Key key(current_.slot, current_.serial, from_, setup_id_, follows_on);
    Kept::Found run = kept_runs_.follow(kept_, key);
    if (!run) run = work_out(current_, key, {});
    Plan& p = plans_.at(current_.slot);
    std::copy_backward(p.recent.begin(), p.recent.end() - 1, p.recent.end());
    p.recent[0] = {key.start, run.handle.index, run.handle.generation};
    take(run);
    return {static_cast<std::uint32_t>(last_.lead), static_cast<std::uint32_t>(last_.cycles)};
  }
  // The run of plan p's block under `key` among those it found lately, if there.
  Kept::Found recent_run(const Plan& p, const Kept::Key& key) const {
    for (const Plan::Recent& r : p.recent) {
      if (r.start != key.start) continue;
      const Handle h{r.index, r.generation};
      const Kept::Run* run = kept_runs_.get(h);
      if (run != nullptr && run->key == key) return {h, run};
    }
    return {};
  }
  // The block running now runs as `run` did.
  void take(const Kept::Found& run) {
    kept_ = run.handle;
    state_ = run.run->after;
    last_ = run.run->result;
  }
  // The wait states of the bus an address is on.
  std::uint8_t apb_waits(Address address) const {
    const auto pclk = board_.apb_clock(address);
    const std::uint64_t hclk = board_.core_clock().value;
    if (!pclk || pclk->value == 0 || hclk == 0) return 0;
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(2 * std::max<std::uint64_t>(1, hclk / pclk->value), 255));
  }
  // The same, kept by address while the board's clocks stay as they were.
  std::uint8_t bus_waits(Address address) {
    const std::uint64_t clocks = board_.clock_setup();
    if (!options_.reuse_runs || clocks == 0) return apb_waits(address);
    if (clocks != waits_clocks_) {
      waits_clocks_ = clocks;
      known_waits_.fill({});
    }
    KnownWait& k = known_waits_[((address >> 2) ^ (address >> 10)) % known_waits_.size()];
    if (!k.valid || k.address != address) k = {address, apb_waits(address), true};
    return k.wait;
  }

  const Board& board_;
  const MemoryQuery& memory_;
  Places places_;
  ChipOptions options_;
  FlashSetup setup_;
  std::uint8_t setup_id_ = 0;  // setup_'s place in setups_
  std::vector<FlashSetup> setups_;
  std::uint32_t acr_ = 0;
  bool setup_read_ = false;  // acr_ is FLASH->ACR as it stands: the board was not written since
  PlanTable plans_;
  PlanHandle current_;  // the block running now

  // The core's state is core_ or, when state_ is a number, that kept state.
  Core core_;
  StateId state_ = kNoState;
  Kept kept_runs_;
  StateId from_ = 0;  // the state the block running now started from
  Handle kept_;       // its run
  Core before_;       // (every run worked out: the state it started from, when it may reach a peripheral)

  // The bus waits of the addresses accessed lately, under these clocks.
  struct KnownWait {
    Address address = 0;
    std::uint8_t wait = 0;
    bool valid = false;
  };
  std::uint64_t waits_clocks_ = 0;
  std::array<KnownWait, 32> known_waits_{};

  bool follows_on_ = false;
  std::vector<std::uint8_t> waits_;  // of the block running now's accesses, when waited_
  bool waited_ = false;
  std::vector<std::int32_t> starts_;
  // The last loop pass worked out, and the state it started from.
  struct LastPass {
    std::uint32_t generation = 0;
    StateId from = 0;
    std::uint8_t setup = 0;
    std::vector<Address> path;
    std::optional<PassCost> cost;
  } last_pass_;
  BlockRun last_;
  std::vector<Active> entries_;
};

}  // namespace

std::unique_ptr<TimingModel> make_chip_timing(const Board& board, const MemoryQuery& memory,
                                              const ChipOptions& options) {
  return std::make_unique<ChipTiming>(board, memory, options);
}

}  // namespace vboard
