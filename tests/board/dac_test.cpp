// The DAC as software sees it: the nine views of the two holding registers,
// conversion with and without a trigger, the output lines, and the registers
// around them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/dac.h"

namespace {

using board::Dac;

constexpr std::uint32_t kWord = 0xFFFFFFFFu;

struct HoldCase {
  const char* name;
  std::uint32_t offset, value, lanes;
  std::uint16_t channel1, channel2;  // from 0x111 and 0x222
};

const HoldCase kHolds[] = {
    {"Right12Channel1", Dac::DHR12R1, 0xFFFFFABCu, kWord, 0xABC, 0x222},
    {"Right12Channel1SecondByte", Dac::DHR12R1, 0x0000AB00u, 0x0000FF00u, 0xB11, 0x222},
    {"Left12Channel1", Dac::DHR12L1, 0x0000ABC5u, kWord, 0xABC, 0x222},
    {"Left12Channel1LowByte", Dac::DHR12L1, 0x000000CDu, 0x000000FFu, 0x11C, 0x222},
    {"Right8Channel1", Dac::DHR8R1, 0x000001ABu, kWord, 0xAB0, 0x222},
    {"Right12Channel2", Dac::DHR12R2, 0x00000DEFu, kWord, 0x111, 0xDEF},
    {"Left12Channel2", Dac::DHR12L2, 0x0000DEF0u, kWord, 0x111, 0xDEF},
    {"Right8Channel2", Dac::DHR8R2, 0x000000DEu, kWord, 0x111, 0xDE0},
    {"Right12Dual", Dac::DHR12RD, 0xFDEFFABCu, kWord, 0xABC, 0xDEF},
    {"Right12DualLowHalfword", Dac::DHR12RD, 0x00000ABCu, 0x0000FFFFu, 0xABC, 0x222},
    {"Left12Dual", Dac::DHR12LD, 0xDEF0ABC0u, kWord, 0xABC, 0xDEF},
    {"Right8Dual", Dac::DHR8RD, 0x0000CDABu, kWord, 0xAB0, 0xCD0},
};

class DacHold : public ::testing::TestWithParam<HoldCase> {};

// Without a trigger each write reaches the output at once.
TEST_P(DacHold, WriteSetsTheHoldingRegistersAndTheOutputs) {
  const HoldCase& c = GetParam();
  Dac dac;
  dac.write(Dac::DHR12RD, 0x02220111u, kWord);
  dac.write(c.offset, c.value, c.lanes);
  EXPECT_EQ(dac.holding(1), c.channel1);
  EXPECT_EQ(dac.holding(2), c.channel2);
  EXPECT_EQ(dac.output(1), c.channel1);
  EXPECT_EQ(dac.output(2), c.channel2);
  EXPECT_EQ(dac.read(Dac::DOR1), c.channel1);
  EXPECT_EQ(dac.read(Dac::DOR2), c.channel2);
}

INSTANTIATE_TEST_SUITE_P(Views, DacHold, ::testing::ValuesIn(kHolds), [](const auto& info) { return info.param.name; });

TEST(Dac, EveryViewReadsTheHoldingRegisters) {
  Dac dac;
  dac.write(Dac::DHR12R1, 0xABC, kWord);
  dac.write(Dac::DHR12R2, 0x123, kWord);
  const struct {
    std::uint32_t offset, reads;
  } cases[] = {
      {Dac::DHR12R1, 0xABCu}, {Dac::DHR12L1, 0xABC0u}, {Dac::DHR8R1, 0xABu},
      {Dac::DHR12R2, 0x123u}, {Dac::DHR12L2, 0x1230u}, {Dac::DHR8R2, 0x12u},
      {Dac::DHR12RD, 0x01230ABCu}, {Dac::DHR12LD, 0x1230ABC0u}, {Dac::DHR8RD, 0x12ABu},
  };
  for (const auto& c : cases) EXPECT_EQ(dac.read(c.offset), c.reads) << c.offset;
}

struct TriggerCase {
  const char* name;
  std::uint32_t cr;       // channel 1's control bits
  std::uint32_t swtrigr;  // written after the holding register
  std::uint16_t before_trigger, after_trigger;
};

const TriggerCase kTriggers[] = {
    {"NoTriggerConvertsAtOnce", 0x1u, 0x0u, 0x456, 0x456},
    {"SoftwareTriggerWaitsForSwtrig", 0x3Du, 0x1u, 0x000, 0x456},   // EN, TEN, TSEL 7
    {"OtherChannelsTriggerDoesNothing", 0x3Du, 0x2u, 0x000, 0x000},
    {"TimerTriggerIgnoresSwtrig", 0x05u, 0x1u, 0x000, 0x000},       // EN, TEN, TSEL 0
};

class DacTrigger : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(DacTrigger, OutputFollowsTheHoldingRegisterWhenTriggered) {
  const TriggerCase& c = GetParam();
  Dac dac;
  dac.write(Dac::CR, c.cr, kWord);
  dac.write(Dac::DHR12R1, 0x456, kWord);
  EXPECT_EQ(dac.output(1), c.before_trigger);
  dac.write(Dac::SWTRIGR, c.swtrigr, kWord);
  EXPECT_EQ(dac.output(1), c.after_trigger);
  EXPECT_EQ(dac.read(Dac::SWTRIGR), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, DacTrigger, ::testing::ValuesIn(kTriggers),
                         [](const auto& info) { return info.param.name; });

TEST(Dac, OutputLineChangesOnlyForANewCode) {
  Dac dac;
  std::vector<std::uint16_t> codes1, codes2;
  dac.output_line(1).connect([&](std::uint16_t, std::uint16_t code) { codes1.push_back(code); });
  dac.output_line(2).connect([&](std::uint16_t, std::uint16_t code) { codes2.push_back(code); });
  for (const std::uint32_t code : {0x800u, 0x800u, 0xFFFu, 0x1FFFu, 0x000u}) dac.write(Dac::DHR12R1, code, kWord);
  dac.write(Dac::DHR12RD, 0x07FF0000u, kWord);  // channel 1 stays at 0
  EXPECT_EQ(codes1, (std::vector<std::uint16_t>{0x800, 0xFFF, 0x000}));
  EXPECT_EQ(codes2, (std::vector<std::uint16_t>{0x7FF}));
}

TEST(Dac, ControlStatusAndOutputRegisters) {
  Dac dac;
  dac.write(Dac::CR, kWord, kWord);
  EXPECT_EQ(dac.read(Dac::CR), 0x3FFF3FFFu);  // both channels' fields, nothing between
  EXPECT_EQ(dac.cr(), 0x3FFF3FFFu);
  EXPECT_TRUE(dac.enabled(1));
  EXPECT_TRUE(dac.enabled(2));
  dac.write(Dac::CR, 0x00000000u, 0xFFFF0000u);
  EXPECT_TRUE(dac.enabled(1));
  EXPECT_FALSE(dac.enabled(2));
  dac.write(Dac::SR, kWord, kWord);  // no underrun ever raised: clearing leaves 0
  EXPECT_EQ(dac.read(Dac::SR), 0u);
  dac.write(Dac::DHR12R2, 0x321u, kWord);
  dac.write(Dac::DOR2, 0x0u, kWord);  // read-only
  EXPECT_EQ(dac.read(Dac::DOR2), 0x321u);
}

TEST(Dac, ResetClearsTheRegistersAndBringsBothOutputsToZero) {
  Dac dac;
  std::vector<std::uint16_t> codes;
  dac.output_line(2).connect([&](std::uint16_t, std::uint16_t code) { codes.push_back(code); });
  dac.write(Dac::DHR12RD, 0x0ABC0123u, kWord);
  dac.write(Dac::CR, 0x3FFF3FFFu, kWord);
  dac.reset();
  for (std::uint32_t offset = 0; offset <= Dac::SR; offset += 4) EXPECT_EQ(dac.read(offset), 0u) << offset;
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{0xABC, 0x000}));
}

TEST(Dac, OffsetsBeyondTheRegistersAreNotModelled) {
  Dac dac;
  for (const std::uint32_t offset : {0x38u, 0x3Cu, 0x3FCu}) {
    SCOPED_TRACE(offset);
    EXPECT_THROW(dac.read(offset), board::UnmodelledRegister);
    EXPECT_THROW(dac.write(offset, 0, kWord), board::UnmodelledRegister);
  }
}

}  // namespace
