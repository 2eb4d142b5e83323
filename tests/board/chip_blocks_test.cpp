// The chip's blocks beyond the firmware's own, through its bus and its time,
// as a firmware and the outside world see them: the timers on their buses'
// timer clocks with their interrupt numbers, inputs two blocks share, a PWM
// output on the pin AFR routes it to with each edge at its own cycle, the
// DAC converting on a timer's trigger, a serial port's frames and the bytes
// it sends, the independent watchdog's expiry on the LSI, the reset flags,
// the cycle counter, and the blocks of the private peripheral bus.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "board/stm32f407_blocks.h"
#include "chip_fixture.h"

namespace {

using board::Cycles;
using board::register_address;

// A chip reached by block and register names.
struct Chip {
  board::Stm32f407 chip;
  std::uint32_t reg(std::string_view block, std::string_view name) {
    return chip.bus().read(register_address(block, name), 4);
  }
  void set(std::string_view block, std::string_view name, std::uint32_t value) {
    chip.bus().write(register_address(block, name), value, 4);
  }
  // 168 MHz with the APB prescaler codes given (4: /2, 5: /4, 6: /8).
  void clock(std::uint32_t ppre1, std::uint32_t ppre2) {
    board_test::clock_168mhz(chip, ppre1);
    set("RCC", "CFGR", (ppre2 << 13) | (ppre1 << 10) | 2u);
  }
  void advance(std::uint64_t cycles) { chip.advance(Cycles{cycles}); }
  std::uint64_t now() const { return chip.now().value; }
};

struct PeriodCase {
  const char* timer;
  bool fast;  // 168 MHz with the prescalers below; else the reset clock (16 MHz, buses undivided)
  std::uint32_t ppre1, ppre2, psc, arr;
  std::uint64_t cycles;  // core cycles an update
  std::size_t line;      // the row's interrupt line the update raises
};

// A bus divided by 2 or more gives its timers twice its clock: 84 MHz from
// APB1 at /4, 168 from APB2 at /2; undivided, the timers run at HCLK.
const PeriodCase kPeriods[] = {
    {"TIM2", false, 0, 0, 0, 99, 100, 0},  {"TIM2", false, 0, 0, 3, 99, 400, 0},
    {"TIM2", true, 5, 4, 0, 99, 200, 0},   {"TIM2", true, 5, 4, 3, 99, 800, 0},
    {"TIM3", true, 4, 4, 1, 49, 100, 0},   {"TIM6", true, 5, 4, 1, 49, 200, 0},
    {"TIM14", true, 6, 4, 0, 9, 40, 0},    {"TIM9", true, 5, 4, 0, 99, 100, 0},
    {"TIM9", true, 5, 5, 0, 99, 200, 0},   {"TIM11", true, 5, 5, 3, 99, 800, 0},
    {"TIM1", true, 5, 4, 0, 99, 100, 1},   {"TIM8", true, 5, 5, 1, 99, 400, 1},
};

TEST(ChipTimers, UpdateAtTheirBusesTimerClockAndRaiseTheirInterrupt) {
  for (const PeriodCase& c : kPeriods) {
    SCOPED_TRACE(::testing::Message() << c.timer << " psc " << c.psc << (c.fast ? " at 168 MHz" : " at 16 MHz"));
    auto b = std::make_unique<Chip>();
    if (c.fast) b->clock(c.ppre1, c.ppre2);
    const unsigned irq = board::irq_line(c.timer, c.line);
    b->set(c.timer, "ARR", c.arr);
    b->set(c.timer, "PSC", c.psc);
    b->set(c.timer, "EGR", 1);
    b->set(c.timer, "SR", 0);
    b->set(c.timer, "DIER", 1);
    b->set(c.timer, "CR1", 1);
    ASSERT_EQ(b->chip.cycles_to_next_event(), Cycles{c.cycles});
    b->advance(c.cycles - 1);
    EXPECT_EQ(b->reg(c.timer, "SR") & 1u, 0u);
    EXPECT_FALSE(b->chip.nvic.request(irq));
    b->advance(1);
    EXPECT_EQ(b->reg(c.timer, "SR") & 1u, 1u);
    EXPECT_TRUE(b->chip.nvic.request(irq)) << "interrupt " << irq;
    EXPECT_EQ(b->chip.cycles_to_next_event(), Cycles{c.cycles});
    b->set(c.timer, "SR", 0);
    EXPECT_FALSE(b->chip.nvic.request(irq));
  }
}

// The chip's interrupt numbers for the timers and serial ports.
TEST(ChipTimers, InterruptNumbersAreTheVectorTables) {
  const std::pair<const char*, unsigned> numbers[] = {
      {"TIM2", 28},  {"TIM3", 29},  {"TIM4", 30},   {"TIM5", 50},   {"TIM6", 54},   {"TIM7", 55},
      {"TIM9", 24},  {"TIM10", 25}, {"TIM11", 26},  {"TIM12", 43},  {"TIM13", 44},  {"TIM14", 45},
      {"USART1", 37}, {"USART2", 38}, {"USART3", 39}, {"UART4", 52}, {"UART5", 53}, {"USART6", 71},
      {"WWDG", 0},
  };
  for (const auto& [block, irq] : numbers) EXPECT_EQ(board::irq_line(block), irq) << block;
  EXPECT_EQ(board::irq_line("TIM1", 0), 24u);  // break
  EXPECT_EQ(board::irq_line("TIM1", 1), 25u);  // update
  EXPECT_EQ(board::irq_line("TIM1", 2), 26u);  // trigger and commutation
  EXPECT_EQ(board::irq_line("TIM1", 3), 27u);  // capture/compare
  EXPECT_EQ(board::irq_line("TIM8", 3), 46u);
}

// TIM1's update and TIM10 share interrupt 25: the input is asserted while either asks.
TEST(ChipTimers, ASharedInterruptInputIsAssertedWhileEitherBlockAsks) {
  Chip b;
  const unsigned irq = 25;
  b.set("TIM1", "DIER", 1);
  b.set("TIM10", "DIER", 1);
  b.set("TIM1", "EGR", 1);
  EXPECT_TRUE(b.chip.nvic.request(irq));
  b.set("TIM10", "EGR", 1);
  b.set("TIM1", "SR", 0);
  EXPECT_TRUE(b.chip.nvic.request(irq)) << "TIM10 still asks";
  b.set("TIM10", "SR", 0);
  EXPECT_FALSE(b.chip.nvic.request(irq));
}

struct Edge {
  std::uint64_t at;
  bool level;
  bool operator==(const Edge&) const = default;
};
void PrintTo(const Edge& e, std::ostream* os) { *os << (e.level ? "rise at " : "fall at ") << e.at; }

// TIM4 channel 1 on PD12 (alternate function 2), PWM mode 1: high for 25 of
// every 100 timer clocks, two core cycles each. One step of time over three
// periods still puts every edge at its own cycle.
TEST(ChipPwm, EdgesOnTheRoutedPinAtTheirOwnCycles) {
  Chip b;
  b.clock(5, 4);
  b.set("GPIOD", "MODER", 2u << 24);   // PD12 alternate function
  b.set("GPIOD", "AFRH", 2u << 16);    // AF2: TIM4
  b.set("TIM4", "ARR", 99);
  b.set("TIM4", "CCR1", 25);
  b.set("TIM4", "CCMR1", (6u << 4) | (1u << 3));  // PWM mode 1, preload
  b.set("TIM4", "EGR", 1);
  std::vector<Edge> edges;
  b.chip.gpiod.pins().connect([&](std::uint16_t before, std::uint16_t after) {
    if (((before ^ after) >> 12) & 1u) edges.push_back({b.now(), ((after >> 12) & 1u) != 0});
  });
  const std::uint64_t enabled = b.now();
  b.set("TIM4", "CCER", 1);  // the output on: the reference is high
  b.set("TIM4", "CR1", 1);
  b.advance(3 * 200 + 10);
  const std::vector<Edge> expected = {{enabled, true},        {enabled + 50, false}, {enabled + 200, true},
                                      {enabled + 250, false}, {enabled + 400, true}, {enabled + 450, false},
                                      {enabled + 600, true}};
  EXPECT_EQ(edges, expected);
  EXPECT_EQ(b.reg("TIM4", "SR") & 3u, 3u) << "the update and the compare flags";

  // Routed elsewhere, the pin shows its output latch again.
  edges.clear();
  b.set("GPIOD", "AFRH", 0);
  EXPECT_EQ(edges, (std::vector<Edge>{{b.now(), false}}));
  b.advance(1000);
  EXPECT_EQ(edges.size(), 1u);
  b.set("GPIOD", "ODR", 1u << 12);
  EXPECT_TRUE(b.chip.gpiod.level(12));
}

// DAC channel 1 triggered by TIM6's trigger output (TSEL 0, the update as TRGO).
TEST(ChipDac, ConvertsOnTheTimersTriggerAtItsCycle) {
  Chip b;
  b.clock(5, 4);
  b.set("DAC", "CR", 1u | (1u << 2));  // EN1, TEN1, TSEL1 = TIM6
  b.set("DAC", "DHR12R1", 1234);
  EXPECT_EQ(b.chip.dac.output(1), 0u) << "held until the trigger";
  b.set("TIM6", "ARR", 99);
  b.set("TIM6", "CR2", 2u << 4);  // MMS: update
  std::vector<std::pair<std::uint64_t, std::uint16_t>> codes;
  b.chip.dac.output_line(1).connect([&](std::uint16_t, std::uint16_t code) { codes.emplace_back(b.now(), code); });
  const std::uint64_t start = b.now();
  b.set("TIM6", "CR1", 1);
  b.advance(300);
  b.set("DAC", "DHR12R1", 2000);
  b.advance(300);
  EXPECT_EQ(codes, (std::vector<std::pair<std::uint64_t, std::uint16_t>>{{start + 200, 1234}, {start + 400, 2000}}));
  // Another trigger selected: TIM6 converts nothing.
  b.set("DAC", "CR", 1u | (1u << 2) | (2u << 3));  // TSEL1 = TIM7
  b.set("DAC", "DHR12R1", 77);
  b.advance(1000);
  EXPECT_EQ(b.chip.dac.output(1), 2000u);
}

struct FrameCase {
  const char* port;
  std::uint32_t ppre1, ppre2, brr;
  std::uint64_t frame;  // core cycles of an 8N1 frame
};

// 115200 and 9600 baud from a 42 MHz PCLK1 (4 core cycles a clock) and
// 115200 from an 84 MHz PCLK2 (2 a clock): ten bits of BRR clocks each.
const FrameCase kFrames[] = {
    {"USART2", 5, 4, 365, 3650 * 4},
    {"USART3", 5, 4, 4375, 43750 * 4},
    {"USART1", 5, 4, 729, 7290 * 2},
    {"USART6", 5, 5, 365, 3650 * 4},
};

// The idle frame after TE, then each byte a frame: TXE as DR moves on, TC
// after the last, and the bytes out with the cycle their stop bit ends.
TEST(ChipSerial, FramesAtTheBaudRateWithTheirFlagsAndSentBytes) {
  for (const FrameCase& c : kFrames) {
    SCOPED_TRACE(c.port);
    Chip b;
    b.clock(c.ppre1, c.ppre2);
    b.set(c.port, "BRR", c.brr);
    std::vector<board::SentByte> sent;
    const std::string_view name = c.port;
    board::Usart* port = nullptr;
    for (unsigned n = 1; n <= 6; ++n)
      if (board::Usart* u = b.chip.serial_port(n); u != nullptr && u->name() == name) port = u;
    ASSERT_NE(port, nullptr);
    port->transmitted().connect([&](const board::SentByte& s) { sent.push_back(s); });
    const std::uint64_t start = b.now();
    b.set(c.port, "CR1", (1u << 13) | (1u << 3));  // UE, TE: the idle frame goes first
    b.set(c.port, "DR", 'a');
    EXPECT_EQ(b.reg(c.port, "SR") & 0xC0u, 0u) << "DR full, nothing sent";
    EXPECT_EQ(b.chip.cycles_to_next_event(), Cycles{c.frame});
    b.advance(c.frame);
    EXPECT_EQ(b.reg(c.port, "SR") & 0xC0u, 0x80u) << "TXE: 'a' moved to the shift register";
    b.set(c.port, "DR", 'b');
    b.advance(c.frame);
    EXPECT_EQ(b.reg(c.port, "SR") & 0xC0u, 0x80u) << "'b' moved, 'a' sent";
    b.advance(c.frame - 1);
    EXPECT_EQ(b.reg(c.port, "SR") & 0x40u, 0u);
    b.advance(1);
    EXPECT_EQ(b.reg(c.port, "SR") & 0xC0u, 0xC0u) << "TC: the line is idle";
    // Two more, the first straight into the idle shift register; one step
    // of time over both still stamps each byte with its own cycle.
    const std::uint64_t again = b.now();
    b.set(c.port, "DR", 'c');
    b.set(c.port, "DR", 'd');
    b.advance(3 * c.frame);
    ASSERT_EQ(sent.size(), 4u);
    const std::pair<char, std::uint64_t> expected[] = {
        {'a', start + 2 * c.frame}, {'b', start + 3 * c.frame}, {'c', again + c.frame}, {'d', again + 2 * c.frame}};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(sent[i].value, expected[i].first);
      EXPECT_EQ(sent[i].cycle, Cycles{expected[i].second}) << expected[i].first;
    }
  }
}

// Without a baud clock (BRR 0) a frame never ends; set one later and it
// ends with the next cycle, and time goes on.
TEST(ChipSerial, AFrameBegunWithoutABaudClockEndsOnceThereIsOne) {
  Chip b;
  std::vector<board::SentByte> sent;
  b.chip.usart2.transmitted().connect([&](const board::SentByte& s) { sent.push_back(s); });
  b.set("USART2", "BRR", 16);
  b.set("USART2", "CR1", (1u << 13) | (1u << 3));
  b.advance(1'000);  // the idle frame
  b.set("USART2", "BRR", 0);
  b.set("USART2", "DR", 'x');  // its frame begins with no length
  b.advance(1'000'000);
  EXPECT_TRUE(sent.empty());
  b.set("USART2", "BRR", 16);
  const std::uint64_t set = b.now();
  b.advance(1'000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value, 'x');
  EXPECT_EQ(sent[0].cycle, Cycles{set + 1});
  EXPECT_EQ(b.now(), set + 1'000);
}

// Started, the independent watchdog keeps the 32 kHz LSI on (500 core
// cycles a clock at 16 MHz); with PR 0 (/4) and RLR 0 it resets the chip 4
// LSI clocks after a reload; the reset records its cause and stops it.
TEST(ChipWatchdog, IndependentWatchdogExpiresOnTheLsiAndTheResetSaysSo) {
  Chip b;
  constexpr std::uint32_t kLsiRdy = 1u << 1, kIwdgRstf = 1u << 29, kPinRstf = 1u << 26;
  EXPECT_EQ(b.reg("RCC", "CSR") & kLsiRdy, 0u);
  b.set("IWDG", "KR", 0xCCCC);
  EXPECT_NE(b.reg("RCC", "CSR") & kLsiRdy, 0u);
  b.set("IWDG", "KR", 0x5555);
  b.set("IWDG", "RLR", 0);
  b.set("IWDG", "KR", 0xAAAA);
  EXPECT_EQ(b.chip.cycles_to_next_event(), Cycles{4 * 500});
  b.advance(4 * 500 - 1);
  EXPECT_FALSE(b.chip.reset_request());
  b.advance(1);
  ASSERT_EQ(b.chip.reset_request(), board::ResetCause::independent_watchdog);
  b.set("RCC", "CSR", 1u << 24);  // RMVF: the power-on flags go
  b.chip.reset(*b.chip.reset_request());
  EXPECT_FALSE(b.chip.reset_request());
  EXPECT_FALSE(b.chip.iwdg.started());
  EXPECT_EQ(b.reg("RCC", "CSR"), kIwdgRstf | kPinRstf) << "the LSI off again";
}

struct CauseCase {
  board::ResetCause cause;
  std::uint32_t flags;  // RCC_CSR's bits 24 to 31 after it
};

// Reset flags gather from reset to reset until RMVF clears them; an internal
// reset also sets PINRSTF, as it drives the reset pin.
TEST(ChipReset, ResetFlagsRecordEachCause) {
  constexpr std::uint32_t kBor = 1u << 25, kPin = 1u << 26, kPor = 1u << 27, kSft = 1u << 28, kIwdg = 1u << 29,
                          kWwdg = 1u << 30;
  const CauseCase cases[] = {
      {board::ResetCause::pin, kPin},
      {board::ResetCause::software, kPin | kSft},
      {board::ResetCause::independent_watchdog, kPin | kIwdg},
      {board::ResetCause::window_watchdog, kPin | kWwdg},
      {board::ResetCause::power_on, kBor | kPin | kPor},
  };
  Chip b;
  EXPECT_EQ(b.reg("RCC", "CSR"), kBor | kPin | kPor);
  for (const CauseCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cause));
    b.set("RCC", "CSR", 1u << 24);
    EXPECT_EQ(b.reg("RCC", "CSR"), 0u);
    b.chip.reset(c.cause);
    EXPECT_EQ(b.reg("RCC", "CSR"), c.flags);
  }
  b.chip.reset(board::ResetCause::software);
  b.chip.reset(board::ResetCause::window_watchdog);
  EXPECT_EQ(b.reg("RCC", "CSR"), kBor | kPin | kPor | kSft | kWwdg) << "kept from reset to reset";
}

struct GateCase {
  bool trcena, cyccntena, counts;
};

// CYCCNT counts board cycles only with DEMCR.TRCENA and CTRL.CYCCNTENA, holds
// its count while either is clear, and keeps it through a system reset.
TEST(ChipDebug, CycleCounterGatedByTraceAndItsEnable) {
  const GateCase cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  for (const GateCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "TRCENA " << c.trcena << ", CYCCNTENA " << c.cyccntena);
    Chip b;
    b.set("CoreDebug", "DEMCR", c.trcena ? 1u << 24 : 0);
    b.set("DWT", "CYCCNT", 100);
    b.set("DWT", "CTRL", c.cyccntena ? 1 : 0);
    b.advance(1000);
    EXPECT_EQ(b.reg("DWT", "CYCCNT"), c.counts ? 1100u : 100u);
  }
  Chip b;
  b.set("CoreDebug", "DEMCR", 1u << 24);
  b.set("DWT", "CTRL", 1);
  b.advance(500);
  b.set("CoreDebug", "DEMCR", 0);
  b.advance(500);
  EXPECT_EQ(b.reg("DWT", "CYCCNT"), 500u) << "held while TRCENA is clear";
  b.set("CoreDebug", "DEMCR", 1u << 24);
  b.chip.reset();
  b.advance(250);
  EXPECT_EQ(b.reg("DWT", "CYCCNT"), 750u) << "the debug units keep their state through a system reset";
  EXPECT_EQ(b.reg("CoreDebug", "DEMCR"), 1u << 24);
  b.set("DWT", "CYCCNT", 0xFFFFFFF0u);
  b.advance(0x20);
  EXPECT_EQ(b.reg("DWT", "CYCCNT"), 0x10u) << "it wraps at 32 bits";
}

// ITM port 0 as a console: bytes only with TRCENA, ITMENA and the port's
// TER bit; 8-, 16- and 32-bit writes send 1, 2 and 4 bytes; the control
// registers take writes only once unlocked.
TEST(ChipDebug, ItmPortZeroSendsTheBytesWritten) {
  Chip b;
  std::vector<std::uint8_t> console;
  b.chip.itm.port(0).connect([&](const board::SentByte& s) { console.push_back(s.value); });
  const board::Address stim0 = register_address("ITM", "STIM0");
  b.chip.bus().write(stim0, 'x', 1);
  EXPECT_EQ(b.reg("ITM", "LSR"), 3u) << "the lock is there and set";
  b.set("ITM", "TCR", 1);
  EXPECT_EQ(b.reg("ITM", "TCR"), 0u) << "locked";
  b.set("ITM", "LAR", 0xC5ACCE55u);
  EXPECT_EQ(b.reg("ITM", "LSR"), 1u);
  b.set("ITM", "TCR", 1);
  b.set("ITM", "TER", 1);
  EXPECT_EQ(b.reg("ITM", "STIM0"), 0u) << "without TRCENA the ITM is off";
  b.chip.bus().write(stim0, 'y', 1);
  b.set("CoreDebug", "DEMCR", 1u << 24);
  EXPECT_EQ(b.reg("ITM", "STIM0"), 1u) << "FIFOREADY";
  b.chip.bus().write(stim0, 'h', 1);
  b.chip.bus().write(stim0, 'i' | ('!' << 8), 2);
  b.chip.bus().write(stim0, 0x0A0D2E2Eu, 4);
  b.chip.bus().write(register_address("ITM", "STIM1"), 'z', 1);  // TER has no port 1
  EXPECT_EQ(console, (std::vector<std::uint8_t>{'h', 'i', '!', '.', '.', '\r', '\n'}));
}

// Software reads no debugger in DHCSR; the MCU's identity; the private
// peripheral bus answers at its blocks and faults between them.
TEST(ChipDebug, PrivatePeripheralBusBlocks) {
  Chip b;
  EXPECT_EQ(b.chip.bus().read(0xE000EDF0u, 4), 0u);
  b.chip.bus().write(0xE000EDF0u, 0xA05F0001u, 4);  // software cannot set C_DEBUGEN
  EXPECT_EQ(b.chip.bus().read(0xE000EDF0u, 4), 0u);
  b.chip.core_debug.set_debugger_attached(true);
  EXPECT_EQ(b.chip.bus().read(0xE000EDF0u, 4), 1u);
  EXPECT_EQ(b.chip.bus().read(0xE0042000u, 4), 0x10076413u);
  b.set("DBGMCU", "APB1_FZ", 1u << 12);
  EXPECT_EQ(b.reg("DBGMCU", "APB1_FZ"), 1u << 12);
  EXPECT_EQ(b.chip.bus().read(0xE0001000u, 4) >> 28, 4u) << "four comparators";
  EXPECT_EQ(b.chip.bus().read(0xE0002000u, 4), 0x260u) << "six code and two literal comparators";
  b.chip.bus().write(0xE0002000u, 1, 4);
  EXPECT_EQ(b.chip.bus().read(0xE0002000u, 4) & 1u, 0u) << "ENABLE needs KEY";
  b.chip.bus().write(0xE0002000u, 3, 4);
  EXPECT_EQ(b.chip.bus().read(0xE0002000u, 4) & 1u, 1u);
  EXPECT_EQ(b.chip.bus().read(0xE00400F0u, 4), 1u) << "TPIU SPPR";
  for (const board::Address between : {0xE0003000u, 0xE000D000u, 0xE0041000u, 0xE00FF000u})
    EXPECT_THROW(b.chip.bus().read(between, 4), board::BusError) << std::hex << between;
}

}  // namespace
