// A GPIO port as software and the outside world see it: reset values, the
// set/reset register, partial writes, what IDR reads for each mode and pull,
// the pin signal's changes, and offsets the port does not have.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "board/gpio_port.h"

namespace {

using board::GpioPort;

constexpr std::uint32_t kWord = 0xFFFFFFFFu;

struct ResetCase {
  char letter;
  std::uint32_t moder, otyper, ospeedr, pupdr, idr, odr;
};

// A and B come out of reset with their debug pins in alternate mode (which
// read their latch, whatever the pull); the others all floating inputs.
const ResetCase kResets[] = {
    {'A', 0xA8000000u, 0, 0x00000000u, 0x64000000u, 0, 0},
    {'B', 0x00000280u, 0, 0x000000C0u, 0x00000100u, 0, 0},
    {'C', 0, 0, 0, 0, 0, 0},
    {'E', 0, 0, 0, 0, 0, 0},
};

TEST(GpioPort, ResetValuesOfEachPort) {
  for (const ResetCase& c : kResets) {
    SCOPED_TRACE(c.letter);
    GpioPort port(c.letter);
    EXPECT_EQ(port.read(GpioPort::MODER), c.moder);
    EXPECT_EQ(port.read(GpioPort::OTYPER), c.otyper);
    EXPECT_EQ(port.read(GpioPort::OSPEEDR), c.ospeedr);
    EXPECT_EQ(port.read(GpioPort::PUPDR), c.pupdr);
    EXPECT_EQ(port.read(GpioPort::IDR), c.idr);
    EXPECT_EQ(port.read(GpioPort::ODR), c.odr);
    EXPECT_EQ(port.pins().value(), c.idr);
    for (const std::uint32_t offset : {GpioPort::LCKR, GpioPort::AFRL, GpioPort::AFRH, GpioPort::BSRR})
      EXPECT_EQ(port.read(offset), 0u) << offset;
  }
}

struct OutputCase {
  const char* name;
  std::uint32_t offset, value, lanes;
  std::uint16_t odr;  // from 0x00F0
};

const OutputCase kOutputs[] = {
    {"BsrrSets", GpioPort::BSRR, 0x0000000Fu, kWord, 0x00FFu},
    {"BsrrResets", GpioPort::BSRR, 0x00300000u, kWord, 0x00C0u},
    {"BsrrSetWinsOverReset", GpioPort::BSRR, 0x00810081u, kWord, 0x00F1u},
    {"BsrrUpperHalfwordOnlyResets", GpioPort::BSRR, 0x00F0000Fu, 0xFFFF0000u, 0x0000u},
    {"BsrrByteLaneOneSetsTheUpperPins", GpioPort::BSRR, 0xFFFF8000u, 0x0000FF00u, 0x80F0u},
    {"BsrrNothingWrittenChangesNothing", GpioPort::BSRR, 0u, kWord, 0x00F0u},
    {"OdrTakesSixteenBits", GpioPort::ODR, 0xABCD1234u, kWord, 0x1234u},
    {"OdrByteLeavesTheOtherByte", GpioPort::ODR, 0x0000AB0Fu, 0x000000FFu, 0x000Fu},
    {"OdrUpperHalfwordChangesNothing", GpioPort::ODR, 0xFFFF0000u, 0xFFFF0000u, 0x00F0u},
};

class GpioOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(GpioOutput, WriteSetsTheOutputLatch) {
  const OutputCase& c = GetParam();
  GpioPort port('E');
  port.write(GpioPort::MODER, 0x55555555u, kWord);  // all outputs
  port.write(GpioPort::ODR, 0x00F0u, kWord);
  port.write(c.offset, c.value, c.lanes);
  EXPECT_EQ(port.odr(), c.odr);
  EXPECT_EQ(port.read(GpioPort::ODR), c.odr);
  EXPECT_EQ(port.read(GpioPort::IDR), c.odr);
  EXPECT_EQ(port.pins().value(), c.odr);
  EXPECT_EQ(port.read(GpioPort::BSRR), 0u);  // write-only
}

INSTANTIATE_TEST_SUITE_P(Writes, GpioOutput, ::testing::ValuesIn(kOutputs),
                         [](const auto& info) { return info.param.name; });

// What pin 3 reads for each mode and pull, with and without a source on it.
struct LevelCase {
  const char* name;
  GpioPort::Mode mode;
  std::uint32_t pull;  // PUPDR code: 0 none, 1 up, 2 down
  bool latch;          // ODR bit
  int driven;          // -1: no source, else the level driven
  bool reads;
};

const LevelCase kLevels[] = {
    {"FloatingInputReadsLow", GpioPort::Mode::input, 0, true, -1, false},
    {"PulledUpInputReadsHigh", GpioPort::Mode::input, 1, false, -1, true},
    {"PulledDownInputReadsLow", GpioPort::Mode::input, 2, true, -1, false},
    {"DrivenInputReadsItsSource", GpioPort::Mode::input, 0, false, 1, true},
    {"SourceBeatsThePullUp", GpioPort::Mode::input, 1, true, 0, false},
    {"OutputReadsItsLatch", GpioPort::Mode::output, 0, true, 0, true},
    {"OutputLowDespiteAPullUp", GpioPort::Mode::output, 1, false, -1, false},
    {"AlternateReadsItsLatch", GpioPort::Mode::alternate, 0, true, -1, true},
    {"AnalogReadsLow", GpioPort::Mode::analog, 1, true, 1, false},
};

class GpioLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(GpioLevel, IdrShowsThePin) {
  const LevelCase& c = GetParam();
  constexpr unsigned pin = 3;
  GpioPort port('D');
  port.write(GpioPort::ODR, c.latch ? 1u << pin : 0u, kWord);
  port.write(GpioPort::PUPDR, c.pull << (2 * pin), kWord);
  port.write(GpioPort::MODER, static_cast<std::uint32_t>(c.mode) << (2 * pin), kWord);
  if (c.driven >= 0) port.drive(pin, c.driven == 1);
  EXPECT_EQ(port.mode(pin), c.mode);
  EXPECT_EQ(port.level(pin), c.reads);
  EXPECT_EQ(port.read(GpioPort::IDR), c.reads ? 1u << pin : 0u);
  EXPECT_EQ(port.pins().value(), c.reads ? 1u << pin : 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, GpioLevel, ::testing::ValuesIn(kLevels),
                         [](const auto& info) { return info.param.name; });

TEST(GpioPort, ReleasedInputFallsBackToItsPull) {
  GpioPort port('E');
  port.write(GpioPort::PUPDR, 1u << 30, kWord);  // PE15 pulled up
  port.drive(15, false);
  EXPECT_FALSE(port.level(15));
  port.release(15);
  EXPECT_TRUE(port.level(15));
  port.write(GpioPort::PUPDR, 0, kWord);  // the pull changes the level too
  EXPECT_FALSE(port.level(15));
}

TEST(GpioPort, PinSignalChangesOnceForEachChangeOfLevel) {
  GpioPort port('E');
  std::vector<std::pair<std::uint16_t, std::uint16_t>> changes;
  port.pins().connect([&](std::uint16_t before, std::uint16_t after) { changes.emplace_back(before, after); });
  port.write(GpioPort::MODER, 0x00050000u, kWord);  // PE8, PE9 outputs: latches low, no change
  port.write(GpioPort::BSRR, 0x0300u, kWord);        // both rise in one change
  port.write(GpioPort::ODR, 0x0300u, kWord);         // the same levels: nothing
  port.drive(15, false);                             // an input driven to the level it had: nothing
  port.drive(15, true);
  port.write(GpioPort::MODER, 0x00040000u, kWord);  // PE8 back to an input: it floats low
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> want = {
      {0x0000, 0x0300}, {0x0300, 0x8300}, {0x8300, 0x8200}};
  EXPECT_EQ(changes, want);
}

struct StoreCase {
  std::uint32_t offset, value, lanes, reads;
};

TEST(GpioPort, SettingRegistersStoreWhatIsWritten) {
  const StoreCase cases[] = {
      {GpioPort::OTYPER, 0xFFFFFFFFu, kWord, 0x0000FFFFu},  // one bit a pin
      {GpioPort::OSPEEDR, 0x12345678u, 0x00FF00FFu, 0x00340078u},
      {GpioPort::LCKR, 0x0001ABCDu, kWord, 0x0001ABCDu},
      {GpioPort::AFRL, 0x76543210u, kWord, 0x76543210u},
      {GpioPort::AFRH, 0xFEDCBA98u, 0xFF000000u, 0xFE000000u},
      {GpioPort::IDR, 0xFFFFFFFFu, kWord, 0u},  // read-only: inputs float low
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.offset);
    GpioPort port('C');
    port.write(c.offset, c.value, c.lanes);
    EXPECT_EQ(port.read(c.offset), c.reads);
  }
}

// Every register back at its power-on value; a source on a pin keeps driving it.
TEST(GpioPort, ResetRestoresThePowerOnRegisters) {
  for (const char letter : {'A', 'B', 'E'}) {
    SCOPED_TRACE(letter);
    GpioPort port(letter);
    port.drive(8, true);
    for (std::uint32_t offset = 0; offset <= GpioPort::AFRH; offset += 4) port.write(offset, 0x5555AAAAu, kWord);
    port.reset();
    for (const std::uint32_t offset : {GpioPort::MODER, GpioPort::OTYPER, GpioPort::OSPEEDR, GpioPort::PUPDR,
                                       GpioPort::ODR, GpioPort::LCKR, GpioPort::AFRL, GpioPort::AFRH})
      EXPECT_EQ(port.read(offset), GpioPort(letter).read(offset)) << offset;
    EXPECT_EQ(port.read(GpioPort::IDR), 0x0100u);  // pin 8 an input again, still driven high
    EXPECT_EQ(port.pins().value(), 0x0100u);
  }
}

// A peripheral's output attached to a pin and function drives the pin only
// while MODER selects the alternate function and AFR that function; an
// alternate-function pin whose selected function has no output shows its latch.
TEST(GpioPort, AlternateFunctionOutputsDriveTheirPins) {
  GpioPort port('D');
  port.attach_alternate(12, 2);
  port.drive_alternate(12, 2, true);
  EXPECT_FALSE(port.level(12)) << "an input";
  port.write(GpioPort::MODER, 2u << 24, kWord);
  EXPECT_FALSE(port.level(12)) << "AF0 selected: no output, the latch";
  port.write(GpioPort::AFRH, 2u << 16, kWord);
  EXPECT_TRUE(port.level(12));
  port.drive_alternate(12, 2, false);
  EXPECT_FALSE(port.level(12));
  port.drive_alternate(12, 3, true);  // another function's level is not this pin's
  EXPECT_FALSE(port.level(12));
  port.write(GpioPort::BSRR, 1u << 12, kWord);
  EXPECT_FALSE(port.level(12)) << "the peripheral, not the latch";
  port.drive_alternate(12, 2, true);
  port.write(GpioPort::MODER, 1u << 24, kWord);
  EXPECT_TRUE(port.level(12)) << "an output: the latch, set above";
  port.write(GpioPort::BSRR, 1u << 28, kWord);
  EXPECT_FALSE(port.level(12));
  port.write(GpioPort::MODER, 2u << 24, kWord);
  EXPECT_TRUE(port.level(12)) << "the peripheral's level was kept";
}

TEST(GpioPort, OffsetsBeyondTheRegistersAreNotModelled) {
  GpioPort port('E');
  for (const std::uint32_t offset : {0x28u, 0x2Cu, 0x3FCu}) {
    SCOPED_TRACE(offset);
    EXPECT_THROW(port.read(offset), board::UnmodelledRegister);
    EXPECT_THROW(port.write(offset, 0, kWord), board::UnmodelledRegister);
  }
}

}  // namespace
