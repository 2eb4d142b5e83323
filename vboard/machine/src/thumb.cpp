#include "vboard/thumb.h"

#include <bit>
#include <optional>

namespace vboard::thumb {

namespace {

std::uint16_t halfword(std::span<const std::uint8_t> code, std::size_t at) {
  return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
}

enum class Kind { other, load, store };

struct Cost {
  unsigned cycles;
  Kind kind;
};

Cost narrow_cost(std::uint16_t hw) {
  const auto regs = [](unsigned mask) { return static_cast<unsigned>(std::popcount(mask)); };
  if ((hw >> 11) == 0b01001) return {2, Kind::load};  // LDR literal
  if ((hw >> 12) == 0b0101) return ((hw >> 9) & 7u) >= 3 ? Cost{2, Kind::load} : Cost{1, Kind::store};
  if ((hw >> 13) == 0b011 || (hw >> 12) == 0b1000 || (hw >> 12) == 0b1001)
    return (hw & 0x0800u) ? Cost{2, Kind::load} : Cost{1, Kind::store};
  if ((hw & 0xFE00u) == 0xB400u) return {1 + regs(hw & 0x1FFu), Kind::store};  // PUSH, LR in bit 8
  if ((hw & 0xFE00u) == 0xBC00u) return {1 + regs(hw & 0x1FFu), Kind::load};   // POP, PC in bit 8
  if ((hw >> 12) == 0b1100) return {1 + regs(hw & 0xFFu), (hw & 0x0800u) ? Kind::load : Kind::store};
  return {1, Kind::other};
}

Cost wide_cost(std::uint16_t hw1, std::uint16_t hw2) {
  if ((hw1 & 0xFE40u) == 0xE800u)  // LDM, STM (and their PUSH/POP forms)
    return {1 + static_cast<unsigned>(std::popcount(static_cast<unsigned>(hw2))),
            (hw1 & 0x0010u) ? Kind::load : Kind::store};
  if ((hw1 & 0xFE40u) == 0xE840u) return {3, (hw1 & 0x0010u) ? Kind::load : Kind::store};  // LDRD, STRD, exclusives
  if ((hw1 & 0xFE00u) == 0xF800u) return (hw1 & 0x0010u) ? Cost{2, Kind::load} : Cost{1, Kind::store};
  if ((hw1 & 0xFF80u) == 0xFB00u) return {(hw2 & 0xF000u) != 0xF000u ? 2u : 1u, Kind::other};  // MLA/MLS : MUL
  if ((hw1 & 0xFF80u) == 0xFB80u) {
    const unsigned op1 = (hw1 >> 4) & 7u;
    return {op1 == 0b001 || op1 == 0b011 ? 6u : 1u, Kind::other};  // SDIV, UDIV : long multiplies
  }
  if ((hw1 & 0xEC00u) == 0xEC00u && (hw2 & 0x0E00u) == 0x0A00u) {  // floating point (CP10/CP11)
    if ((hw1 & 0xFF20u) == 0xED00u) return {2, (hw1 & 0x0010u) ? Kind::load : Kind::store};  // VLDR, VSTR
    if ((hw1 & 0xFE00u) == 0xEC00u && (hw1 & 0x01E0u) != 0x0040u)  // VLDM, VSTM, VPUSH, VPOP
      return {1 + (hw2 & 0xFFu), (hw1 & 0x0010u) ? Kind::load : Kind::store};
    if ((hw1 & 0xFFB0u) == 0xEE80u && (hw2 & 0x0040u) == 0) return {14, Kind::other};                   // VDIV
    if ((hw1 & 0xFFBFu) == 0xEEB1u && (hw2 & 0x00C0u) == 0x00C0u) return {14, Kind::other};              // VSQRT
    if (((hw1 & 0xFFB0u) == 0xEE00u || (hw1 & 0xFFB0u) == 0xEE10u || (hw1 & 0xFFB0u) == 0xEEA0u ||
         (hw1 & 0xFFB0u) == 0xEE90u) &&
        (hw2 & 0x0010u) == 0)  // (bit 4 set: VMOV between core and FP registers)
      return {3, Kind::other};  // VMLA, VMLS, VNMLA, VNMLS, VFMA and friends
  }
  return {1, Kind::other};
}

}  // namespace

std::vector<Instruction> decode(std::uint32_t address, std::span<const std::uint8_t> code) {
  std::vector<Instruction> out;
  std::size_t at = 0;
  while (at + 1 < code.size()) {
    Instruction i;
    i.address = address + static_cast<std::uint32_t>(at);
    i.hw1 = halfword(code, at);
    if (starts_wide(i.hw1) && at + 3 < code.size()) {
      i.hw2 = halfword(code, at + 2);
      i.size = 4;
    }
    at += starts_wide(i.hw1) ? 4 : 2;
    out.push_back(i);
  }
  return out;
}

bool is_fp(const Instruction& i) {
  // Coprocessor space with coprocessor 10 or 11.
  return i.wide() && (i.hw1 & 0xEC00u) == 0xEC00u && (i.hw2 & 0x0E00u) == 0x0A00u;
}

CoreCost core_cost(const Instruction& i) {
  const Cost c = i.wide() ? wide_cost(i.hw1, i.hw2) : starts_wide(i.hw1) ? Cost{1, Kind::other} : narrow_cost(i.hw1);
  return {c.cycles, c.kind == Kind::load ? Transfer::load : c.kind == Kind::store ? Transfer::store : Transfer::none};
}

unsigned cortex_m4_starts(std::span<const Instruction> code, std::span<std::uint32_t> starts) {
  unsigned cycles = 0;
  bool after_single_load = false;
  std::uint16_t load_writes = 0;  // what that load wrote
  for (std::size_t n = 0; n < code.size(); ++n) {
    const Instruction& i = code[n];
    Cost c = i.wide() ? wide_cost(i.hw1, i.hw2) : starts_wide(i.hw1) ? Cost{1, Kind::other} : narrow_cost(i.hw1);
    const std::optional<MemoryAccess> a = c.kind == Kind::other ? std::nullopt : memory_access(i);
    const bool single = a && a->count == 1;
    std::uint16_t address_registers = 0;
    if (a && a->base != 15) address_registers |= static_cast<std::uint16_t>(1u << a->base);
    if (a && a->index != MemoryAccess::kNone) address_registers |= static_cast<std::uint16_t>(1u << a->index);
    // A single load overlaps a single load before it whose result it does
    // not address by; nothing overlaps a store. A store addressed by a
    // register offset takes 2 but behind a single load.
    if (single && c.kind == Kind::load && after_single_load && !(load_writes & address_registers)) c.cycles -= 1;
    if (single && c.kind == Kind::store && a->index != MemoryAccess::kNone && !after_single_load) c.cycles += 1;
    if (n < starts.size()) starts[n] = cycles;
    cycles += c.cycles;
    after_single_load = single && c.kind == Kind::load;
    load_writes = written_registers(i);
  }
  return cycles;
}

bool is_branch_to_self(std::span<const std::uint8_t> code) {
  if (code.size() == 2) return halfword(code, 0) == 0xE7FEu;  // b.n .
  // b.w . : offset -4 from the instruction's PC+4.
  return code.size() == 4 && halfword(code, 0) == 0xF7FFu && halfword(code, 2) == 0xBFFEu;
}

}  // namespace vboard::thumb
