// The readout as the display shows it: the driver's own calls through the
// host board into the controller model, and what the model makes of the
// driver's pacing.
#include <gtest/gtest.h>

#include <string>

#include "outputs/lcd_render.h"
#include "display_bus.h"

namespace {

using display_test::DisplayBus;
using Kind = board::Hd44780::Diagnostic::Kind;

std::string describe(const board::Hd44780& lcd) {
  std::string s;
  for (const auto& d : lcd.diagnostics()) s += std::string(board::to_string(d.kind)) + ": " + d.message + "\n";
  return s;
}

void labels_and_reading() {
  LCD_init();
  LCD_string("Fin=", 1);
  LCD_string("Hz", 13);
  LCD_uInt16(999, 7, 1);
}

TEST(Readout, LineOneShowsLabelsAndFrequency) {
  DisplayBus bus;
  labels_and_reading();
  const auto& lcd = bus.lcd();
  EXPECT_EQ(lcd.line(0), " Fin=    999 Hz ");
  EXPECT_EQ(lcd.shown()[1], std::string(16, ' '));
  EXPECT_EQ(lcd.interface(), board::Hd44780::Interface::four_bit);
  EXPECT_EQ(lcd.address_counter(), 12);
  EXPECT_TRUE(lcd.diagnostics().empty()) << describe(lcd);
  EXPECT_EQ(outputs::lcd_text_box(lcd.shown()),
            "+----------------+\n"
            "| Fin=    999 Hz |\n"
            "|                |\n"
            "+----------------+\n");
}

// The board's own display on port D, with nothing in between.
TEST(Readout, BoardDisplayIsWiredToPortD) {
  firmware::power_on_reset();
  hostboard::HostBoard host;
  LCD_init();
  LCD_string("Hz", 13);
  EXPECT_EQ(host.chip().lcd.line(0), "             Hz ");
  EXPECT_EQ(host.chip().lcd.strobes(), 12u + 6u);
}

// The refresh rewrites only the number: a longer reading replaces a shorter
// one in place, and the labels stay.
TEST(Readout, RefreshOverwritesTheField) {
  DisplayBus bus;
  labels_and_reading();
  LCD_uInt16(50000, 7, 1);
  EXPECT_EQ(bus.lcd().line(0), " Fin=  50000 Hz ");
  LCD_uInt16(195, 7, 1);
  EXPECT_EQ(bus.lcd().line(0), " Fin=    195 Hz ");
}

// The firmware's own main: after start-up and its first refresh (K = 655,
// so 999 Hz) the display reads the same, before the first readout wait ends.
TEST(Readout, FirmwareMainShowsTheFirstReading) {
  DisplayBus bus;
  struct Stop {};
  // 1000 passes into the 5,000,000-pass wait that follows the first refresh.
  constexpr std::uint64_t first_wait = 258237 + 14 * 2986 + 1000;
  bus.host().on_wait_pass([](std::uint64_t passes) {
    if (passes >= first_wait) throw Stop{};
  });
  EXPECT_THROW(firmware_main(), Stop);
  EXPECT_EQ(bus.lcd().shown()[0], " Fin=    999 Hz ");
  EXPECT_TRUE(bus.lcd().diagnostics().empty()) << describe(bus.lcd());
}

// With time as the target keeps it: the busy waits cost five core cycles a
// pass at 168 MHz (the loop is five instructions), and the display was
// powered 20 ms before the driver starts. The bytes are then 44 us apart,
// enough for the 37 us instructions; but the entry-mode set follows the clear
// with only the byte spacing, so the controller, still clearing for 1.52 ms,
// drops both of its nibbles. That is harmless here: the power-on reset
// already selected increment without shift, which is what was asked for.
TEST(Readout, DriverPacingJudgedAtTargetSpeed) {
  DisplayBus bus;
  bus.clock_by_passes(5, board::Nanoseconds{20'000'000}, board::Hertz{168'000'000});
  labels_and_reading();
  const auto& lcd = bus.lcd();
  ASSERT_EQ(lcd.diagnostics().size(), 2u) << describe(lcd);
  for (const auto& d : lcd.diagnostics()) {
    EXPECT_EQ(d.kind, Kind::busy) << d.message;
    EXPECT_NE(d.message.find("clear display"), std::string::npos) << d.message;
  }
  EXPECT_TRUE(lcd.increment());
  EXPECT_FALSE(lcd.shift_on_entry());
  EXPECT_EQ(lcd.shown()[0], " Fin=    999 Hz ");
}

}  // namespace
