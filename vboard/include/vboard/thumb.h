// Just enough of the Thumb-2 encoding to count instructions in a block.
#pragma once

#include <cstdint>
#include <span>

namespace vboard::thumb {

// A halfword whose top five bits are 0b11101, 0b11110 or 0b11111 starts a
// 32-bit instruction.
constexpr bool starts_wide(std::uint16_t halfword) { return (halfword & 0xF800u) >= 0xE800u; }

// Instructions in code, which holds whole instructions (a translation block).
unsigned count_instructions(std::span<const std::uint8_t> code);

// code is a single unconditional branch to its own address ("b ."): the core
// can leave it only by an exception.
bool is_branch_to_self(std::span<const std::uint8_t> code);

}  // namespace vboard::thumb
