// Counted busy waits run in one step must leave the board exactly as running
// every pass does: registers, flags, the counter, the cycles and the
// instructions, under every timing model; and loops that are not counted
// busy waits must run pass by pass.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <vector>

#include "vboard/busy_wait.h"
#include "vboard/elf_image.h"
#include "vboard/machine.h"
#include "vboard/stm32f407_board.h"
#include "vboard/thumb.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::vector<std::uint32_t> registers;
  std::uint64_t counter = 0, cycles = 0, instructions = 0, skipped = 0;
};

Outcome run(const vboard::ElfImage& image, vboard::Timing timing, bool fast_forward) {
  vboard::Stm32f407Board board;
  vboard::Machine machine(board, image, {timing, fast_forward});
  const auto result = machine.run(0.5L);
  EXPECT_EQ(result.outcome, vboard::Outcome::completed) << result.report;
  Outcome o;
  for (unsigned r = 0; r < 16; ++r) o.registers.push_back(machine.cpu().reg(vboard::r_reg(r)));
  o.registers.push_back(machine.cpu().reg(vboard::Reg::apsr_nzcv));
  const auto counter = image.symbol("counter").address;
  o.counter = machine.peek(counter, 4).value_or(0) | std::uint64_t{machine.peek(counter + 4, 4).value_or(0)} << 32;
  o.cycles = machine.cycles();
  o.instructions = machine.instructions();
  o.skipped = machine.fast_forwarded_passes();
  return o;
}

struct Shape {
  int number;
  const char* what;
  bool counted;  // a counted busy wait: its passes are skipped
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.what; }

class BusyWaits : public ::testing::TestWithParam<std::tuple<Shape, vboard::Timing>> {};

TEST_P(BusyWaits, OneStepLeavesWhatEveryPassLeaves) {
  const auto& [shape, timing] = GetParam();
  const fs::path file = fs::path(TONELOCK_VBOARD_IMAGES) / fmt::format("wait_{}.elf", shape.number);
  if (!fs::exists(file)) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  const auto image = vboard::ElfImage::load(file);
  const Outcome plain = run(image, timing, false);
  const Outcome fast = run(image, timing, true);
  EXPECT_EQ(plain.skipped, 0u);
  EXPECT_EQ(fast.registers, plain.registers);
  EXPECT_EQ(fast.counter, plain.counter);
  EXPECT_EQ(fast.cycles, plain.cycles);
  EXPECT_EQ(fast.instructions, plain.instructions);
  if (shape.counted) {
    EXPECT_GT(fast.skipped, 1000u) << "not fast-forwarded";
  } else {
    EXPECT_EQ(fast.skipped, 0u) << "fast-forwarded a loop that is not a counted busy wait";
  }
}

const Shape kShapes[] = {
    {1, "delay_down_signed", true},     {2, "refresh_up_two_blocks", true}, {3, "up_by_3_until_equal", true},
    {4, "down_to_zero_by_subs", true},  {5, "up_to_the_signed_wrap", true}, {6, "wide_up_to_an_unsigned_bound_near_the_wrap", true},
    {7, "reads_another_word", false},   {8, "writes_another_word", false},
};

INSTANTIATE_TEST_SUITE_P(Shapes, BusyWaits,
                         ::testing::Combine(::testing::ValuesIn(kShapes),
                                            ::testing::Values(vboard::Timing::instruction, vboard::Timing::cortex_m4,
                                                              vboard::Timing::chip)),
                         [](const auto& info) {
                           const vboard::Timing t = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).what) + "_" +
                                  (t == vboard::Timing::instruction ? "instruction"
                                   : t == vboard::Timing::cortex_m4 ? "cortex_m4"
                                                                    : "chip");
                         });

// skip() against the interpreter run pass by pass, over loops of every
// shape its arithmetic follows (counting down or up to a bound, values that
// step with the counter, against it or not at all, flags from a move, an
// addition, a comparison, conditions of one flag pair or both) from random
// states near their bounds and across the wraps: it takes no pass that does
// not stay, leaves what those passes leave, and takes them all when it can.
vboard::CodeBlock block(vboard::Address address, std::initializer_list<std::uint16_t> halfwords) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint16_t h : halfwords) {
    bytes.push_back(static_cast<std::uint8_t>(h));
    bytes.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return {address, static_cast<std::uint32_t>(bytes.size()), vboard::thumb::decode(address, bytes)};
}

struct Loop {
  const char* what;
  std::vector<vboard::CodeBlock> blocks;
  unsigned counter;  // the register the bound is compared with, or 16: none
  bool in_one_step = true;  // passes are taken many at once
};

TEST(BusyWaitSkip, TakesThePassesTheInterpreterRuns) {
  constexpr vboard::Address kAt = 0x08000100u;
  const Loop loops[] = {
      // ldr r3, [sp, #4]; subs r3, #1; str r3, [sp, #4]; bne .
      {"down_to_zero", {block(kAt, {0x9B01, 0x3B01, 0x9301, 0xD1FB})}, 16},
      // ldr r2, [sp]; adds r2, #1; str r2, [sp]; b B / B: cmp r2, r4; blt A
      {"up_to_a_register_two_blocks", {block(kAt, {0x9A00, 0x3201, 0x9200, 0xE7FF}), block(kAt + 8, {0x42A2, 0xDBF9})}, 4},
      // ldr r1, [r0]; subs r1, #2; str r1, [r0]; movs r2, r1; bpl .
      // (a decision on a move's flags is taken a pass at a time)
      {"flags_of_a_move", {block(kAt, {0x6801, 0x3902, 0x6001, 0x000A, 0xD5FA})}, 16, false},
      // ldr r1, [r0]; adds r1, #3; str r1, [r0]; cmp r1, r5; bls .
      {"unsigned_bound_both_flags", {block(kAt, {0x6801, 0x3103, 0x6001, 0x42A9, 0xD9FA})}, 5},
      // ldr r1, [r0]; adds r2, r1, #5; subs r1, #1; str r1, [r0]; cmp r2, r6; bne .
      {"a_value_that_steps_with_it", {block(kAt, {0x6801, 0x1D4A, 0x3901, 0x6001, 0x42B2, 0xD1F9})}, 6},
      // ldr r1, [r0]; subs r2, r6, r1; adds r1, #1; str r1, [r0]; cmp r2, #0; bgt .
      {"a_value_that_steps_against_it", {block(kAt, {0x6801, 0x1A72, 0x3101, 0x6001, 0x2A00, 0xDCF9})}, 6},
  };
  std::mt19937 random(7);
  for (const Loop& loop : loops) {
    SCOPED_TRACE(loop.what);
    std::vector<const vboard::CodeBlock*> path;
    for (const vboard::CodeBlock& b : loop.blocks) path.push_back(&b);
    const auto wait = vboard::BusyWait::recognise(path);
    ASSERT_TRUE(wait.has_value()) << "not recognised";
    unsigned all_taken = 0;
    for (int trial = 0; trial < 2000; ++trial) {
      vboard::BusyWait::State at;
      for (auto& r : at.r) r = static_cast<std::uint32_t>(random());
      at.nzcv = static_cast<std::uint32_t>(random()) & 0xF0000000u;
      // The counter near its bound, near a wrap, or anywhere.
      const std::uint32_t bound = loop.counter < 16 ? at.r[loop.counter] : 0;
      const std::uint32_t near[] = {bound, 0x7FFFFFF0u, 0xFFFFFFF0u, 0x10u, static_cast<std::uint32_t>(random())};
      at.word = near[random() % std::size(near)] + static_cast<std::uint32_t>(random() % 400) - 200;
      if (random() % 4 == 0) at.r[6] = at.word + static_cast<std::uint32_t>(random() % 300);
      const std::uint64_t limit = 1 + random() % 300;

      const auto [passes, end] = wait->skip(at, limit);
      std::uint64_t stay = 0;
      vboard::BusyWait::State s = at, after_skipped = at;
      while (stay < limit) {
        const auto p = wait->run(s);
        if (!p.stays) break;
        s = p.end;
        if (++stay == passes) after_skipped = s;
      }
      ASSERT_LE(passes, stay) << "trial " << trial;
      if (passes > 0) {
        ASSERT_EQ(end, after_skipped) << "trial " << trial;
      }
      if (passes == stay && stay > 2) ++all_taken;
    }
    if (loop.in_one_step) {
      EXPECT_GT(all_taken, 100u) << "the passes were not taken in one step";
    }
  }
}

}  // namespace
