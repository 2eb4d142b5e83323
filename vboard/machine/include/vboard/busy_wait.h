// Counted busy waits, recognised from their code and run many passes in one
// step: a loop of a few blocks whose only memory effect is one aligned word
// (a volatile counter) stepped by a constant towards a bound, with no
// peripheral access, no other store and nothing but moves, additions,
// subtractions, comparisons and branches. One pass is run exactly by a small
// interpreter of just those instructions; the number of passes before the
// loop would leave follows from the counter's arithmetic progression, and
// the state after n passes is the state the interpreter leaves after the
// n-th. Anything else is not a counted busy wait: when in doubt, no.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vboard/cpu.h"
#include "vboard/timing.h"

namespace vboard {

class BusyWait {
 public:
  // The core's state at the start of a pass: r0-r14, the flags as APSR
  // holds them (N, Z, C, V in bits 31 to 28) and the counter word.
  struct State {
    std::array<std::uint32_t, 15> r{};
    std::uint32_t nzcv = 0;
    std::uint32_t word = 0;
    bool operator==(const State&) const = default;
  };

  // The loop one pass of which runs through these blocks in order, the last
  // leading back to the first; nothing when it is not a counted busy wait.
  static std::optional<BusyWait> recognise(std::span<const CodeBlock* const> path);
  // False when the block's code alone keeps it out of every busy wait
  // (recognise gives nothing for any path through it).
  static bool can_be_in_one(const CodeBlock& block);

  // Where the counter word is: this register (never written by the loop) plus offset.
  unsigned base_register() const { return base_; }
  std::int32_t offset() const { return offset_; }
  // What a pass writes: these registers (a mask of r0-r14), the flags, the word.
  std::uint16_t written_registers() const { return written_; }
  bool writes_flags() const { return writes_flags_; }
  bool writes_word() const { return writes_word_; }
  // The core's registers a pass depends on (the rest of State may be
  // anything; the flags when it writes some of them), and those it reads or writes.
  std::span<const Reg> inputs() const { return {inputs_.data(), input_count_}; }
  std::span<const Reg> touched() const { return {touched_.data(), touched_count_}; }
  std::uint64_t instructions() const { return instructions_; }  // in one pass

  // Of the next `limit` passes from `at`, those that stay in the loop to the
  // end (the loop leaves during the pass after them, or they are all of
  // `limit`), and the state they leave.
  struct Skip {
    std::uint64_t passes = 0;
    State end;
  };
  Skip skip(const State& at, std::uint64_t limit) const;

  // One pass by the interpreter: whether it stays in the loop, and the state it leaves.
  struct Pass {
    bool stays = false;
    State end;
  };
  Pass run(const State& at) const;

  // One instruction, as the interpreter runs it.
  static constexpr std::size_t kMaxSteps = 32;
  struct Step {
    enum class Op : std::uint8_t { move, add, subtract, compare, compare_negative, load, store, branch };
    Op op = Op::move;
    bool sets_nz = false, sets_cv = false;
    std::uint8_t rd = 0;    // written (move, add, subtract, load) or stored (store)
    std::uint8_t rn = 0;    // first operand; the source of a register move
    bool immediate = true;  // second operand (or a move's source) is imm, else rm
    std::uint8_t rm = 0;
    std::uint32_t imm = 0;
    // A conditional branch: the pass stays in the loop when the condition's
    // outcome is stays_when.
    std::uint8_t cond = 14;
    bool stays_when = true;
  };


 private:
  BusyWait() = default;
  std::uint32_t carried(const State& s) const;
  State with_carried(State s, std::uint32_t v) const;

  std::vector<Step> steps_;
  unsigned base_ = 0;
  std::int32_t offset_ = 0;
  std::uint16_t written_ = 0, reads_ = 0;  // reads_: the registers a pass depends on
  bool writes_flags_ = false, writes_word_ = false;
  std::array<Reg, 16> inputs_{}, touched_{};
  std::size_t input_count_ = 0, touched_count_ = 0;
  std::uint64_t instructions_ = 0;
  // The one value a pass carries to the next: a register, or the word (kWord).
  static constexpr unsigned kWord = 16;
  unsigned carried_ = 0;
  // The values the loop's decisions depend on, which step with the carried one.
  struct Watch {
    std::size_t step;  // the flag-setting step
    unsigned what;     // 0: its first operand, 1: its second, 2: its result
    bool negative;     // it is -v + k, stepping against the carried value
  };
  std::vector<Watch> progressing_;
};

}  // namespace vboard
