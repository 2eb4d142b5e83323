// The display driver on the host board: what it puts on port D, strobe by
// strobe, and the busy waits it counts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "display_bus.h"

namespace {

using display_test::Byte;
using display_test::DisplayBus;
using display_test::kBus;
using display_test::kE;
using display_test::kRs;
using display_test::Strobe;
using ::testing::ElementsAreArray;

constexpr std::uint32_t kRccAhb1enr = 0x40023830, kGpiodModer = 0x40020C00, kGpiodOdr = 0x40020C14;

TEST(DisplayDriver, InitStrobesTwelveNibblesWithRsLow) {
  DisplayBus bus;
  LCD_init();
  const std::vector<Strobe> want = {{false, 0x3}, {false, 0x3}, {false, 0x3}, {false, 0x2},
                                    {false, 0x2}, {false, 0x8}, {false, 0x0}, {false, 0xC},
                                    {false, 0x0}, {false, 0x1}, {false, 0x0}, {false, 0x6}};
  EXPECT_THAT(bus.strobes(), ElementsAreArray(want));
  // Left behind: RS low, E low, the last nibble on the data lines.
  EXPECT_EQ(bus.odr() & kBus, 0x6);
}

TEST(DisplayDriver, InitSetsClockAndModesByReadModifyWrite) {
  DisplayBus bus;
  auto& chip = bus.host().chip();
  // PD12-PD15 already outputs, as the peripheral set-up leaves them.
  chip.gpiod.write(board::GpioPort::MODER, 0x55000000u, 0xFFFFFFFFu);
  bus.host().record(true);
  LCD_init();
  const auto& a = bus.host().accesses();
  ASSERT_GE(a.size(), 6u);
  using Kind = hostboard::BusAccess::Kind;
  EXPECT_EQ(a[0].kind, Kind::read);
  EXPECT_EQ(a[0].address, kRccAhb1enr);
  EXPECT_EQ(a[1].kind, Kind::write);
  EXPECT_EQ(a[1].address, kRccAhb1enr);
  EXPECT_EQ(a[1].value & 0x8u, 0x8u);
  EXPECT_EQ(a[2].kind, Kind::read);
  EXPECT_EQ(a[2].address, kGpiodModer);
  EXPECT_EQ(a[3].kind, Kind::write);
  EXPECT_EQ(a[3].address, kGpiodModer);
  EXPECT_EQ(a[3].value, 0x55005055u);
  EXPECT_EQ(a[4].address, kGpiodOdr);
  EXPECT_EQ(a[5].kind, Kind::write);
  EXPECT_EQ(a[5].value & kBus, 0u);
}

struct StringCase {
  const char* name;
  const char* text;
  std::uint8_t pos;
  std::vector<Strobe> strobes;
};

TEST(DisplayDriver, StringSendsAddressThenCharacters) {
  const StringCase cases[] = {
      {"Hz at 13", "Hz", 13, {{false, 0x8}, {false, 0xD}, {true, 0x4}, {true, 0x8}, {true, 0x7}, {true, 0xA}}},
      {"empty text at 5", "", 5, {{false, 0x8}, {false, 0x5}}},
      {"bit 7 of the position dropped", "", 0x81, {{false, 0x8}, {false, 0x1}}},
      {"position 0x7F kept whole", "", 0xFF, {{false, 0xF}, {false, 0xF}}},
      {"character codes above 0x7F sent unchanged", "\xB0", 0x40, {{false, 0xC}, {false, 0x0}, {true, 0xB}, {true, 0x0}}},
  };
  for (const auto& c : cases) {
    DisplayBus bus;
    LCD_string(c.text, c.pos);
    EXPECT_THAT(bus.strobes(), ElementsAreArray(c.strobes)) << c.name;
  }
}

TEST(DisplayDriver, FinAtPosition0x81GoesToAddress1) {
  DisplayBus bus;
  LCD_string("Fin=", 0x81);
  const std::vector<Byte> want = {{false, 0x81}, {true, 'F'}, {true, 'i'}, {true, 'n'}, {true, '='}};
  EXPECT_THAT(bus.bytes(), ElementsAreArray(want));
}

// Every operation, starting from a port D whose other outputs carry a
// pattern and with RS at either level.
struct Operation {
  const char* name;
  std::function<void()> run;
};

const Operation kOperations[] = {
    {"LCD_init", [] { LCD_init(); }},
    {"LCD_nib", [] { LCD_nib(0x9); }},
    {"LCD_char", [] { LCD_char('A'); }},
    {"LCD_cmd", [] { LCD_cmd(0x0C); }},
    {"LCD_string", [] { LCD_string("Fin=", 1); }},
    {"LCD_clear", [] { LCD_clear(); }},
    {"LCD_uInt16", [] { LCD_uInt16(999, 7, 1); }},
    {"LCD_sInt32", [] { LCD_sInt32(-42, 0x40, 0); }},
};

TEST(DisplayDriver, OtherPortDOutputsUntouched) {
  for (const std::uint16_t others : {std::uint16_t{0xF530}, std::uint16_t{0x0A00}}) {
    for (const bool rs : {false, true}) {
      for (const auto& op : kOperations) {
        DisplayBus bus;
        auto& port = bus.host().chip().gpiod;
        port.write(board::GpioPort::ODR, others | (rs ? kRs : 0u), 0xFFFFu);
        bus.forget();
        op.run();
        for (const auto& change : bus.changes())
          ASSERT_EQ(change.after & ~kBus, others) << op.name << ": an intermediate write changed other bits";
        EXPECT_EQ(bus.odr() & ~kBus, others) << op.name;
        EXPECT_EQ(bus.odr() & kE, 0u) << op.name << ": E left high";
      }
    }
  }
}

TEST(DisplayDriver, RsKeepsTheLevelOfTheLastByte) {
  DisplayBus bus;
  LCD_char('x');
  EXPECT_NE(bus.odr() & kRs, 0u) << "after LCD_char";
  LCD_nib(0x5);
  EXPECT_NE(bus.odr() & kRs, 0u) << "LCD_nib after LCD_char";
  EXPECT_TRUE(bus.strobes().back().rs);
  LCD_cmd(0x01);
  EXPECT_EQ(bus.odr() & kRs, 0u) << "after LCD_cmd";
  LCD_nib(0x5);
  EXPECT_EQ(bus.odr() & kRs, 0u) << "LCD_nib after LCD_cmd";
  EXPECT_FALSE(bus.strobes().back().rs);
}

TEST(DisplayDriver, DelayRunsCountPlusOnePassesOrOne) {
  struct Case {
    std::int32_t count;
    std::uint64_t passes;
  };
  const Case cases[] = {{3, 4}, {0, 1}, {-5, 1}, {1, 2}, {INT32_MIN, 1}, {0x550, 0x551}};
  for (const auto& c : cases) {
    DisplayBus bus;
    delay(c.count);
    EXPECT_EQ(bus.host().wait_passes(), c.passes) << "delay(" << c.count << ")";
  }
}

// The cost of each operation in wait passes: every count given to delay,
// plus one pass per call.
TEST(DisplayDriver, OperationsCountTheirWaits) {
  constexpr std::uint64_t nib = 101 + 31, byte = 2 * nib + 2 * 1361;
  struct Case {
    const char* name;
    std::function<void()> run;
    std::uint64_t passes;
  };
  const Case cases[] = {
      {"LCD_nib", [] { LCD_nib(0x3); }, nib},
      {"LCD_char", [] { LCD_char('a'); }, byte},
      {"LCD_string of 4", [] { LCD_string("Fin=", 1); }, 5 * byte},
      {"LCD_clear", [] { LCD_clear(); }, byte + 65537},
      {"LCD_uInt16", [] { LCD_uInt16(999, 7, 1); }, 6 * byte},
      {"LCD_init", [] { LCD_init(); }, 258200 + 37},
  };
  for (const auto& c : cases) {
    DisplayBus bus;
    c.run();
    EXPECT_EQ(bus.host().wait_passes(), c.passes) << c.name;
  }
}

// Within a strobe: the nibble is on the lines 101 passes before E rises, and
// E stays high for 31.
TEST(DisplayDriver, StrobePacing) {
  DisplayBus bus;
  LCD_nib(0xA);
  const auto& ch = bus.changes();
  ASSERT_EQ(ch.size(), 3u);  // data lines cleared is no change here (already 0): set, E up, E down
  EXPECT_EQ(ch[0].after & 0xF, 0xA);
  EXPECT_TRUE(ch[1].after & kE);
  EXPECT_FALSE(ch[2].after & kE);
  EXPECT_EQ(ch[1].passes - ch[0].passes, 101u);
  EXPECT_EQ(ch[2].passes - ch[1].passes, 31u);
}

}  // namespace
