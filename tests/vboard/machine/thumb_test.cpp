// Thumb-2 decoding as the machine uses it: instruction boundaries, the
// Cortex-M4's instruction costs, floating-point instructions, and what each
// memory instruction accesses and which registers it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "vboard/thumb.h"

namespace {

TEST(Thumb, CountsNarrowAndWideInstructionsAndSpotsBranchToSelf) {
  struct Case {
    std::vector<std::uint8_t> code;
    unsigned instructions;
    bool self_loop;
  } cases[] = {
      {{0xFE, 0xE7}, 1, true},                                    // b.n .
      {{0xFF, 0xF7, 0xFE, 0xBF}, 1, true},                        // b.w .
      {{0x00, 0xBF, 0xFE, 0xE7}, 2, false},                       // nop; b.n . (not a lone branch)
      {{0x01, 0x33, 0x9D, 0xF8, 0x04, 0x30, 0xF9, 0xD1}, 3, false},  // adds; ldrb.w; bne
      {{0x4F, 0xF0, 0x00, 0x0A, 0x70, 0x47}, 2, false},          // mov.w; bx lr
      {{0xE7, 0xE7}, 1, false},                                   // b.n to elsewhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.code));
    EXPECT_EQ(vboard::thumb::decode(0, c.code).size(), c.instructions);
    EXPECT_EQ(vboard::thumb::is_branch_to_self(c.code), c.self_loop);
  }
}

std::vector<std::uint8_t> halfwords(std::initializer_list<std::uint16_t> hws) {
  std::vector<std::uint8_t> b;
  for (const std::uint16_t h : hws) {
    b.push_back(static_cast<std::uint8_t>(h));
    b.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return b;
}

TEST(Thumb, EstimatesCortexM4Cycles) {
  struct Case {
    const char* code;
    std::vector<std::uint8_t> bytes;
    unsigned cycles;
  } cases[] = {
      {"ldr r3, [sp, #24]", halfwords({0x9B06}), 2},
      {"str; ldr (nothing pipelined behind a store); cmp; bgt", halfwords({0x9306, 0x9B06, 0x42B3, 0xDCFE}), 5},
      {"ldr r0, [r1]; ldr r2, [r1] (pipelined)", halfwords({0x6808, 0x680A}), 3},
      {"ldr r0, [r1]; ldr r2, [r0] (addressed by the load before)", halfwords({0x6808, 0x6802}), 4},
      {"str r0, [r1, r2]", halfwords({0x5088}), 2},
      {"ldr r0, [r1]; str r0, [r1, r2] (behind a load)", halfwords({0x6808, 0x5088}), 3},
      {"push {r4, r5, lr}", halfwords({0xB530}), 4},
      {"pop {r4, pc}", halfwords({0xBD10}), 3},
      {"sdiv r0, r1, r2", halfwords({0xFB91, 0xF0F2}), 6},
      {"mla r0, r1, r2, r3", halfwords({0xFB01, 0x3002}), 2},
      {"mul.w r0, r1, r2", halfwords({0xFB01, 0xF002}), 1},
      {"smull r0, r1, r2, r3", halfwords({0xFB82, 0x0103}), 1},
      {"vdiv.f32 s0, s1, s2", halfwords({0xEE80, 0x0A81}), 14},
      {"vsqrt.f32 s0, s1", halfwords({0xEEB1, 0x0AE0}), 14},
      {"vldr s0, [r0]", halfwords({0xED90, 0x0A00}), 2},
      {"vpush {s16-s31}", halfwords({0xED2D, 0x8A10}), 17},
      {"vmov r0, s0", halfwords({0xEE10, 0x0A10}), 1},
      {"vmov s0, r0", halfwords({0xEE00, 0x0A10}), 1},
      {"vmla.f32 s0, s1, s2", halfwords({0xEE00, 0x0A81}), 3},
      {"ldrd r0, r1, [r2]", halfwords({0xE9D2, 0x0100}), 3},
      {"ldr.w r0, [r1, #4]", halfwords({0xF8D1, 0x0004}), 2},
      {"ldmia.w r0, {r1-r4}", halfwords({0xE890, 0x001E}), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(vboard::thumb::cortex_m4_starts(vboard::thumb::decode(0, c.bytes), {}), c.cycles);
  }
}

TEST(Thumb, FindsTheFirstFloatingPointInstruction) {
  struct Case {
    const char* code;
    std::vector<std::uint8_t> bytes;
    std::optional<std::size_t> at;
  } cases[] = {
      {"movs; vmov s0, r0", halfwords({0x2001, 0xEE00, 0x0A10}), 2},
      {"vldr s0, [r0]", halfwords({0xED90, 0x0A00}), 0},
      {"ldr.w; str", halfwords({0xF8D1, 0x0004, 0x9306}), std::nullopt},
      {"mcr p15 (not CP10/11)", halfwords({0xEE01, 0x0F10}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto code = vboard::thumb::decode(0, c.bytes);
    const auto fp = std::find_if(code.begin(), code.end(), vboard::thumb::is_fp);
    EXPECT_EQ(fp == code.end() ? std::nullopt : std::optional<std::size_t>(fp->address), c.at);
  }
}

// What each memory instruction accesses and which registers it writes:
// what the board needs to tell which instruction made a peripheral access.
TEST(Thumb, DecodesMemoryAccessesAndWrittenRegisters) {
  using vboard::thumb::MemoryAccess;
  constexpr std::uint8_t none = MemoryAccess::kNone;
  struct Case {
    const char* code;
    std::uint16_t hw1, hw2;
    std::optional<MemoryAccess> access;
    std::uint16_t writes;
  } cases[] = {
      {"str r3, [r1, #24]", 0x618B, 0, MemoryAccess{true, 1, none, 0, 3, 24, false, false, 4, 1}, 0},
      {"ldrb r2, [r5]", 0x782A, 0, MemoryAccess{false, 5, none, 0, none, 0, false, false, 1, 1}, 1u << 2},
      {"ldr r3, [pc, #580]", 0x4B91, 0, MemoryAccess{false, 15, none, 0, none, 580, false, false, 4, 1}, 1u << 3},
      {"ldr r3, [sp, #24]", 0x9B06, 0, MemoryAccess{false, 13, none, 0, none, 24, false, false, 4, 1}, 1u << 3},
      {"push {r4-r7, lr}", 0xB5F0, 0, MemoryAccess{true, 13, none, 0, none, 0, false, true, 4, 5}, 1u << 13},
      // One register listed: a store of that register, not of the one in bits 2:0.
      {"push {r3}", 0xB408, 0, MemoryAccess{true, 13, none, 0, 3, 0, false, true, 4, 1}, 1u << 13},
      {"push {lr}", 0xB500, 0, MemoryAccess{true, 13, none, 0, 14, 0, false, true, 4, 1}, 1u << 13},
      {"stmia r0!, {r3}", 0xC008, 0, MemoryAccess{true, 0, none, 0, 3, 0, false, false, 4, 1}, 1u << 0},
      {"pop {r4-r7, pc}", 0xBDF0, 0, MemoryAccess{false, 13, none, 0, none, 0, false, false, 4, 5},
       0xF0 | 1u << 13 | 1u << 15},
      {"ldr.w r3, [r0, r3, lsl #2]", 0xF850, 0x3023, MemoryAccess{false, 0, 3, 2, none, 0, false, false, 4, 1}, 1u << 3},
      {"str.w r0, [fp], #4", 0xF84B, 0x0B04, MemoryAccess{true, 11, none, 0, 0, 4, true, false, 4, 1}, 1u << 11},
      {"strd r4, r4, [sp, #8]", 0xE9CD, 0x4402, MemoryAccess{true, 13, none, 0, none, 8, false, false, 4, 2}, 0},
      {"stmdb sp!, {r4-r11, lr}", 0xE92D, 0x4FF0, MemoryAccess{true, 13, none, 0, none, 0, false, true, 4, 9}, 1u << 13},
      {"vldr s0, [r0]", 0xED90, 0x0A00, MemoryAccess{false, 0, none, 0, none, 0, false, false, 4, 1}, 0},
      {"pld [r0]", 0xF890, 0xF000, std::nullopt, 0},
      {"adds r3, #1", 0x3301, 0, std::nullopt, 1u << 3},
      {"cmp r3, r6", 0x42B3, 0, std::nullopt, 0},
      {"smull r3, r0, r3, r4", 0xFB83, 0x3004, std::nullopt, 1u << 3 | 1u << 0},
      {"mov.w sl, #0", 0xF04F, 0x0A00, std::nullopt, 1u << 10},
      {"bl", 0xF7FF, 0xFF46, std::nullopt, 1u << 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    vboard::thumb::Instruction i{0x08000000, c.hw1, c.hw2, static_cast<std::uint8_t>(c.hw2 != 0 || vboard::thumb::starts_wide(c.hw1) ? 4 : 2)};
    const auto a = vboard::thumb::memory_access(i);
    ASSERT_EQ(a.has_value(), c.access.has_value());
    if (a) {
      EXPECT_EQ(a->store, c.access->store);
      EXPECT_EQ(a->base, c.access->base);
      EXPECT_EQ(a->index, c.access->index);
      EXPECT_EQ(a->shift, c.access->shift);
      EXPECT_EQ(a->value, c.access->value);
      EXPECT_EQ(a->offset, c.access->offset);
      EXPECT_EQ(a->post_indexed, c.access->post_indexed);
      EXPECT_EQ(a->decrement_before, c.access->decrement_before);
      EXPECT_EQ(a->size, c.access->size);
      EXPECT_EQ(a->count, c.access->count);
    }
    EXPECT_EQ(vboard::thumb::written_registers(i), c.writes);
  }
}

}  // namespace
