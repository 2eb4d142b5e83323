// The memory accesses and written registers of Thumb-2 instructions, for
// finding which instruction of a block made a peripheral access.
#include <bit>

#include "vboard/thumb.h"

namespace vboard::thumb {

namespace {

constexpr std::uint16_t bit(unsigned r) { return static_cast<std::uint16_t>(1u << r); }
constexpr std::uint16_t kAll = 0xFFFF;
constexpr std::uint8_t kSp = 13, kLr = 14, kPc = 15;

MemoryAccess at(bool store, unsigned base, std::int32_t offset, unsigned size) {
  MemoryAccess a;
  a.store = store;
  a.base = static_cast<std::uint8_t>(base);
  a.offset = offset;
  a.size = static_cast<std::uint8_t>(size);
  return a;
}

MemoryAccess multiple(bool store, unsigned base, unsigned count, bool decrement_before, unsigned size = 4) {
  MemoryAccess a = at(store, base, 0, size);
  a.count = static_cast<std::uint8_t>(count);
  a.decrement_before = decrement_before;
  return a;
}

std::optional<MemoryAccess> narrow_access(std::uint16_t hw) {
  const unsigned rn = (hw >> 3) & 7u;
  if ((hw >> 11) == 0b01001) return at(false, kPc, static_cast<std::int32_t>((hw & 0xFFu) * 4), 4);  // LDR literal
  if ((hw >> 12) == 0b0101) {  // register offset
    static constexpr std::uint8_t kSize[8] = {4, 2, 1, 1, 4, 2, 1, 2};
    const unsigned op = (hw >> 9) & 7u;
    MemoryAccess a = at(op < 3, rn, 0, kSize[op]);
    a.index = static_cast<std::uint8_t>((hw >> 6) & 7u);
    return a;
  }
  if ((hw >> 13) == 0b011) {  // STR/LDR, STRB/LDRB immediate
    const bool byte = hw & 0x1000u;
    const auto imm = static_cast<std::int32_t>((hw >> 6) & 0x1Fu);
    return at(!(hw & 0x0800u), rn, byte ? imm : imm * 4, byte ? 1 : 4);
  }
  if ((hw >> 12) == 0b1000)  // STRH/LDRH immediate
    return at(!(hw & 0x0800u), rn, static_cast<std::int32_t>(((hw >> 6) & 0x1Fu) * 2), 2);
  if ((hw >> 12) == 0b1001) return at(!(hw & 0x0800u), kSp, static_cast<std::int32_t>((hw & 0xFFu) * 4), 4);
  if ((hw & 0xFE00u) == 0xB400u)  // PUSH
    return multiple(true, kSp, static_cast<unsigned>(std::popcount(hw & 0x1FFu)), true);
  if ((hw & 0xFE00u) == 0xBC00u)  // POP
    return multiple(false, kSp, static_cast<unsigned>(std::popcount(hw & 0x1FFu)), false);
  if ((hw >> 12) == 0b1100)  // STMIA, LDMIA
    return multiple(!(hw & 0x0800u), (hw >> 8) & 7u, static_cast<unsigned>(std::popcount(hw & 0xFFu)), false);
  return std::nullopt;
}

std::optional<MemoryAccess> wide_access(std::uint16_t hw1, std::uint16_t hw2) {
  const unsigned rn = hw1 & 0xFu;
  const bool load = hw1 & 0x0010u;
  if ((hw1 & 0xFE40u) == 0xE800u) {  // LDM, STM
    const unsigned op = (hw1 >> 7) & 3u;
    if (op != 1 && op != 2) return std::nullopt;  // SRS, RFE: not in this profile
    return multiple(!load, rn, static_cast<unsigned>(std::popcount(hw2)), op == 2);
  }
  if ((hw1 & 0xFE40u) == 0xE840u) {
    const bool p = hw1 & 0x0100u, w = hw1 & 0x0020u, u = hw1 & 0x0080u;
    if (p || w) {  // LDRD, STRD
      const auto imm = static_cast<std::int32_t>((hw2 & 0xFFu) * 4);
      MemoryAccess a = multiple(!load, rn, 2, false);
      a.offset = u ? imm : -imm;
      a.post_indexed = !p;
      if (rn == kPc) a.post_indexed = false;  // literal
      return a;
    }
    if ((hw1 & 0xFFF0u) == 0xE840u) return at(true, rn, static_cast<std::int32_t>((hw2 & 0xFFu) * 4), 4);  // STREX
    if ((hw1 & 0xFFF0u) == 0xE850u) return at(false, rn, static_cast<std::int32_t>((hw2 & 0xFFu) * 4), 4);  // LDREX
    const unsigned op = (hw2 >> 4) & 0xFu;
    if ((hw1 & 0xFFF0u) == 0xE8D0u && (op == 0 || op == 1)) {  // TBB, TBH
      MemoryAccess a = at(false, rn, 0, op == 0 ? 1 : 2);
      a.index = static_cast<std::uint8_t>(hw2 & 0xFu);
      a.shift = static_cast<std::uint8_t>(op);
      return a;
    }
    if (op == 4 || op == 5) return at(!load, rn, 0, op == 4 ? 1 : 2);  // LDREXB/H, STREXB/H
    return std::nullopt;
  }
  if ((hw1 & 0xFE00u) == 0xF800u) {  // single loads and stores
    const unsigned size = 1u << ((hw1 >> 5) & 3u);
    if (size > 4) return std::nullopt;
    const unsigned rt = hw2 >> 12;
    if (load && rt == kPc && size < 4) return std::nullopt;  // PLD, PLI: hints
    if (rn == kPc) {
      const auto imm = static_cast<std::int32_t>(hw2 & 0xFFFu);
      return at(false, kPc, (hw1 & 0x0080u) ? imm : -imm, size);
    }
    if (hw1 & 0x0080u) return at(!load, rn, static_cast<std::int32_t>(hw2 & 0xFFFu), size);  // imm12
    if (hw2 & 0x0800u) {  // imm8: P U W
      const bool p = hw2 & 0x0400u, u = hw2 & 0x0200u;
      const auto imm = static_cast<std::int32_t>(hw2 & 0xFFu);
      MemoryAccess a = at(!load, rn, u ? imm : -imm, size);
      a.post_indexed = !p;
      return a;
    }
    if ((hw2 & 0x0FC0u) == 0) {  // register offset
      MemoryAccess a = at(!load, rn, 0, size);
      a.index = static_cast<std::uint8_t>(hw2 & 0xFu);
      a.shift = static_cast<std::uint8_t>((hw2 >> 4) & 3u);
      return a;
    }
    return std::nullopt;
  }
  if ((hw1 & 0xEE00u) == 0xEC00u && (hw2 & 0x0E00u) == 0x0A00u) {  // floating-point loads and stores
    const bool double_precision = hw2 & 0x0100u;
    if ((hw1 & 0xFF20u) == 0xED00u) {  // VLDR, VSTR
      const auto imm = static_cast<std::int32_t>((hw2 & 0xFFu) * 4);
      MemoryAccess a = multiple(!load, rn, double_precision ? 2 : 1, false);
      a.offset = (hw1 & 0x0080u) ? imm : -imm;
      return a;
    }
    const unsigned puw = ((hw1 >> 6) & 6u) | ((hw1 >> 5) & 1u);
    if ((hw1 & 0xFE00u) == 0xEC00u && (puw == 0b010 || puw == 0b011 || puw == 0b101))  // VLDM, VSTM, VPUSH, VPOP
      return multiple(!load, rn, hw2 & 0xFFu, puw == 0b101);
  }
  return std::nullopt;
}

std::uint16_t narrow_writes(std::uint16_t hw) {
  const auto low = [&](unsigned r) { return bit(r & 7u); };
  switch (hw >> 11) {
    case 0b00000: case 0b00001: case 0b00010: case 0b00011: return low(hw);  // shifts, ADD/SUB reg and imm3
    case 0b00100: case 0b00110: case 0b00111: return low(hw >> 8);           // MOV, ADD, SUB imm8
    case 0b00101: return 0;                                                  // CMP imm8
    case 0b01001: return low(hw >> 8);                                       // LDR literal
    case 0b01101: case 0b01111: case 0b10001: return low(hw);                // LDR, LDRB, LDRH imm
    case 0b01100: case 0b01110: case 0b10000: case 0b10010: return 0;        // stores
    case 0b10011: case 0b10100: case 0b10101: return low(hw >> 8);           // LDR SP-relative, ADR, ADD SP
    case 0b11000: return bit((hw >> 8) & 7u);                                // STMIA: writeback
    case 0b11001: return static_cast<std::uint16_t>((hw & 0xFFu) | bit((hw >> 8) & 7u));  // LDMIA
    case 0b11010: case 0b11011: case 0b11100: return 0;                      // branches, UDF, SVC
    default: break;
  }
  if ((hw >> 10) == 0b010000) {  // data processing
    const unsigned op = (hw >> 6) & 0xFu;
    return (op == 0b1000 || op == 0b1010 || op == 0b1011) ? 0 : low(hw);  // TST, CMP, CMN
  }
  if ((hw >> 10) == 0b010001) {  // special data processing and branch exchange
    const unsigned op = (hw >> 8) & 3u;
    const unsigned rd = ((hw >> 4) & 8u) | (hw & 7u);
    if (op == 0 || op == 2) return bit(rd);  // ADD, MOV (high registers)
    if (op == 1) return 0;                   // CMP
    return (hw & 0x0080u) ? bit(kLr) : 0;    // BLX, BX
  }
  if ((hw >> 12) == 0b0101) return ((hw >> 9) & 7u) >= 3 ? low(hw) : 0;  // register offset: loads write Rt
  if ((hw >> 12) == 0b1011) {                                           // miscellaneous
    if ((hw & 0xFF00u) == 0xB000u) return bit(kSp);                      // ADD/SUB SP
    if ((hw & 0xF500u) == 0xB100u) return 0;                             // CBZ, CBNZ
    if ((hw & 0xFF00u) == 0xB200u || (hw & 0xFF00u) == 0xBA00u) return low(hw);  // extend, reverse
    if ((hw & 0xFE00u) == 0xB400u) return bit(kSp);                      // PUSH
    if ((hw & 0xFE00u) == 0xBC00u) return static_cast<std::uint16_t>((hw & 0xFFu) | bit(kSp) | ((hw & 0x100u) ? bit(kPc) : 0));
    if ((hw & 0xFF00u) == 0xBF00u || (hw & 0xFFE0u) == 0xB660u || (hw & 0xFF00u) == 0xBE00u) return 0;  // IT, hints, CPS, BKPT
  }
  return kAll;
}

std::uint16_t wide_writes(std::uint16_t hw1, std::uint16_t hw2) {
  const unsigned rn = hw1 & 0xFu, rd = (hw2 >> 8) & 0xFu, rt = hw2 >> 12;
  const bool load = hw1 & 0x0010u;
  if ((hw1 & 0xFE40u) == 0xE800u) {  // LDM, STM
    const std::uint16_t wb = (hw1 & 0x0020u) ? bit(rn) : 0;
    return static_cast<std::uint16_t>(wb | (load ? hw2 : 0));
  }
  if ((hw1 & 0xFE40u) == 0xE840u) {
    const bool p = hw1 & 0x0100u, w = hw1 & 0x0020u;
    if (p || w) return static_cast<std::uint16_t>((w ? bit(rn) : 0) | (load ? bit(rt) | bit(rd) : 0));  // LDRD, STRD
    if ((hw1 & 0xFFF0u) == 0xE840u) return bit(rd);  // STREX: status
    if ((hw1 & 0xFFF0u) == 0xE850u) return bit(rt);  // LDREX
    const unsigned op = (hw2 >> 4) & 0xFu;
    if ((hw1 & 0xFFF0u) == 0xE8D0u && (op == 0 || op == 1)) return bit(kPc);  // TBB, TBH
    if (op == 4 || op == 5) return load ? bit(rt) : bit(hw2 & 0xFu);        // LDREXB/H, STREXB/H
    return kAll;
  }
  if ((hw1 & 0xFE00u) == 0xF800u) {  // single loads and stores
    if (load && rt == kPc && ((hw1 >> 5) & 3u) < 2) return 0;  // PLD, PLI
    const bool writeback = !(hw1 & 0x0080u) && (hw2 & 0x0800u) && (hw2 & 0x0100u);
    return static_cast<std::uint16_t>((writeback ? bit(rn) : 0) | (load ? bit(rt) : 0));
  }
  if ((hw1 & 0xFE00u) == 0xEA00u) {  // data processing, shifted register
    const unsigned op = (hw1 >> 5) & 0xFu;
    if (rd == kPc && (op == 0 || op == 4 || op == 8 || op == 13) && (hw1 & 0x0010u)) return 0;  // TST, TEQ, CMN, CMP
    return bit(rd);
  }
  if ((hw1 & 0xF800u) == 0xF000u && !(hw2 & 0x8000u)) {  // data processing, immediate
    if (!(hw1 & 0x0200u)) {
      const unsigned op = (hw1 >> 5) & 0xFu;
      if (rd == kPc && (op == 0 || op == 4 || op == 8 || op == 13) && (hw1 & 0x0010u)) return 0;
    }
    return bit(rd);
  }
  if ((hw1 & 0xF800u) == 0xF000u) {  // branches and miscellaneous control
    if (hw2 & 0x4000u) return bit(kLr);                    // BL
    if ((hw1 & 0xFFE0u) == 0xF3E0u && (hw2 & 0xD000u) == 0x8000u) return bit(rd);  // MRS
    if ((hw1 & 0xFFE0u) == 0xF380u && (hw2 & 0xD000u) == 0x8000u) {                // MSR: MSP/PSP move SP
      const unsigned sysm = hw2 & 0xFFu;
      return (sysm == 8 || sysm == 9 || sysm == 0x14) ? bit(kSp) : 0;
    }
    return 0;  // B, hints, barriers, UDF
  }
  if ((hw1 & 0xFF00u) == 0xFA00u || (hw1 & 0xFF80u) == 0xFB00u) return bit(rd);  // register data processing, multiply
  if ((hw1 & 0xFF80u) == 0xFB80u) return static_cast<std::uint16_t>(bit(rt) | bit(rd));  // long multiply, divide
  if ((hw1 & 0xEC00u) == 0xEC00u && (hw2 & 0x0E00u) == 0x0A00u) {  // floating point
    if ((hw1 & 0xFFE0u) == 0xEC40u) return load ? static_cast<std::uint16_t>(bit(rt) | bit(rn)) : 0;  // VMOV two registers
    if ((hw1 & 0xFE00u) == 0xEC00u && (hw1 & 0x0020u)) return bit(rn);       // VLDM/VSTM writeback
    if ((hw1 & 0xFF00u) == 0xEE00u && (hw2 & 0x0010u) && load) return rt == kPc ? 0 : bit(rt);  // VMOV to core, VMRS
    return 0;
  }
  return kAll;
}

}  // namespace

std::uint32_t expand_immediate(std::uint16_t hw1, std::uint16_t hw2) {
  const std::uint32_t imm12 = ((hw1 >> 10) & 1u) << 11 | ((hw2 >> 12) & 7u) << 8 | (hw2 & 0xFFu);
  const std::uint32_t imm8 = imm12 & 0xFFu;
  if ((imm12 >> 10) == 0) {
    switch ((imm12 >> 8) & 3u) {
      case 0: return imm8;
      case 1: return imm8 << 16 | imm8;
      case 2: return imm8 << 24 | imm8 << 8;
      default: return imm8 << 24 | imm8 << 16 | imm8 << 8 | imm8;
    }
  }
  const std::uint32_t value = 0x80u | (imm12 & 0x7Fu);
  const unsigned rotation = imm12 >> 7;
  return value >> rotation | value << (32 - rotation);
}

std::optional<MemoryAccess> memory_access(const Instruction& i) {
  auto a = i.wide() ? wide_access(i.hw1, i.hw2) : narrow_access(i.hw1);
  if (a && a->store && a->count == 1) {
    // The register stored: Rt in bits 15:12 of a 32-bit store (not STREX,
    // whose Rt is there too), bits 2:0 or 10:8 of a 16-bit one, the one
    // register listed by a 16-bit STMIA or PUSH (bit 8 of PUSH: LR).
    if (i.wide()) {
      if ((i.hw1 & 0xFE00u) == 0xF800u || (i.hw1 & 0xFFF0u) == 0xE840u) a->value = static_cast<std::uint8_t>(i.hw2 >> 12);
    } else if ((i.hw1 & 0xFE00u) == 0xB400u || (i.hw1 >> 12) == 0b1100) {
      const unsigned listed = i.hw1 & 0xFFu;
      a->value = static_cast<std::uint8_t>(listed != 0 ? std::countr_zero(listed) : kLr);
    } else {
      a->value = static_cast<std::uint8_t>((i.hw1 >> 12) == 0b1001 ? (i.hw1 >> 8) & 7u : i.hw1 & 7u);
    }
  }
  return a;
}

std::uint16_t written_registers(const Instruction& i) {
  return i.wide() ? wide_writes(i.hw1, i.hw2) : narrow_writes(i.hw1);
}

unsigned it_length(const Instruction& i) {
  if (i.wide() || (i.hw1 & 0xFF00u) != 0xBF00u || (i.hw1 & 0xFu) == 0) return 0;
  return 4 - static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(i.hw1 & 0xFu)));
}

}  // namespace vboard::thumb
