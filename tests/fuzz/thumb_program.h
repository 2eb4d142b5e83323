// Random short Thumb programs that end, for the machine's fuzz target: a
// main program and a few functions, each placed at an address the input
// picks (in flash or in SRAM, often a multiple of 8 KiB from another, where
// tables keyed by the low bits of an address put them in one slot), with a
// SysTick handler that may interrupt them anywhere.
//
// What a program is built from keeps it well formed, so that every timing
// model must run it to its end, the same way:
// - r0-r5 hold data; r6 points at a scratch area of SRAM, r7 counts a loop's
//   passes; nothing else writes r6 or r7. Loads and stores go to the scratch
//   area or to the stack above SP, never to code or the stack's frames.
// - Branches inside a stretch of code go forward only; a loop branches back
//   once, on r7; a counted busy wait keeps its count in a stack word.
// - Functions are leaves or push {r4, lr} and pop {r4, pc}; the main program
//   calls them (bl when in reach, else blx through a register loaded with
//   movw/movt), turns SysTick off and ends in "b .", where time passes to the
//   end of the run: every timing model leaves it there in the same state.
// - The handler uses r0-r3 (which the core stacks), the FPU and its own
//   counter outside the scratch area, and returns with bx lr.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace fuzz {

struct Placed {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

struct ThumbProgram {
  std::vector<Placed> pieces;  // the vector table first
  std::uint32_t end = 0;       // the main program's last instruction, "b ."
  static constexpr std::uint32_t kScratch = 0x2001E000;     // r6 (0x800 bytes compared after the run)
  static constexpr std::uint32_t kScratchBytes = 0x800;
  static constexpr std::uint32_t kHandlerCounter = 0x2001F800;
  static constexpr std::uint32_t kStackTop = 0x20020000;
};

namespace thumb_gen {

constexpr std::uint32_t kFlash = 0x08000000, kFlashEnd = 0x08100000;
constexpr std::uint32_t kSram = 0x20000000, kSramCodeEnd = 0x2001D000;
constexpr std::uint32_t kVectors = 98;
constexpr std::uint32_t kSlotPeriod = 0x2000;  // 8 KiB
constexpr std::uint32_t kPieceBytes = 0x400;    // room kept for each piece

// A stretch of code being written at a known address.
class Code {
 public:
  explicit Code(std::uint32_t address) : address_(address) {}
  std::uint32_t here() const { return address_ + static_cast<std::uint32_t>(bytes_.size()); }
  std::uint32_t address() const { return address_; }
  void h(std::uint32_t half) {
    bytes_.push_back(static_cast<std::uint8_t>(half));
    bytes_.push_back(static_cast<std::uint8_t>(half >> 8));
  }
  void w(std::uint32_t first, std::uint32_t second) {
    h(first);
    h(second);
  }
  std::size_t mark() const { return bytes_.size(); }
  void patch(std::size_t at, std::uint32_t half) {
    bytes_[at] = static_cast<std::uint8_t>(half);
    bytes_[at + 1] = static_cast<std::uint8_t>(half >> 8);
  }
  std::uint32_t address_of(std::size_t mark) const { return address_ + static_cast<std::uint32_t>(mark); }
  void align4() {
    if (bytes_.size() % 4 != 0) h(0xBF00);  // nop
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::uint32_t address_;
  std::vector<std::uint8_t> bytes_;
};

// Encodings (the Thumb-2 instruction set, as the architecture manual gives them).
inline void movw(Code& c, unsigned rd, std::uint32_t imm16, bool top = false) {
  const std::uint32_t i = (imm16 >> 11) & 1, imm4 = (imm16 >> 12) & 0xF, imm3 = (imm16 >> 8) & 7, imm8 = imm16 & 0xFF;
  c.w((top ? 0xF2C0u : 0xF240u) | i << 10 | imm4, imm3 << 12 | rd << 8 | imm8);
}
inline void load_constant(Code& c, unsigned rd, std::uint32_t value) {
  movw(c, rd, value & 0xFFFF);
  movw(c, rd, value >> 16, true);
}
inline void bl(Code& c, std::uint32_t target) {
  const std::int32_t off = static_cast<std::int32_t>(target - (c.here() + 4));
  const std::uint32_t u = static_cast<std::uint32_t>(off);
  const std::uint32_t s = (u >> 24) & 1, i1 = (u >> 23) & 1, i2 = (u >> 22) & 1;
  const std::uint32_t j1 = (~i1 ^ s) & 1, j2 = (~i2 ^ s) & 1;
  c.w(0xF000 | s << 10 | ((u >> 12) & 0x3FF), 0xD000 | j1 << 13 | j2 << 11 | ((u >> 1) & 0x7FF));
}
inline bool bl_reaches(std::uint32_t from, std::uint32_t to) {
  const std::int64_t off = std::int64_t{to} - (std::int64_t{from} + 4);
  return off >= -(std::int64_t{1} << 24) && off < (std::int64_t{1} << 24);
}

// One 16- or 32-bit instruction that changes only r0-r5, the flags, the
// scratch area, the stack words above SP or (with the FPU) S0-S7.
inline void data_instruction(Code& c, FuzzedDataProvider& in, bool fpu) {
  const auto reg = [&] { return in.ConsumeIntegralInRange<unsigned>(0, 5); };
  const auto any_low = [&] { return in.ConsumeIntegralInRange<unsigned>(0, 7); };  // a source may be r6 or r7
  switch (in.ConsumeIntegralInRange<unsigned>(0, 15)) {
    case 0: c.h(0x2000 | reg() << 8 | in.ConsumeIntegral<std::uint8_t>()); break;                     // movs #imm8
    case 1: c.h((in.ConsumeBool() ? 0x1C00 : 0x1E00) | in.ConsumeIntegralInRange<unsigned>(0, 7) << 6 |
                any_low() << 3 | reg());
      break;  // adds/subs #imm3
    case 2: c.h((in.ConsumeBool() ? 0x1800 : 0x1A00) | any_low() << 6 | any_low() << 3 | reg()); break;  // adds/subs reg
    case 3: c.h(in.ConsumeIntegralInRange<unsigned>(0, 2) << 11 | in.ConsumeIntegralInRange<unsigned>(0, 31) << 6 |
                any_low() << 3 | reg());
      break;  // lsls/lsrs/asrs #imm5
    case 4: {  // the register data-processing group: rdn is written except by tst, cmp, cmn
      const unsigned op = in.ConsumeIntegralInRange<unsigned>(0, 15);
      c.h(0x4000 | op << 6 | any_low() << 3 | reg());
      break;
    }
    case 5: c.h(0x2800 | any_low() << 8 | in.ConsumeIntegral<std::uint8_t>()); break;  // cmp #imm8
    case 6: {  // ldr/str, ldrb/strb, ldrh/strh [r6, #imm]
      static constexpr std::uint32_t kOps[] = {0x6000, 0x6800, 0x7000, 0x7800, 0x8000, 0x8800};
      c.h(kOps[in.ConsumeIntegralInRange<unsigned>(0, 5)] | in.ConsumeIntegralInRange<unsigned>(0, 31) << 6 | 6u << 3 |
          reg());
      break;
    }
    case 7: c.h((in.ConsumeBool() ? 0x9000 : 0x9800) | reg() << 8 | in.ConsumeIntegralInRange<unsigned>(4, 100));
      break;  // str/ldr [sp, #imm8*4], above the words a busy wait uses
    case 8: c.w((in.ConsumeBool() ? 0xF8C6 : 0xF8D6), reg() << 12 | (in.ConsumeIntegralInRange<unsigned>(0, 0x7FC) & ~3u));
      break;  // str.w/ldr.w [r6, #imm12]
    case 9: c.w(0xFBB0 | any_low(), 0xF0F0 | reg() << 8 | any_low()); break;  // udiv
    case 10: c.w(0xFB90 | any_low(), 0xF0F0 | reg() << 8 | any_low()); break;  // sdiv
    case 11: c.h(0xBF00); break;                                              // nop
    case 12: {  // an IT block of one or two
      const unsigned cond = in.ConsumeIntegralInRange<unsigned>(0, 13);
      const bool two = in.ConsumeBool();
      const unsigned mask = two ? (((cond & 1) ^ (in.ConsumeBool() ? 1u : 0u)) << 3 | 0x4) : 0x8;
      c.h(0xBF00 | cond << 4 | mask);
      for (int k = 0; k < (two ? 2 : 1); ++k) c.h(0x1800 | any_low() << 6 | any_low() << 3 | reg());
      break;
    }
    case 13: c.h(0x4680 | any_low() << 3); break;  // mov r8, rX (a high register)
    case 14:
      if (fpu) {  // vmov sN, rX; vadd/vmul.f32; vmov rX, sN on S0-S7
        const unsigned sd = in.ConsumeIntegralInRange<unsigned>(0, 7), sn = in.ConsumeIntegralInRange<unsigned>(0, 7),
                       sm = in.ConsumeIntegralInRange<unsigned>(0, 7);
        switch (in.ConsumeIntegralInRange<unsigned>(0, 2)) {
          case 0: c.w(0xEE00 | sn >> 1, any_low() << 12 | 0x0A10 | (sn & 1) << 7); break;
          case 1:
            c.w((in.ConsumeBool() ? 0xEE30 : 0xEE20) | (sd & 1) << 6 | sn >> 1,
                (sd >> 1) << 12 | 0x0A00 | (sn & 1) << 7 | (sm & 1) << 5 | sm >> 1);
            break;
          default: c.w(0xEE10 | sn >> 1, reg() << 12 | 0x0A10 | (sn & 1) << 7); break;
        }
        break;
      }
      [[fallthrough]];
    default: c.h(0x4600 | (reg() & 7) | any_low() << 3); break;  // mov rX, rY
  }
}

// Forward branches waiting for their target: where they are, their kind.
struct ForwardBranch {
  std::size_t at;
  unsigned kind;  // 0 b, 1 b<cond>, 2 cbz/cbnz
  unsigned cond_or_reg;
  std::size_t left;  // instructions to skip before the target
};

// A stretch of straight code with forward branches inside it; calls: the
// functions it may call (their entries).
inline void stretch(Code& c, FuzzedDataProvider& in, bool fpu, const std::vector<std::uint32_t>& calls, unsigned length) {
  std::vector<ForwardBranch> open;
  const auto land = [&] {
    for (auto it = open.begin(); it != open.end();) {
      if (it->left-- > 0) {
        ++it;
        continue;
      }
      const std::int32_t off = static_cast<std::int32_t>(c.here() - (c.address_of(it->at) + 4));
      const std::uint32_t u = static_cast<std::uint32_t>(off);
      if (it->kind == 0) c.patch(it->at, 0xE000 | ((u >> 1) & 0x7FF));
      if (it->kind == 1) c.patch(it->at, 0xD000 | it->cond_or_reg << 8 | ((u >> 1) & 0xFF));
      if (it->kind == 2) c.patch(it->at, 0xB100 | (in.ConsumeBool() ? 0x800u : 0u) | ((u >> 6) & 1) << 9 | ((u >> 1) & 0x1F) << 3 | it->cond_or_reg);
      it = open.erase(it);
    }
  };
  for (unsigned n = 0; n < length; ++n) {
    land();
    const unsigned what = in.ConsumeIntegralInRange<unsigned>(0, 9);
    if (what == 0 && open.size() < 3) {
      // Short enough for every kind: at most 8 instructions of at most 4 bytes, and cbz's 126.
      ForwardBranch b{c.mark(), in.ConsumeIntegralInRange<unsigned>(0, 2), 0, in.ConsumeIntegralInRange<std::size_t>(0, 7)};
      if (b.kind == 2) b.left = std::max<std::size_t>(b.left, 1);  // cbz cannot branch to the next halfword
      b.cond_or_reg = b.kind == 1 ? in.ConsumeIntegralInRange<unsigned>(0, 13) : in.ConsumeIntegralInRange<unsigned>(0, 7);
      c.h(0xBF00);  // patched when its target comes
      open.push_back(b);
    } else if (what == 1 && !calls.empty()) {
      const std::uint32_t target = calls[in.ConsumeIntegralInRange<std::size_t>(0, calls.size() - 1)];
      if (bl_reaches(c.here(), target) && in.ConsumeBool()) {
        bl(c, target);
      } else {
        load_constant(c, 5, target | 1);
        c.h(0x4780 | 5u << 3);  // blx r5
      }
    } else {
      data_instruction(c, in, fpu);
    }
  }
  if (!open.empty()) c.h(0xBF00);  // (a branch that came last lands after it)
  while (!open.empty()) land();
}

// A literal load and its pool: ldr rX, [pc, #imm] over a word that follows.
inline void literal(Code& c, FuzzedDataProvider& in) {
  c.align4();
  c.h(0x4800 | in.ConsumeIntegralInRange<unsigned>(0, 5) << 8 | 0);  // the word at Align(PC + 4, 4)
  c.h(0xE001);                                                      // b over the pool
  c.w(in.ConsumeIntegral<std::uint16_t>(), in.ConsumeIntegral<std::uint16_t>());
}

// Where the next piece goes: anywhere free, or a multiple of 8 KiB from one already placed.
inline std::optional<std::uint32_t> place(FuzzedDataProvider& in, const std::vector<std::uint32_t>& taken, bool sram) {
  const auto free = [&](std::uint32_t a) {
    const std::uint32_t low = sram ? kSram : kFlash + 0x400, high = sram ? kSramCodeEnd : kFlashEnd;
    if (a < low || a + kPieceBytes > high) return false;
    return std::none_of(taken.begin(), taken.end(), [&](std::uint32_t t) { return a < t + kPieceBytes && t < a + kPieceBytes; });
  };
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::uint32_t a = 0;
    if (!taken.empty() && in.ConsumeBool()) {
      const std::uint32_t from = taken[in.ConsumeIntegralInRange<std::size_t>(0, taken.size() - 1)];
      const std::int32_t k = in.ConsumeIntegralInRange<std::int32_t>(-8, 8);
      a = from + static_cast<std::uint32_t>(k) * kSlotPeriod;
      if (sram) a = kSram + (a & 0x1FFFF);
    } else {
      a = (sram ? kSram : kFlash) + (in.ConsumeIntegralInRange<std::uint32_t>(0, sram ? 0x1D000 : 0xFFC00) & ~1u);
    }
    if (free(a)) return a;
  }
  return std::nullopt;
}

}  // namespace thumb_gen

inline ThumbProgram make_thumb_program(FuzzedDataProvider& in) {
  using namespace thumb_gen;
  std::vector<std::uint32_t> taken;
  const std::uint32_t main_at = place(in, taken, false).value_or(kFlash + 0x400);
  taken.push_back(main_at);
  const bool fpu = in.ConsumeBool(), systick = in.ConsumeBool();

  // Functions first, so that the main program knows where they are.
  std::vector<Code> functions;
  std::vector<std::uint32_t> entries;
  const unsigned count = in.ConsumeIntegralInRange<unsigned>(0, 4);
  for (unsigned f = 0; f < count; ++f) {
    const bool sram = in.ConsumeIntegralInRange<unsigned>(0, 3) == 0;
    const auto at = place(in, taken, sram);
    if (!at) break;
    taken.push_back(*at);
    Code c(*at);
    const bool frame = in.ConsumeBool();
    if (frame) c.h(0xB510);  // push {r4, lr}
    if (in.ConsumeBool()) literal(c, in);
    stretch(c, in, fpu, {}, in.ConsumeIntegralInRange<unsigned>(1, 24));
    c.h(frame ? 0xBD10 : 0x4770);  // pop {r4, pc} / bx lr
    functions.push_back(c);
    entries.push_back(*at);
  }

  std::optional<Code> handler;
  if (systick) {
    const auto at = place(in, taken, in.ConsumeBool());
    if (at) {
      taken.push_back(*at);
      Code c(*at);
      load_constant(c, 0, ThumbProgram::kHandlerCounter);
      c.h(0x6801);  // ldr r1, [r0]
      c.h(0x3101);  // adds r1, #1
      c.h(0x6001);  // str r1, [r0]
      if (fpu) {
        c.w(0xEE00 | 4u, 1u << 12 | 0x0A10);              // vmov s8, r1
        c.w(0xEE34, 0x4A04);                               // vadd.f32 s8, s8, s8
      }
      for (unsigned k = in.ConsumeIntegralInRange<unsigned>(0, 6); k > 0; --k)
        c.h(0x1800 | in.ConsumeIntegralInRange<unsigned>(0, 3) << 6 | in.ConsumeIntegralInRange<unsigned>(0, 3) << 3 |
            in.ConsumeIntegralInRange<unsigned>(0, 3));  // adds among r0-r3
      c.h(0x4770);  // bx lr
      handler = c;
    }
  }

  Code m(main_at);
  m.h(0xB0FF);  // sub sp, #508: the words above SP are the program's
  load_constant(m, 6, ThumbProgram::kScratch);
  if (fpu) {
    load_constant(m, 0, 0xE000ED88);  // CPACR: CP10 and CP11 open
    load_constant(m, 1, 0x00F00000);
    m.h(0x6001);  // str r1, [r0]
    m.w(0xF3BF, 0x8F4F);  // dsb
    m.w(0xF3BF, 0x8F6F);  // isb
  }
  // FLASH->ACR: the wait states, the prefetch buffer and the caches as the input has them.
  load_constant(m, 0, 0x40023C00);
  m.h(0x2000 | 1u << 8 | in.ConsumeIntegralInRange<unsigned>(0, 7));  // movs r1, #latency
  if (in.ConsumeBool()) {
    load_constant(m, 2, in.ConsumeIntegral<std::uint32_t>() & 0x1F00u);  // PRFTEN, ICEN, DCEN, ICRST, DCRST
    m.h(0x4311);  // orrs r1, r2
  }
  m.h(0x6001);  // str r1, [r0]
  if (handler) {
    load_constant(m, 0, 0xE000E014);  // SYST_RVR
    load_constant(m, 1, in.ConsumeIntegralInRange<std::uint32_t>(150, 3000));
    m.h(0x6001);
    load_constant(m, 0, 0xE000E010);  // SYST_CSR: on, interrupting, on the core clock
    m.h(0x2107);                      // movs r1, #7
    m.h(0x6001);
  }
  for (unsigned part = in.ConsumeIntegralInRange<unsigned>(1, 5); part > 0; --part) {
    switch (in.ConsumeIntegralInRange<unsigned>(0, 3)) {
      case 0: stretch(m, in, fpu, entries, in.ConsumeIntegralInRange<unsigned>(1, 30)); break;
      case 1: {  // a loop counted in r7
        m.h(0x2700 | in.ConsumeIntegralInRange<unsigned>(1, 12));  // movs r7, #n
        const std::uint32_t top = m.here();
        stretch(m, in, fpu, entries, in.ConsumeIntegralInRange<unsigned>(1, 20));
        m.h(0x3F01);  // subs r7, #1
        const std::int32_t back = static_cast<std::int32_t>(top - (m.here() + 4));
        if (back >= -256) {
          m.h(0xD100 | ((static_cast<std::uint32_t>(back) >> 1) & 0xFF));  // bne top
        } else {
          m.h(0xD000);  // beq over the b
          m.h(0xE000 | ((static_cast<std::uint32_t>(back - 2) >> 1) & 0x7FF));
        }
        break;
      }
      case 2: {  // a counted busy wait on a stack word
        m.h(0x2000 | in.ConsumeIntegralInRange<unsigned>(2, 250));  // movs r0, #n
        m.h(0x9002);                                                 // str r0, [sp, #8]
        const std::uint32_t top = m.here();
        m.h(0x9802);  // ldr r0, [sp, #8]
        m.h(0x3801);  // subs r0, #1
        m.h(0x9002);  // str r0, [sp, #8]
        m.h(0xD100 | ((static_cast<std::uint32_t>(top - (m.here() + 4)) >> 1) & 0xFF));  // bne top
        break;
      }
      default: literal(m, in); break;
    }
  }
  if (handler) {
    load_constant(m, 0, 0xE000E010);  // SYST_CSR: off, so that the run ends in thread mode
    m.h(0x2100);                      // movs r1, #0
    m.h(0x6001);
  }
  const std::uint32_t end = m.here();
  m.h(0xE7FE);  // b .

  ThumbProgram program;
  program.end = end;
  std::vector<std::uint8_t> vectors(kVectors * 4);
  const auto vector = [&](unsigned n, std::uint32_t value) {
    for (unsigned k = 0; k < 4; ++k) vectors[n * 4 + k] = static_cast<std::uint8_t>(value >> (8 * k));
  };
  // Every exception but SysTick goes to a "b ." of its own: a fault ends the run as one.
  const std::uint32_t spin = kFlash + kVectors * 4;
  for (unsigned n = 1; n < kVectors; ++n) vector(n, spin | 1);
  vector(0, ThumbProgram::kStackTop);
  vector(1, main_at | 1);
  if (handler) vector(15, handler->address() | 1);
  vectors.push_back(0xFE);
  vectors.push_back(0xE7);
  program.pieces.push_back({kFlash, vectors});
  program.pieces.push_back({main_at, m.bytes()});
  for (const Code& f : functions) program.pieces.push_back({f.address(), f.bytes()});
  if (handler) program.pieces.push_back({handler->address(), handler->bytes()});
  return program;
}

}  // namespace fuzz
