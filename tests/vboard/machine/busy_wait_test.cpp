// Counted busy waits run in one step must leave the board exactly as running
// every pass does: registers, flags, the counter, the cycles and the
// instructions, under every timing model; and loops that are not counted
// busy waits must run pass by pass.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "vboard/elf_image.h"
#include "vboard/machine.h"
#include "vboard/stm32f407_board.h"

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

}  // namespace
