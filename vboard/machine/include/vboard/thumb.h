// Just enough of the Thumb-2 encoding to split a block into instructions,
// estimate their Cortex-M4 cycles and spot floating-point instructions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vboard::thumb {

// A halfword whose top five bits are 0b11101, 0b11110 or 0b11111 starts a
// 32-bit instruction.
constexpr bool starts_wide(std::uint16_t halfword) { return (halfword & 0xF800u) >= 0xE800u; }

struct Instruction {
  std::uint32_t address = 0;
  std::uint16_t hw1 = 0, hw2 = 0;  // hw2 only for a 32-bit instruction
  std::uint8_t size = 2;
  constexpr bool wide() const { return size == 4; }
};

// The instructions of code (whole instructions) placed at address.
std::vector<Instruction> decode(std::uint32_t address, std::span<const std::uint8_t> code);

// A coprocessor 10 or 11 instruction (the floating-point unit).
bool is_fp(const Instruction& i);
// MSR to CONTROL.
constexpr bool writes_control(const Instruction& i) {
  return i.wide() && (i.hw1 & 0xFFF0u) == 0xF380u && (i.hw2 & 0xFF00u) == 0x8800u && (i.hw2 & 0xFFu) == 0x14u;
}
// CPS, or MSR to PRIMASK, BASEPRI, BASEPRI_MAX or FAULTMASK.
constexpr bool writes_masks(const Instruction& i) {
  if (!i.wide()) return (i.hw1 & 0xFFE8u) == 0xB660u;
  const unsigned sysm = i.hw2 & 0xFFu;
  return (i.hw1 & 0xFFF0u) == 0xF380u && (i.hw2 & 0xFF00u) == 0x8800u && sysm >= 16 && sysm <= 19;
}

// Cortex-M4 cycles for code run straight through, from the processor's
// instruction timings (Cortex-M4 TRM, table 3-1 and its load/store timings):
// loads 2, 1 when pipelined behind a single load whose result they are not
// addressed by; stores 1, 2 with a register offset unless behind a single
// load (nothing is pipelined behind a store); LDM/STM/PUSH/POP 1 +
// registers, LDRD/STRD 3, divides 6, multiply-accumulate 2, VDIV/VSQRT 14,
// VMLA and friends 3, VLDR/VSTR 2, VLDM/VSTM 1 + words, anything else 1.
// starts[i] is the cycle at which instruction i starts, counted from the
// first (as far as starts reaches); returns the cycles of them all. A taken
// branch's refill is not in it (see refill). Flash wait states are taken as
// hidden by the accelerator's prefetch and cache.
unsigned cortex_m4_starts(std::span<const Instruction> code, std::span<std::uint32_t> starts);

// code is a single unconditional branch to its own address ("b ."): the core
// can leave it only by an exception.
bool is_branch_to_self(std::span<const std::uint8_t> code);

}  // namespace vboard::thumb

namespace vboard::thumb {

// Where an instruction reads or writes memory: the address is base (the
// aligned PC for a literal), plus index shifted left, plus offset (for a
// post-indexed access the base alone), and for a decrement-before transfer
// count * size below that. Registers are 0 to 15; index is kNone when absent.
struct MemoryAccess {
  static constexpr std::uint8_t kNone = 0xFF;
  bool store = false;
  std::uint8_t base = 0, index = kNone, shift = 0;
  std::uint8_t value = kNone;  // the register a single store writes
  std::int32_t offset = 0;
  bool post_indexed = false, decrement_before = false;
  std::uint8_t size = 4;   // bytes of one transfer
  std::uint8_t count = 1;  // transfers (registers of LDM/STM/PUSH/POP, 2 for LDRD/STRD)
};

// ThumbExpandImm of the i:imm3:imm8 fields of a 32-bit data-processing
// instruction (the value; its carry-out is not needed here).
std::uint32_t expand_immediate(std::uint16_t hw1, std::uint16_t hw2);

// The memory access an instruction makes, if it makes one (hints such as
// PLD make none).
std::optional<MemoryAccess> memory_access(const Instruction& i);

// The core registers r0-r15 an instruction may write, as a bit mask; every
// register for an encoding this decoder does not know.
std::uint16_t written_registers(const Instruction& i);

// An IT instruction: the number of instructions it makes conditional (0 if none).
unsigned it_length(const Instruction& i);

// An instruction that writes the PC, and when the core can know where it goes.
struct Branch {
  enum class Kind : std::uint8_t {
    immediate,      // B, BL, B<cond>, CBZ, CBNZ: PC plus an immediate, known while the branch is decoded
    link_register,  // BX LR: the core forwards LR while the branch is decoded
    register_,      // BX/BLX Rm, MOV/ADD PC: known as it executes
    load,           // LDR PC, POP and LDM with PC, TBB, TBH: known when the loaded value arrives
  };
  Kind kind = Kind::immediate;
  bool conditional = false;  // B<cond>, CBZ, CBNZ (a condition from an IT block comes on top)
  std::uint32_t target = 0;  // for Kind::immediate
};
std::optional<Branch> branch(const Instruction& i);

// The refill of the pipeline after a taken branch, the P of the Cortex-M4's
// instruction timings (1 to 3 "depending on the alignment and width of the
// target instruction, and whether the processor manages to speculate the
// address early": TRM, table 3-1). 1 when the target is known while the
// branch is decoded (an immediate, or LR, which the core forwards), 2 when
// it is known as the branch executes (another register: the Cortex-M3 TRM's
// notes to its instruction timings, which the M4 shares, give immediate
// branches 1 and register branches 2), 3 when it is loaded; one more when
// the target is a 32-bit instruction astride two words (two fetches). The
// chip model's fetch gives the same at zero wait states.
constexpr unsigned refill(Branch::Kind kind) {
  switch (kind) {
    case Branch::Kind::immediate:
    case Branch::Kind::link_register: return 1;
    case Branch::Kind::register_: return 2;
    case Branch::Kind::load: return 3;
  }
  return 1;
}
constexpr bool astride_words(const Instruction& i) { return i.wide() && (i.address & 2u) != 0; }

// The cycles an instruction takes to execute with memory at zero wait states,
// as cortex_m4_starts counts them (loads 2, stores 1, LDM/STM 1 + registers,
// divides 6, ...), and whether it loads or stores.
enum class Transfer : std::uint8_t { none, load, store };
struct CoreCost {
  unsigned cycles = 1;
  Transfer transfer = Transfer::none;
};
CoreCost core_cost(const Instruction& i);

}  // namespace vboard::thumb
