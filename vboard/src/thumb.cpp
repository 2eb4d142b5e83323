#include "vboard/thumb.h"

namespace vboard::thumb {

namespace {
std::uint16_t halfword(std::span<const std::uint8_t> code, std::size_t at) {
  return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
}
}  // namespace

unsigned count_instructions(std::span<const std::uint8_t> code) {
  unsigned n = 0;
  std::size_t at = 0;
  while (at + 1 < code.size()) {
    at += starts_wide(halfword(code, at)) ? 4 : 2;
    ++n;
  }
  return n;
}

bool is_branch_to_self(std::span<const std::uint8_t> code) {
  if (code.size() == 2) return halfword(code, 0) == 0xE7FEu;  // b.n .
  // b.w . : offset -4 from the instruction's PC+4.
  return code.size() == 4 && halfword(code, 0) == 0xF7FFu && halfword(code, 2) == 0xBFFEu;
}

}  // namespace vboard::thumb
