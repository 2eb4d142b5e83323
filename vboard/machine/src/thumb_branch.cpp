// The instructions that write the PC, for the timing of the fetch that follows them.
#include <cstdint>

#include "vboard/thumb.h"

namespace vboard::thumb {

namespace {

constexpr std::uint32_t sign_extend(std::uint32_t value, unsigned bits) {
  const std::uint32_t sign = 1u << (bits - 1);
  return (value ^ sign) - sign;
}

std::optional<Branch> narrow_branch(const Instruction& i) {
  const std::uint16_t hw = i.hw1;
  const std::uint32_t pc = i.address + 4;
  if ((hw >> 12) == 0b1101 && ((hw >> 8) & 0xFu) < 0xE)  // B<cond>
    return Branch{Branch::Kind::immediate, true, pc + sign_extend((hw & 0xFFu) << 1, 9)};
  if ((hw >> 11) == 0b11100) return Branch{Branch::Kind::immediate, false, pc + sign_extend((hw & 0x7FFu) << 1, 12)};
  if ((hw & 0xF500u) == 0xB100u)  // CBZ, CBNZ
    return Branch{Branch::Kind::immediate, true, pc + ((((hw >> 9) & 1u) << 6) | (((hw >> 3) & 0x1Fu) << 1))};
  if ((hw & 0xFF07u) == 0x4700u) {  // BX, BLX (register)
    const bool link_register = ((hw >> 3) & 0xFu) == 14 && !(hw & 0x80u);
    return Branch{link_register ? Branch::Kind::link_register : Branch::Kind::register_, false, 0};
  }
  if ((hw & 0xFF87u) == 0x4687u || (hw & 0xFF87u) == 0x4487u)  // MOV PC, Rm; ADD PC, Rm
    return Branch{Branch::Kind::register_, false, 0};
  if ((hw & 0xFF00u) == 0xBD00u) return Branch{Branch::Kind::load, false, 0};  // POP with PC
  return std::nullopt;
}

std::optional<Branch> wide_branch(const Instruction& i) {
  const std::uint16_t hw1 = i.hw1, hw2 = i.hw2;
  const std::uint32_t pc = i.address + 4;
  if ((hw1 & 0xF800u) == 0xF000u && (hw2 & 0x8000u)) {
    const std::uint32_t s = (hw1 >> 10) & 1u, j1 = (hw2 >> 13) & 1u, j2 = (hw2 >> 11) & 1u;
    if ((hw2 & 0x5000u) == 0x0000u) {  // B<cond>.W (T3); condition 14 and 15 are other instructions
      if (((hw1 >> 6) & 0xFu) >= 0xE) return std::nullopt;
      const std::uint32_t imm = s << 20 | j2 << 19 | j1 << 18 | (hw1 & 0x3Fu) << 12 | (hw2 & 0x7FFu) << 1;
      return Branch{Branch::Kind::immediate, true, pc + sign_extend(imm, 21)};
    }
    if (hw2 & 0x1000u) {  // B.W (T4), BL
      const std::uint32_t i1 = ~(j1 ^ s) & 1u, i2 = ~(j2 ^ s) & 1u;
      const std::uint32_t imm = s << 24 | i1 << 23 | i2 << 22 | (hw1 & 0x3FFu) << 12 | (hw2 & 0x7FFu) << 1;
      return Branch{Branch::Kind::immediate, false, pc + sign_extend(imm, 25)};
    }
    return std::nullopt;
  }
  if ((hw1 & 0xFE50u) == 0xE810u && (hw2 & 0x8000u)) return Branch{Branch::Kind::load, false, 0};  // LDM with PC
  if ((hw1 & 0xFFF0u) == 0xE8D0u && (hw2 & 0xFFE0u) == 0xF000u) return Branch{Branch::Kind::load, false, 0};  // TBB, TBH
  if ((hw1 & 0xFF70u) == 0xF850u && (hw2 >> 12) == 15u) return Branch{Branch::Kind::load, false, 0};  // LDR.W PC
  return std::nullopt;
}

}  // namespace

std::optional<Branch> branch(const Instruction& i) { return i.wide() ? wide_branch(i) : narrow_branch(i); }

}  // namespace vboard::thumb
