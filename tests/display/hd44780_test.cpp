// The display controller model on its own: a GPIO port drives its pins and
// the test keeps the time.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "board/gpio_port.h"
#include "board/hd44780.h"

namespace {

using board::GpioPort;
using board::Hd44780;
using board::Nanoseconds;
using Kind = Hd44780::Diagnostic::Kind;

constexpr Nanoseconds ns(double t) { return Nanoseconds{static_cast<std::uint64_t>(t)}; }
constexpr Nanoseconds us(double t) { return ns(t * 1000); }

class Bench {
 public:
  explicit Bench(Hd44780::Options options = {}, bool clocked = true) : lcd(options) {
    port.write(GpioPort::MODER, 0x5055, 0xFFFFFFFFu);
    lcd.connect(port.pins());
    if (clocked) lcd.set_clock([this] { return now; });
  }

  void wait(Nanoseconds t) { now += t; }
  void lines(bool e, bool rs, std::uint8_t nibble) {
    port.write(GpioPort::ODR, (e ? 0x40u : 0u) | (rs ? 0x80u : 0u) | nibble, 0xFFFFu);
  }
  // One strobe: the lines set, E high for `high`, E low, then `after`.
  void nibble(bool rs, std::uint8_t n, Nanoseconds high = ns(1000), Nanoseconds after = us(1)) {
    lines(false, rs, n);
    wait(us(1));
    lines(true, rs, n);
    wait(high);
    lines(false, rs, n);
    wait(after);
  }
  void byte(bool rs, std::uint8_t b, Nanoseconds after = us(50)) {
    nibble(rs, b >> 4);
    nibble(rs, b & 0xF, ns(1000), after);
  }
  // Initialisation by instruction to the 4-bit interface, two lines, display
  // on, cleared, incrementing; with the data sheet's waits.
  void init() {
    nibble(false, 0x3, ns(1000), us(5000));
    nibble(false, 0x3, ns(1000), us(200));
    nibble(false, 0x3, ns(1000), us(50));
    nibble(false, 0x2, ns(1000), us(50));
    byte(false, 0x28);
    byte(false, 0x0C);
    byte(false, 0x01, us(2000));
    byte(false, 0x06);
  }
  void text(std::uint8_t address, const std::string& s) {
    byte(false, static_cast<std::uint8_t>(0x80 | address));
    for (char c : s) byte(true, static_cast<std::uint8_t>(c));
  }

  GpioPort port{'D'};
  Hd44780 lcd;
  Nanoseconds now = us(20'000);  // power came up 20 ms ago
};

std::string describe(const Hd44780& lcd) {
  std::string s;
  for (const auto& d : lcd.diagnostics()) s += std::string(board::to_string(d.kind)) + ": " + d.message + "\n";
  return s;
}

TEST(Hd44780, InitialisationReachesFourBitsFromAnyStartingState) {
  struct Case {
    const char* name;
    Hd44780::Interface interface;
    Hd44780::Phase phase;
  };
  const Case cases[] = {
      {"power-on reset", Hd44780::Interface::eight_bit, Hd44780::Phase::high},
      {"4-bit, awaiting a high nibble", Hd44780::Interface::four_bit, Hd44780::Phase::high},
      {"4-bit, awaiting a low nibble", Hd44780::Interface::four_bit, Hd44780::Phase::low},
  };
  for (const auto& c : cases) {
    Hd44780::Options options;
    options.start_interface = c.interface;
    options.start_phase = c.phase;
    Bench bench(options);
    bench.init();
    bench.text(0x01, "Fin=");
    bench.text(0x40, "line 2");
    EXPECT_EQ(bench.lcd.interface(), Hd44780::Interface::four_bit) << c.name;
    EXPECT_EQ(bench.lcd.phase(), Hd44780::Phase::high) << c.name;
    EXPECT_TRUE(bench.lcd.two_lines()) << c.name;
    EXPECT_TRUE(bench.lcd.display_on()) << c.name;
    EXPECT_FALSE(bench.lcd.cursor_on()) << c.name;
    EXPECT_EQ(bench.lcd.address_counter(), 0x46) << c.name;
    EXPECT_EQ(bench.lcd.shown()[0], " Fin=           ") << c.name;
    EXPECT_EQ(bench.lcd.shown()[1], "line 2          ") << c.name;
    EXPECT_TRUE(bench.lcd.diagnostics().empty()) << c.name << "\n" << describe(bench.lcd);
  }
}

struct Malformed {
  const char* name;
  std::function<void(Bench&)> run;
  Kind kind;
  std::function<void(const Bench&)> after;  // what the controller made of it
};

const Malformed kMalformed[] = {
    {"strobe during the power-on reset",
     [](Bench& b) {
       b.now = us(5000);
       b.nibble(false, 0x2);
     },
     Kind::not_initialised,
     [](const Bench& b) { EXPECT_EQ(b.lcd.interface(), Hd44780::Interface::eight_bit) << "taken anyway"; }},
    {"second function set within 4.1 ms of the first",
     [](Bench& b) {
       b.nibble(false, 0x3, ns(1000), us(1000));
       b.nibble(false, 0x3);
     },
     Kind::not_initialised, nullptr},
    {"character on the 8-bit interface",
     [](Bench& b) { b.nibble(true, 0x4); },
     Kind::not_initialised, nullptr},
    {"byte pairs without the switch to 4 bits",
     [](Bench& b) { b.byte(false, 0x80); },
     Kind::not_initialised,
     [](const Bench& b) { EXPECT_EQ(b.lcd.interface(), Hd44780::Interface::eight_bit); }},
    {"instruction 0x00",
     [](Bench& b) {
       b.init();
       b.byte(false, 0x00);
     },
     Kind::unsupported, nullptr},
    {"character-generator RAM",
     [](Bench& b) {
       b.init();
       b.byte(false, 0x40);
       b.byte(true, 'x');
     },
     Kind::unsupported,
     [](const Bench& b) { EXPECT_EQ(b.lcd.line(0), std::string(16, ' ')) << "CGRAM write reached DDRAM"; }},
    {"DDRAM address 0x28 on two lines",
     [](Bench& b) {
       b.init();
       b.text(0x28, "x");
     },
     Kind::unsupported, nullptr},
    {"character 100 us after a clear",
     [](Bench& b) {
       b.init();
       b.byte(false, 0x01, us(100));
       b.byte(true, 'A');
     },
     Kind::busy,
     [](const Bench& b) { EXPECT_EQ(b.lcd.ddram(0x00), ' ') << "write during the clear was taken"; }},
    {"character 5 us after setting the address",
     [](Bench& b) {
       b.init();
       b.byte(false, 0x85, us(5));
       b.byte(true, 'A');
     },
     Kind::busy,
     [](const Bench& b) { EXPECT_EQ(b.lcd.ddram(0x05), ' '); }},
    {"E high for 300 ns",
     [](Bench& b) {
       b.init();
       b.nibble(true, 0x4, ns(300));
     },
     Kind::enable_timing,
     [](const Bench& b) { EXPECT_EQ(b.lcd.phase(), Hd44780::Phase::low) << "the nibble is still taken"; }},
    {"E cycle of 600 ns",
     [](Bench& b) {
       b.init();
       b.lines(true, true, 0x4);
       b.wait(ns(500));
       b.lines(false, true, 0x4);
       b.wait(ns(100));
       b.lines(true, true, 0x1);
       b.wait(ns(500));
       b.lines(false, true, 0x1);
     },
     Kind::enable_timing, nullptr},
    {"data changed while E is high",
     [](Bench& b) {
       b.init();
       b.lines(true, true, 0x4);
       b.wait(us(1));
       b.lines(true, true, 0x5);
       b.wait(us(1));
       b.lines(false, true, 0x5);
     },
     Kind::setup_hold, nullptr},
};

TEST(Hd44780, FlagsWhatARealControllerWouldNotAccept) {
  for (const auto& m : kMalformed) {
    Bench bench;
    m.run(bench);
    const auto& diagnostics = bench.lcd.diagnostics();
    EXPECT_FALSE(diagnostics.empty()) << m.name;
    for (const auto& d : diagnostics) EXPECT_EQ(d.kind, m.kind) << m.name << ": " << d.message;
    if (m.after) m.after(bench);
  }
}

TEST(Hd44780, WithoutAClockNoTimingIsJudged) {
  Bench bench({}, false);
  bench.nibble(false, 0x3, ns(0), ns(0));
  bench.nibble(false, 0x3, ns(0), ns(0));
  bench.nibble(false, 0x3, ns(0), ns(0));
  bench.nibble(false, 0x2, ns(0), ns(0));
  for (std::uint8_t b : {0x28, 0x0C, 0x01, 0x06}) bench.byte(false, b, ns(0));
  bench.text(0, "ok");
  EXPECT_TRUE(bench.lcd.diagnostics().empty()) << describe(bench.lcd);
  EXPECT_EQ(bench.lcd.line(0), "ok              ");
}

TEST(Hd44780, PinsThatAreNotOutputsDriveNothing) {
  Bench bench;
  bench.port.write(GpioPort::MODER, 0x0055, 0xFFFFFFFFu);  // E and RS left as inputs
  bench.nibble(false, 0x3);
  EXPECT_EQ(bench.lcd.strobes(), 0u);
}

// Where the address counter goes after each character: line 1 runs into
// line 2 and line 2 back into line 1, in both directions; one line has 80 cells.
TEST(Hd44780, AddressCounterWrapsAsTheControllerDoes) {
  struct Case {
    const char* name;
    std::uint8_t function_set, entry_mode, start;
    const char* text;
    std::vector<std::uint8_t> cells;  // where the characters went
    std::uint8_t counter;
  };
  const Case cases[] = {
      {"end of line 1", 0x28, 0x06, 0x26, "abc", {0x26, 0x27, 0x40}, 0x41},
      {"end of line 2", 0x28, 0x06, 0x66, "abc", {0x66, 0x67, 0x00}, 0x01},
      {"decrement over line 2's start", 0x28, 0x04, 0x41, "abc", {0x41, 0x40, 0x27}, 0x26},
      {"decrement over address 0", 0x28, 0x04, 0x00, "ab", {0x00, 0x67}, 0x66},
      {"one line, end of RAM", 0x20, 0x06, 0x4E, "abc", {0x4E, 0x4F, 0x00}, 0x01},
  };
  for (const auto& c : cases) {
    Bench bench;
    bench.init();
    bench.byte(false, c.function_set);
    bench.byte(false, c.entry_mode);
    bench.text(c.start, c.text);
    for (std::size_t i = 0; i < c.cells.size(); ++i) EXPECT_EQ(bench.lcd.ddram(c.cells[i]), c.text[i]) << c.name;
    EXPECT_EQ(bench.lcd.address_counter(), c.counter) << c.name;
    EXPECT_TRUE(bench.lcd.diagnostics().empty()) << c.name << "\n" << describe(bench.lcd);
  }
}

TEST(Hd44780, DisplayControlClearAndShift) {
  Bench bench;
  bench.init();
  bench.text(0x00, "0123456789ABCDEFGH");
  bench.text(0x40, "second");
  EXPECT_EQ(bench.lcd.shown()[0], "0123456789ABCDEF");

  bench.byte(false, 0x18);  // display shift left, twice
  bench.byte(false, 0x18);
  EXPECT_EQ(bench.lcd.line(0), "23456789ABCDEFGH");
  EXPECT_EQ(bench.lcd.line(1), "cond            ");
  bench.byte(false, 0x1C);  // and one to the right
  EXPECT_EQ(bench.lcd.line(0), "123456789ABCDEFG");

  bench.byte(false, 0x08);  // display off: the RAM stays
  EXPECT_EQ(bench.lcd.shown()[0], std::string(16, ' '));
  EXPECT_EQ(bench.lcd.line(0), "123456789ABCDEFG");
  bench.byte(false, 0x0F);
  EXPECT_TRUE(bench.lcd.cursor_on());
  EXPECT_TRUE(bench.lcd.blink_on());

  bench.byte(false, 0x04);  // decrement, then a clear sets increment again
  bench.byte(false, 0x01, us(2000));
  EXPECT_EQ(bench.lcd.line(0), std::string(16, ' '));
  EXPECT_EQ(bench.lcd.line(1), std::string(16, ' '));
  EXPECT_EQ(bench.lcd.address_counter(), 0);
  EXPECT_TRUE(bench.lcd.increment());
  EXPECT_EQ(bench.lcd.display_shift(), 0u);
  EXPECT_TRUE(bench.lcd.diagnostics().empty()) << describe(bench.lcd);
}

}  // namespace
