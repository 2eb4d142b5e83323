// The interrupt controller as software reaches it at 0xE000E100, and the
// request lines the peripherals drive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_fixture.h"

namespace {

using board_test::ChipTest;

constexpr std::uint32_t kIser = 0xE000E100u, kIcer = 0xE000E180u, kIspr = 0xE000E200u, kIcpr = 0xE000E280u,
                        kIabr = 0xE000E300u, kIp = 0xE000E400u, kStir = 0xE000EF00u;

using NvicRegisters = ChipTest;

TEST_F(NvicRegisters, SetAndClearRegistersReachEachLine) {
  for (unsigned irq : {0u, 31u, 32u, 50u, 64u, 81u}) {
    SCOPED_TRACE("irq " + std::to_string(irq));
    const std::uint32_t word = 4 * (irq / 32), bit = 1u << (irq % 32);
    write(kIser + word, bit);
    EXPECT_TRUE(chip.nvic.enabled(irq));
    EXPECT_EQ(read(kIser + word), bit);
    EXPECT_EQ(read(kIcer + word), bit);  // both read the enable state
    write(kIcer + word, bit);
    EXPECT_FALSE(chip.nvic.enabled(irq));

    write(kIspr + word, bit);
    EXPECT_TRUE(chip.nvic.pending(irq));
    EXPECT_EQ(read(kIcpr + word), bit);
    write(kIcpr + word, bit);
    EXPECT_FALSE(chip.nvic.pending(irq));

    write(kStir, irq);
    EXPECT_TRUE(chip.nvic.pending(irq));
    chip.nvic.set_active(irq, true);
    EXPECT_EQ(read(kIabr + word), bit);
    write(kIabr + word, 0);  // read-only
    EXPECT_TRUE(chip.nvic.active(irq));
    chip.nvic.set_active(irq, false);
  }
}

TEST_F(NvicRegisters, LinesBeyondTheDevicesReadAsZero) {
  write(kIser + 8, 0xFFFFFFFFu);
  EXPECT_EQ(read(kIser + 8), 0x3FFFFu);  // lines 64 to 81
  for (std::uint32_t word = 12; word < 32; word += 4) {
    write(kIspr + word, 0xFFFFFFFFu);
    EXPECT_EQ(read(kIspr + word), 0u) << word;
  }
  write(kIp + 80, 0xFFFFFFFFu);
  EXPECT_EQ(read(kIp + 80), 0xF0F0u);  // priority bytes 80 and 81 only
  EXPECT_EQ(read(kIp + 0xEC), 0u);
}

TEST_F(NvicRegisters, PriorityBytesKeepTheirTopFourBitsAtAnyWidth) {
  write(kIp + 50, 0xFF, 1);
  EXPECT_EQ(chip.nvic.priority(50), 0xF0);
  EXPECT_EQ(read(kIp + 50, 1), 0xF0u);
  EXPECT_EQ(read(kIp + 48), 0x00F00000u);

  write(kIp + 50, 0x3456, 2);  // half-word: bytes 50 and 51
  EXPECT_EQ(chip.nvic.priority(50), 0x50);
  EXPECT_EQ(chip.nvic.priority(51), 0x30);
  EXPECT_EQ(chip.nvic.priority(49), 0x00);

  write(kIp + 48, 0x12345678u);  // word: bytes 48 to 51
  EXPECT_EQ(read(kIp + 48), 0x10305070u);
  EXPECT_EQ(read(kIp + 49, 1), 0x50u);
  EXPECT_EQ(read(kIp + 50, 2), 0x1030u);
}

TEST_F(NvicRegisters, UnmodelledRegistersThrow) {
  for (std::uint32_t address : {0xE000E000u, 0xE000E120u, 0xE000E4F0u, 0xE000ED90u, 0xE000EF04u}) {
    EXPECT_THROW(read(address), board::BusError) << std::hex << address;
    EXPECT_THROW(write(address, 0), board::BusError) << std::hex << address;
  }
  EXPECT_EQ(read(0xE000E004u), 2u);  // ICTR: up to 96 lines
}

struct Line {
  unsigned irq;
  std::uint8_t priority;
  bool enabled, pending, active;
};
struct HighestCase {
  const char* name;
  std::vector<Line> lines;
  int expected;
};

class HighestPending : public ::testing::TestWithParam<HighestCase> {};

TEST_P(HighestPending, PicksTheMostUrgentReadyLine) {
  board::Nvic nvic;
  for (const Line& l : GetParam().lines) {
    nvic.write(board::Nvic::IP + l.irq / 4 * 4, std::uint32_t{l.priority} << (8 * (l.irq % 4)), 0xFFu << (8 * (l.irq % 4)));
    if (l.enabled) nvic.write(board::Nvic::ISER + l.irq / 32 * 4, 1u << (l.irq % 32), 0xFFFFFFFFu);
    if (l.active) nvic.set_active(l.irq, true);
    if (l.pending) nvic.set_pending(l.irq);
  }
  EXPECT_EQ(nvic.highest_pending(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HighestPending,
    ::testing::Values(
        HighestCase{"none", {}, -1},
        HighestCase{"enabled_not_pending", {{50, 0, true, false, false}}, -1},
        HighestCase{"pending_not_enabled", {{50, 0, false, true, false}}, -1},
        HighestCase{"one_ready", {{50, 0, true, true, false}}, 50},
        HighestCase{"active_is_not_taken_again", {{50, 0, true, true, true}}, -1},
        HighestCase{"lower_value_wins", {{10, 0x80, true, true, false}, {50, 0x10, true, true, false}}, 50},
        HighestCase{"tie_goes_to_the_lower_number", {{60, 0x20, true, true, false}, {7, 0x20, true, true, false}}, 7},
        HighestCase{"disabled_urgent_line_ignored", {{3, 0x00, false, true, false}, {81, 0xF0, true, true, false}}, 81}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NvicRequest, LevelRequestPendsUntilTakenAndAgainIfStillAsserted) {
  board::Nvic nvic;
  nvic.set_request(50, true);
  EXPECT_TRUE(nvic.pending(50));
  nvic.clear_pending(50);  // the request still stands: no change
  EXPECT_TRUE(nvic.pending(50));

  nvic.set_active(50, true);  // entry
  EXPECT_FALSE(nvic.pending(50));
  nvic.set_active(50, false);  // return with the request still asserted
  EXPECT_TRUE(nvic.pending(50));

  nvic.set_active(50, true);
  nvic.set_request(50, false);  // the handler clears the source
  nvic.set_active(50, false);
  EXPECT_FALSE(nvic.pending(50));
}

TEST(NvicRequest, RequestThatDropsBeforeEntryStaysPending) {
  board::Nvic nvic;
  nvic.set_request(50, true);
  nvic.set_request(50, false);
  EXPECT_TRUE(nvic.pending(50));
  nvic.clear_pending(50);
  EXPECT_FALSE(nvic.pending(50));
}

TEST(NvicRequest, NewRequestInsideTheHandlerIsNotLost) {
  board::Nvic nvic;
  nvic.set_request(50, true);
  nvic.set_active(50, true);
  nvic.set_request(50, false);
  nvic.set_request(50, true);  // a rising edge while active
  EXPECT_TRUE(nvic.pending(50));
  EXPECT_TRUE(nvic.active(50));
}

// Lines of several blocks on one input: the input is asserted while any is.
TEST(NvicRequest, SharedLinesAreOred) {
  board::Nvic nvic;
  board::IrqLine a, b, c;
  a.connect(nvic, 25);
  b.connect(nvic, 25, &a);
  c.connect(nvic, 25, &a);
  const struct {
    board::IrqLine* line;
    bool level, input;
  } steps[] = {{&b, true, true}, {&a, true, true}, {&b, false, true}, {&c, true, true},
               {&a, false, true}, {&c, false, false}, {&a, true, true}};
  for (const auto& s : steps) {
    s.line->set(s.level);
    EXPECT_EQ(nvic.request(25), s.input);
  }
}

}  // namespace
