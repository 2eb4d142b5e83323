#include "vboard/timing.h"

#include "vboard/chip_timing.h"

#include <fmt/format.h>

#include <algorithm>

namespace vboard {

std::string_view timing_name(Timing timing) {
  switch (timing) {
    case Timing::instruction: return "instruction";
    case Timing::cortex_m4: return "cortex-m4";
    case Timing::chip: return "chip";
  }
  return "?";
}

std::optional<Timing> timing_named(std::string_view name) {
  for (const Timing t : {Timing::instruction, Timing::cortex_m4, Timing::chip})
    if (timing_name(t) == name) return t;
  return std::nullopt;
}

namespace {

// Costs that depend on the code and on how a block is entered only.
class StatelessTiming : public TimingModel {
 public:
  bool cacheable() const override { return true; }

  std::optional<PassCost> steady_pass(std::span<const CodeBlock* const> path) override {
    PassCost pass;
    for (std::size_t k = 0; k < path.size(); ++k) {
      const CodeBlock& b = *path[k];
      const CodeBlock& before = *path[(k + path.size() - 1) % path.size()];
      pass.last_start = pass.cycles;
      const BlockCost c = block(b, before.address + before.bytes == b.address);
      pass.cycles += c.lead + c.cycles;
    }
    return pass;
  }
};

class InstructionTiming final : public StatelessTiming {
 public:
  std::string describe(std::uint64_t) const override { return "one an instruction"; }
  BlockCost block(const CodeBlock& b, bool) override {
    return {0, std::max<std::uint32_t>(1, static_cast<std::uint32_t>(b.instructions.size()))};
  }
  std::uint32_t instruction_start(const CodeBlock&, std::size_t i) override { return static_cast<std::uint32_t>(i); }
  std::uint32_t exception_entry(const Entry&) override { return 0; }
  std::uint32_t exception_return(std::uint32_t, bool) override { return 0; }
  std::uint32_t deferred_fp_save() override { return 0; }
};

class CortexM4Timing final : public StatelessTiming {
 public:
  // Entry takes 12 cycles, 29 when it also writes the 17 floating-point
  // words; the save lazy stacking defers costs those 17 words later; a
  // return straight into another exception's entry (tail-chaining) 6 for both.
  static constexpr std::uint32_t kEntry = 12, kReturn = 10, kTailChain = 6, kFpWords = 17;

  std::string describe(std::uint64_t instructions) const override {
    return fmt::format("Cortex-M4 timings, {} instructions", instructions);
  }
  // A taken branch costs 1 + P (thumb::refill). Whether it was taken shows
  // only in the next block, which pays the 1 that every taken branch pays (and
  // the 1 more of a target astride two words); the rest of P, which only an
  // unconditional branch by register or load has, is its own block's.
  BlockCost block(const CodeBlock& b, bool follows_on) override {
    const auto cycles = std::max(1u, thumb::cortex_m4_starts(b.instructions, {}) + later_refill(b));
    if (follows_on || b.instructions.empty()) return {0u, cycles};
    return {1u + (thumb::astride_words(b.instructions.front()) ? 1u : 0u), cycles};
  }
  std::uint32_t instruction_start(const CodeBlock& b, std::size_t i) override {
    starts_.resize(b.instructions.size());
    thumb::cortex_m4_starts(b.instructions, starts_);
    return i < starts_.size() ? starts_[i] : 0;
  }
  std::uint32_t exception_entry(const Entry& e) override {
    return e.tail_chained ? kTailChain : kEntry + (e.fp_saved ? kFpWords : 0u);
  }
  std::uint32_t exception_return(std::uint32_t, bool tail_chains) override { return tail_chains ? 0 : kReturn; }
  std::uint32_t deferred_fp_save() override { return kFpWords; }

 private:
  // The refill beyond the first cycle of the unconditional branch that ends b
  // (one in an IT block may not be taken: it pays none of it).
  static unsigned later_refill(const CodeBlock& b) {
    unsigned in_it = 0;
    for (std::size_t k = 0; k < b.instructions.size(); ++k) {
      const thumb::Instruction& i = b.instructions[k];
      const bool conditional = in_it > 0;
      if (in_it > 0) --in_it;
      if (const unsigned it = thumb::it_length(i)) in_it = it;
      if (k + 1 < b.instructions.size()) continue;
      const auto branch = thumb::branch(i);
      if (!branch || branch->conditional || conditional) return 0;
      return thumb::refill(branch->kind) - 1;
    }
    return 0;
  }
  std::vector<std::uint32_t> starts_;
};

}  // namespace

std::unique_ptr<TimingModel> make_timing_model(Timing timing, const Board& board, const MemoryQuery& memory,
                                               const ChipOptions& chip) {
  switch (timing) {
    case Timing::instruction: return std::make_unique<InstructionTiming>();
    case Timing::cortex_m4: return std::make_unique<CortexM4Timing>();
    case Timing::chip: return make_chip_timing(board, memory, chip);
  }
  return nullptr;
}

}  // namespace vboard
