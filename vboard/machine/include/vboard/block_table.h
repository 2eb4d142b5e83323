// What the machine knows of each translation block the engine runs: its
// instructions, what they make the machine do before the block runs (a
// floating-point instruction, a branch to itself, a write of the masks, a
// possible busy wait), its costs when the timing model lets them be kept,
// and what the access finder and the busy-wait analysis learnt of it. Kept
// in a table by address, worked out again when another block takes the slot
// or the code changes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "vboard/access_finder.h"
#include "vboard/busy_wait.h"
#include "vboard/cpu.h"
#include "vboard/memory.h"
#include "vboard/timing.h"

namespace vboard {

// The most blocks a busy wait's pass may run through.
inline constexpr std::size_t kLoopBlocks = 4;

struct BlockInfo {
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
    std::array<std::pair<Address, std::uint32_t>, kLoopBlocks> blocks{};  // address and bytes
    std::size_t length = 0;
    std::optional<BusyWait> wait;
    std::optional<PassCost> cost;
  };
  static constexpr std::size_t kWaitPaths = 4;
  std::vector<WaitPath> wait_paths;
};

class BlockTable {
 public:
  // judge_waits: a block whose code keeps it out of every busy wait is
  // marked so once (otherwise every block may be in one).
  BlockTable(const Memory& memory, const Cpu& cpu, TimingModel& timing, bool judge_waits);

  // The block of `bytes` at address, worked out if the table does not hold it.
  BlockInfo& at(Address address, std::uint32_t bytes) {
    BlockInfo& b = blocks_[(address >> 1) & (kSize - 1)];
    if (b.code.address != address || b.code.bytes != bytes || b.code.instructions.empty()) fill(b, address, bytes);
    return b;
  }
  // The code in [address, address + length) changed: the blocks that hold
  // some of it are worked out again, and every busy wait judged afresh (a
  // loop may run through the code).
  void forget(Address address, std::uint32_t length);

 private:
  static constexpr std::size_t kSize = 1u << 14;
  void fill(BlockInfo& b, Address address, std::uint32_t bytes);

  const Memory& memory_;
  const Cpu& cpu_;
  TimingModel& timing_;
  bool cacheable_timing_;
  bool judge_waits_;
  std::vector<BlockInfo> blocks_;
};

}  // namespace vboard
