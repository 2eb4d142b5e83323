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
#include "vboard/thumb.h"
#include "vboard/timing.h"

namespace vboard {

// What the machine's memories answer.
class MemoryQuery {
 public:
  virtual ~MemoryQuery() = default;
  // [address, address + size) lies in memory the machine keeps (not a peripheral's).
  virtual bool in_memory(Address address, std::uint32_t size) const = 0;
  // The word at address when it is flash (constant while the code runs).
  virtual std::optional<std::uint32_t> flash_word(Address address) const = 0;
};

// A block's memory instructions as its code tells them, learnt once.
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
  std::vector<Candidate> candidates_;
  std::vector<std::uint16_t> writes_;  // the registers each instruction writes
  std::vector<Found> found_;
};

// The accesses of one run of a block at a time.
class AccessFinder {
 public:
  // A block starts running; its accesses are learnt at its first peripheral access.
  void enter(const CodeBlock* code, std::optional<BlockAccesses>* accesses);
  // The index in the block of the instruction that made this access;
  // stored: what a store wrote (nothing for a load).
  std::size_t find(Address address, unsigned size, std::optional<std::uint32_t> stored, const Cpu& cpu,
                   const MemoryQuery& memory);
  // Accesses whose instruction could not be told for certain.
  std::uint64_t guesses() const { return guesses_; }
  bool running() const { return code_ != nullptr; }

 private:
  const CodeBlock* code_ = nullptr;
  std::optional<BlockAccesses>* accesses_ = nullptr;
  std::size_t next_ = 0;  // the first candidate that may make the next access
  // The registers read at the block's last peripheral access, and its instruction.
  std::array<std::uint32_t, 16> seen_{};
  std::uint16_t seen_mask_ = 0, seen_at_ = 0;
  bool seen_valid_ = false;
  std::uint64_t guesses_ = 0;
};

}  // namespace vboard
