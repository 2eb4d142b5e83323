// An account of one loop of an image under every timing model (the
// --explain-loop tables of the timing README): its blocks as the core runs
// them pass after pass, the flash lines its code lies in, each model's
// cycles a pass once the passes cost alike, and the chip model's reads of
// the flash array in a pass. It is the model's own account: the README's
// table is this output, and a test compares the two.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vboard/board.h"
#include "vboard/elf_image.h"
#include "vboard/flash_timing.h"
#include "vboard/memory_query.h"
#include "vboard/timing.h"

namespace vboard {

// The loop that starts at a head: straight-line blocks from it, each ending
// in a branch; a conditional branch that leads elsewhere is taken as not
// taken (the loop goes on past it), an unconditional one is followed, and a
// branch back to the head closes the loop.
struct LoopPath {
  Address head = 0;
  std::string name;  // "function+0x1c", or the address
  std::vector<CodeBlock> blocks;
  std::vector<Address> lines;  // the flash lines its instructions lie in
};

// The path of the loop at `where` (an address in hex or SYMBOL[+OFFSET]);
// throws cli::InputError worded for --explain-loop when it is no loop in
// flash that closes within a few blocks.
LoopPath find_loop(const std::string& where, const ElfImage& image, const MemoryQuery& memory,
                   Address flash_base);

struct LoopAccount {
  std::string model;  // "chip, evicts" ...
  std::optional<std::uint64_t> cycles;  // a pass, once passes cost alike
  std::vector<FlashRead> reads;         // the chip model's reads of the array in that pass (at: from the pass's start)
};

// Each model's account of a pass, with the flash as FLASH->ACR stands on the
// board now: `chip` under both --not-taken-fetch and the rest of `chip`'s
// options as given, then `cortex-m4` and `instruction`.
std::vector<LoopAccount> account_for(const LoopPath& loop, const Board& board, const MemoryQuery& memory,
                                     const ChipOptions& chip = {});

// The Markdown table of the loops' accounts (a row a loop), as the README shows it.
std::string loop_table(const std::vector<LoopPath>& loops, const std::vector<std::vector<LoopAccount>>& accounts,
                       Address flash_base, std::uint32_t flash_acr);

}  // namespace vboard
