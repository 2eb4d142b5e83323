// Which instruction of a block made a peripheral access. The engine reports
// an access with the PC of its block's start, but with the registers as the
// accessing instruction sees them, and a block's accesses come in program
// order. From the block's code (what each memory instruction addresses,
// which registers each instruction writes, constants the block loads) and
// those registers, the instruction can be told for certain in all but
// contrived code; where it cannot, the first that fits is taken and counted
// as a guess.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vboard/cpu.h"
#include "vboard/memory_query.h"
#include "vboard/thumb.h"
#include "vboard/timing.h"

namespace vboard {

// The registers a straight run of code has set from constants (a literal,
// an immediate, ADR, MOVW/MOVT), instruction by instruction: the addresses
// the code fixes by itself.
class BlockConstants {
 public:
  // The address an access of instruction i makes, when its registers are known
  // here (before i runs) or it is PC-relative.
  std::optional<Address> address(const thumb::Instruction& i, const thumb::MemoryAccess& a) const;
  // After instruction i ran (in_it: inside an IT block, where it may not have).
  void step(const thumb::Instruction& i, bool in_it, const MemoryQuery& memory);

 private:
  std::array<std::optional<std::uint32_t>, 16> known_{};
};

// The first instruction of a block whose access the block itself fixes (a
// literal, or registers loaded with constants earlier in the block) and
// which reaches `address`: for a fault at an address in memory, which no
// peripheral access's search looks at.
std::optional<std::size_t> fixed_access_at(const CodeBlock& code, Address address, const MemoryQuery& memory);

// A block's memory instructions as its code tells them, learnt once, and
// the answers of its last run.
class BlockAccesses {
 public:
  BlockAccesses(const CodeBlock& code, const MemoryQuery& memory);

 private:
  friend class AccessFinder;
  // An instruction that may make a peripheral access.
  struct Candidate {
    std::uint16_t index = 0;  // in the block
    thumb::MemoryAccess access;
    // Its address when the block itself fixes it (a literal, or base and
    // index loaded with constants earlier in the block), and whether that
    // address is outside the memories.
    std::optional<Address> fixed;
    bool peripheral = false;
    // The first instruction from this one on that writes a register of its
    // address (its own writeback included); the block's length if none does.
    std::uint16_t clobbered_at = 0;
    bool conditional = false;  // inside an IT block: it may not run
  };
  // An access found from fixed addresses alone, by the candidate the search began at.
  struct Found {
    Address address = 0;
    std::uint8_t size = 0;
    bool store = false, valid = false;
    std::uint16_t candidate = 0;
  };
  // The finder's state between two accesses of a run.
  struct State {
    std::size_t next = 0;
    std::array<std::uint32_t, 16> seen{};
    std::uint16_t seen_mask = 0, seen_at = 0;
    bool seen_valid = false;
  };
  // What a search was a function of, and what it gave: the n-th access of a
  // run, made from the same state to the same address with the same
  // registers, gets the same answer. The registers count by their role: one
  // that made an address by its value, one whose value a store was checked
  // against by the outcome of the check.
  struct StoreCheck {
    std::uint8_t reg = 0, candidate_size = 0, shift = 0;
    bool matched = false;
  };
  static constexpr std::size_t kMaxChecks = 8, kMaxAnswers = 32;
  struct Answer {
    bool valid = false;
    State in;
    std::uint16_t looked_at = 0;  // the registers seen that the search could take addresses from
    Address address = 0;
    std::uint8_t size = 0;
    bool store = false;
    // The registers it read, in order, and of those the ones that made
    // addresses (by their place in `reads`) with their values.
    std::array<Reg, 16> reads{};
    std::uint8_t read_count = 0;
    std::array<std::uint8_t, 16> address_at{};
    std::array<std::uint32_t, 16> address_values{};
    std::uint8_t address_count = 0;
    std::array<StoreCheck, kMaxChecks> checks{};  // reg: a place in `reads`
    std::uint8_t check_count = 0;
    // The outcome.
    std::size_t index = 0;
    bool guessed = false, found = false, fixed_only = false;
    std::uint16_t candidate = 0;
    State out;
  };
  std::vector<Candidate> candidates_;
  std::vector<std::uint16_t> writes_;  // the registers each instruction writes
  std::vector<Found> found_;
  std::uint16_t address_registers_ = 0;  // of every candidate whose address is not fixed
  std::vector<Answer> answers_;          // by the access's place in the run
};

// The accesses of one run of a block at a time.
class AccessFinder {
 public:
  // A block starts running; its accesses are learnt at its first peripheral access.
  void enter(const CodeBlock* code, std::optional<BlockAccesses>* accesses) {
    code_ = code;
    accesses_ = accesses;
    state_.next = 0;
    state_.seen_valid = false;
    ordinal_ = 0;
  }
  // The index in the block of the instruction that made this access;
  // stored: what a store wrote (nothing for a load).
  [[gnu::always_inline]] std::size_t find(Address address, unsigned size, std::optional<std::uint32_t> stored,
                                          const Cpu& cpu, const MemoryQuery& memory) {
    if (!*accesses_) accesses_->emplace(*code_, memory);
    BlockAccesses& b = **accesses_;
    const std::size_t ordinal = ordinal_++;
    // An access the block's own constants tell.
    if (const auto& f = b.found_[state_.next];
        f.valid && f.address == address && f.size == size && f.store == stored.has_value()) {
      const BlockAccesses::Candidate& c = b.candidates_[f.candidate];
      state_.next = c.access.count > 1 ? f.candidate : f.candidate + 1u;
      state_.seen_mask = 0;
      state_.seen_at = c.index;
      state_.seen_valid = true;
      return c.index;
    }
    return find_again(b, ordinal, address, size, stored, cpu, memory);
  }
  // Accesses whose instruction could not be told for certain.
  std::uint64_t guesses() const { return guesses_; }
  // Whether the answers of a block's last run are given again where they
  // were worked out from the same things (the same answers, found faster).
  void reuse_answers(bool on) { reuse_ = on; }

 private:
  using State = BlockAccesses::State;
  using Answer = BlockAccesses::Answer;
  // find() past the block's constants: the answer of the last run, or a search.
  [[gnu::noinline]] std::size_t find_again(BlockAccesses& b, std::size_t ordinal, Address address, unsigned size,
                                           std::optional<std::uint32_t> stored, const Cpu& cpu,
                                           const MemoryQuery& memory);
  std::size_t search(BlockAccesses& b, Address address, unsigned size, std::optional<std::uint32_t> stored,
                     const Cpu& cpu, const MemoryQuery& memory, Answer* record);
  bool replay(const Answer& a, BlockAccesses& b, Address address, unsigned size,
              std::optional<std::uint32_t> stored, const Cpu& cpu);
  bool same_state(const Answer& a) const;

  const CodeBlock* code_ = nullptr;
  std::optional<BlockAccesses>* accesses_ = nullptr;
  // next: the first candidate that may make the next access; seen: the
  // registers read at the block's last peripheral access, and its instruction.
  State state_;
  std::size_t ordinal_ = 0;  // of the next access in this run
  std::uint64_t guesses_ = 0;
  bool reuse_ = true;
};

}  // namespace vboard
