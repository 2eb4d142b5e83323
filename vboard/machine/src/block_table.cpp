#include "vboard/block_table.h"

#include <algorithm>
#include <cstring>

namespace vboard {

BlockTable::BlockTable(const Memory& memory, const Cpu& cpu, TimingModel& timing, bool judge_waits)
    : memory_(memory),
      cpu_(cpu),
      timing_(timing),
      cacheable_timing_(timing.cacheable()),
      judge_waits_(judge_waits),
      blocks_(kSize) {}

void BlockTable::fill(BlockInfo& b, Address address, std::uint32_t bytes) {
  std::vector<std::uint8_t> code(bytes);
  if (const Memory::Area* a = memory_.area(address, bytes)) {
    std::memcpy(code.data(), a->bytes(address), bytes);
  } else {
    cpu_.read(address, code);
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
  b.may_wait = !judge_waits_ || BusyWait::can_be_in_one(b.code);
  b.wait_paths.clear();
  b.writes_control = std::any_of(b.code.instructions.begin(), b.code.instructions.end(), thumb::writes_control);
  b.writes_masks = std::any_of(b.code.instructions.begin(), b.code.instructions.end(), thumb::writes_masks);
  b.instruction_count = static_cast<std::uint32_t>(b.code.instructions.size());
  b.plain = b.fp_at < 0 && !b.self_loop && !b.may_wait && !b.writes_masks;
  if (cacheable_timing_) {
    b.taken = timing_.block(b.code, false);
    b.follows = timing_.block(b.code, true);
  }
}

void BlockTable::forget(Address address, std::uint32_t length) {
  timing_.code_changed(address, length);
  for (BlockInfo& b : blocks_) {
    b.wait_paths.clear();  // a loop may run through the code
    if (!b.code.instructions.empty() && b.code.address < std::uint64_t{address} + length &&
        address < std::uint64_t{b.code.address} + b.code.bytes)
      b.code.instructions.clear();
  }
}

}  // namespace vboard
