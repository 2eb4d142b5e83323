// How executed code becomes core cycles: a named choice (--timing) that the
// machine asks for every block it runs, for every peripheral access, for
// exception entry and return, for the deferred floating-point save, for time
// that passes with the core idle, and for the passes of a busy wait it
// fast-forwards. A model may keep state (what the flash interface holds, how
// FLASH->ACR is set): then it says so, the machine asks it every time, and a
// loop's passes are fast-forwarded only while the model finds them all alike.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vboard/board.h"
#include "vboard/flash_timing.h"
#include "vboard/memory_query.h"
#include "vboard/thumb.h"

namespace vboard {

enum class Timing {
  instruction,  // one cycle an instruction
  cortex_m4,    // the Cortex-M4's instruction timings, branch refills, exception entry and return
  chip,         // the core's timings with the flash interface and the buses as the chip has them set
};

// What the documentation leaves open, for the chip model.
struct ChipOptions {
  // A conditional branch presents its target to the I-bus while it is
  // decoded. When it is then not taken, that read leaves its line in the
  // flash interface's line buffer (true) or the buffer keeps its line (false).
  bool not_taken_fetch_evicts = true;
  // The fetch queue asks for the first word of the next flash line as soon
  // as a slot is free (true), or only when an instruction needs it (false).
  bool next_line_early = true;
  // A block's run is kept with the state it started from and used again
  // when the block starts from that state again: the same cycles, found
  // faster (a test runs the board both ways and compares). So are the bus
  // wait states of a peripheral address, while the board's clocks stay.
  bool reuse_runs = true;
  // How many start states and runs are kept before the table starts afresh
  // (small only in tests, which make it start afresh often).
  std::size_t kept_states = 1u << 15, kept_runs = 1u << 16;
};

std::string_view timing_name(Timing timing);  // as --timing spells it
std::optional<Timing> timing_named(std::string_view name);

// A translation block as the machine sees it: straight-line code from address.
struct CodeBlock {
  std::uint32_t address = 0;
  std::uint32_t bytes = 0;
  std::vector<thumb::Instruction> instructions;
};

// The cost of a block about to run.
struct BlockCost {
  std::uint32_t lead = 0;    // cycles before its first instruction starts (a refill after a taken branch)
  std::uint32_t cycles = 0;  // from its first instruction's start to the end of its last
};

// The cost of one pass of a loop whose blocks run in order, each entered
// from the one before and the first from the last.
struct PassCost {
  std::uint64_t cycles = 0;
  std::uint64_t last_start = 0;  // cycles from the pass's start to its last block's accounting
  bool operator==(const PassCost&) const = default;
};

class TimingModel {
 public:
  virtual ~TimingModel() = default;
  // How the summary names the cycle count, e.g. "one an instruction".
  virtual std::string describe(std::uint64_t instructions) const = 0;

  // A block's cost depends on its code and on whether it follows on from the
  // block before, nothing else: the machine may work it out once and keep it.
  virtual bool cacheable() const = 0;
  // The block about to run; follows_on is false after a taken branch and true
  // when the core falls through from the block before or was just sent to
  // the block by an exception entry or return (whose cost includes the fetch).
  virtual BlockCost block(const CodeBlock& b, bool follows_on) = 0;
  // Cycles from the start of the block's first instruction to the start of
  // instruction i, as the block ran last (for stamps of peripheral accesses).
  virtual std::uint32_t instruction_start(const CodeBlock& b, std::size_t i) = 0;
  // Instruction i of the block running now reached a peripheral: the cycles
  // the block takes longer than block() said (the bus's wait states; the
  // model assumed none for an address the code does not fix).
  virtual std::int64_t peripheral_access(std::size_t, Address, bool /*store*/) { return 0; }

  // An exception entry: where its vector was read, where the handler
  // starts, whether it wrote S0-S15 and FPSCR too (lazy stacking off), and
  // whether it follows a return at once (the chip tail-chains: no unstacking
  // and stacking in between).
  struct Entry {
    std::uint32_t vector = 0, handler = 0;
    bool fp_saved = false;
    bool tail_chained = false;
  };
  virtual std::uint32_t exception_entry(const Entry& entry) = 0;
  // A return to `to`; tail_chains: an exception is entered right after it.
  virtual std::uint32_t exception_return(std::uint32_t to, bool tail_chains) = 0;
  // S0-S15 and FPSCR written, at the first floating-point instruction, to the
  // space an exception entry reserved for them.
  virtual std::uint32_t deferred_fp_save() = 0;
  // The core did not run for this many cycles (WFI, or a branch to itself).
  virtual void idle(std::uint64_t) {}
  // A system reset: the core and the flash interface start afresh.
  virtual void reset() {}
  // The code in [address, address + length) was written (by a debugger):
  // what the model learnt of the blocks that held some of it is dropped.
  virtual void code_changed(Address /*address*/, std::uint32_t /*length*/) {}
  // The board's registers were written (a store of the core, a debugger's
  // write): a model that keeps what it read of them (FLASH->ACR) reads
  // them again before the next block.
  virtual void board_written() {}
  // Every read of the flash array from now on is added to `log` (nullptr:
  // none), for a model that times them (an account of a loop, not a run:
  // runs it keeps and reuses read nothing).
  virtual void log_flash_reads(std::vector<FlashRead>* /*log*/) {}

  // One pass of a loop from the model's present state, if every pass from
  // now on costs the same (the model's state after a pass is the state
  // before it); nullopt otherwise. path: the loop's blocks in order.
  virtual std::optional<PassCost> steady_pass(std::span<const CodeBlock* const> path) = 0;
};

// The model of that name, reading the board (FLASH->ACR, the bus clocks) and
// the memories (the image's constants) as the code runs.
std::unique_ptr<TimingModel> make_timing_model(Timing timing, const Board& board, const MemoryQuery& memory,
                                               const ChipOptions& chip = {});

}  // namespace vboard
