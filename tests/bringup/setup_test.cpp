// The firmware's start-up routines on the host board: SystemInit, the clock
// tree, the pins and external-interrupt line 0, the sample timer and the DAC,
// each checked against the register state it must leave and against the
// orderings the hardware needs (a clock before its use, a ready flag before
// what depends on it, a latch before its pin drives). In what order the
// rest is written means nothing to the chip, so it is not pinned.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "addresses.h"
#include "board/clock_enables.h"
#include "bus_events.h"
#include "firmware_board.h"
#include "stm32f4xx.h"
#include "stm32f4xx_ll_bus.h"
#include "stm32f4xx_ll_dac.h"

namespace {

using namespace bringup::addr;
using board::GpioPort;
using bringup::access_to;
using bringup::read_field;
using bringup::write_field;
using bringup::write_with;
using hostboard::BusAccess;

class SetUp : public bringup::FirmwareBoard {
 protected:
  enum class Through { clock, gpio, tim5, dac };

  // What runs before each routine: reset entry, then main's own first steps.
  void before_routines() {
    SystemInit();
    LL_APB2_GRP1_EnableClock(LL_APB2_GRP1_PERIPH_SYSCFG);
    LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_PWR);
    NVIC_SetPriorityGrouping(7);
  }
  // The routines in main's order, up to and including `last`.
  void set_up_through(Through last) {
    before_routines();
    SystemClock_Config();
    if (last == Through::clock) return;
    firmware::gpio_init();
    if (last == Through::gpio) return;
    firmware::tim5_init();
    if (last == Through::tim5) return;
    firmware::dac_init();
  }
};

struct Expect {
  const char* what;
  std::uint64_t actual, expected;
};
void expect_all(const std::vector<Expect>& table) {
  for (const Expect& e : table) EXPECT_EQ(e.actual, e.expected) << e.what;
}

TEST_F(SetUp, SystemInitOpensTheFpuAndSetsTheVectorTable) {
  ASSERT_FALSE(chip().scb.fpu_enabled());
  SystemInit();
  EXPECT_EQ(chip().scb.cpacr() & 0x00F00000u, 0x00F00000u);
  EXPECT_TRUE(chip().scb.fpu_enabled());
  EXPECT_EQ(chip().scb.vtor(), 0x08000000u);
}

TEST_F(SetUp, ClockTreeAfterSystemClockConfig) {
  before_routines();
  EXPECT_EQ(SystemCoreClock, 16'000'000u);
  EXPECT_EQ(chip().rcc.hclk().value, 16'000'000u);
  board.record(true);
  SystemClock_Config();
  const auto& rcc = chip().rcc;
  expect_all({
      {"SystemCoreClock", SystemCoreClock, 168'000'000u},
      {"HCLK", rcc.hclk().value, 168'000'000u},
      {"PCLK1", rcc.pclk1().value, 42'000'000u},
      {"APB1 timer clock", rcc.apb1_timer_clock().value, 84'000'000u},
      {"PCLK2", rcc.pclk2().value, 84'000'000u},
      {"PLLCFGR: HSE, M 8, N 336, P 2, Q as at reset", rcc.pllcfgr(), 0x24405408u},
      {"CFGR: AHB /1, APB1 /4, APB2 /2, PLL selected and in use", rcc.cfgr(), 0x940Au},
      {"RCC CR: HSE and PLL on and ready, CSS off", rcc.cr() & 0x030F0000u, 0x03030000u},
      {"FLASH ACR: 5 wait states, no prefetch, no caches", chip().flash.value(0), 5u},
      {"PWR CR VOS", (chip().pwr.value(0) >> 14) & 1u, 1u},
      {"SysTick CTRL", chip().systick.ctrl(), 5u},
      {"SysTick LOAD", chip().systick.load(), 167'999u},
      {"SysTick VAL", chip().systick.val(), 0u},
  });
  const auto switch_to_pll = write_field("switch to the PLL", kRccCfgr, 3u, 2u);
  bringup::expect_orderings(board.accesses(), {
      // The flash and the regulator must be ready for 168 MHz before the core runs at it.
      {read_field("5 wait states read back", kFlashAcr, 7u, 5u), switch_to_pll},
      {write_with("regulator scale 1", kPwrCr, 1u << 14), switch_to_pll},
      // APB1 (42 MHz at most) and APB2 divided no later than the switch.
      {write_field("APB1 /4", kRccCfgr, 7u << 10, 5u << 10), switch_to_pll},
      {write_field("APB2 /2", kRccCfgr, 7u << 13, 4u << 13), switch_to_pll},
      // Each ready flag awaited before what depends on it.
      {read_field("crystal ready", kRccCr, 1u << 17, 1u << 17), write_with("PLL on", kRccCr, 1u << 24)},
      {read_field("PLL locked", kRccCr, 1u << 25, 1u << 25), switch_to_pll},
      {read_field("PLL in use", kRccCfgr, 3u << 2, 2u << 2), write_with("SysTick on", kSysTickCtrl, 1u)},
      // The counter is loaded before it starts.
      {access_to("SysTick LOAD", kSysTickLoad, 4), write_with("SysTick on", kSysTickCtrl, 1u)},
      {access_to("SysTick VAL", kSysTickVal, 4), write_with("SysTick on", kSysTickCtrl, 1u)},
  });

  chip().advance(board::Cycles{168'000});  // 1 ms: SysTick wraps without asking for its exception
  EXPECT_EQ(chip().systick.wraps(), 1u);
  EXPECT_FALSE(chip().systick.exception_pending());
}

TEST_F(SetUp, ExternalInterruptLine0IsAnEventOnARisingEdge) {
  set_up_through(Through::clock);
  // Start from values the routine has to change, not merely find.
  write(kSyscfgExticr1, 0x1111);
  write(kExtiImr, 1);
  write(kExtiFtsr, 1);
  board.record(true);
  firmware::gpio_init();
  // The line's source is port A before its event and edge are enabled.
  const auto port_a = write_field("line 0 from port A", kSyscfgExticr1, 0xFu, 0u);
  bringup::expect_orderings(board.accesses(), {{port_a, write_with("event on", kExtiEmr, 1u)},
                                               {port_a, write_with("rising edge on", kExtiRtsr, 1u)}});
  const auto& exti = chip().exti;
  expect_all({{"IMR bit 0", exti.imr() & 1u, 0u},
              {"EMR bit 0", exti.emr() & 1u, 1u},
              {"RTSR bit 0", exti.rtsr() & 1u, 1u},
              {"FTSR bit 0", exti.ftsr() & 1u, 0u},
              {"EXTICR1: line 0 from port A, lines 1 to 3 untouched", chip().syscfg.value(0x08), 0x1110u}});

  EXPECT_FALSE(chip().exti.edge(0, true));  // a rising edge on PA0: an event, no interrupt request
  EXPECT_EQ(chip().exti.events(), 1u);
  EXPECT_EQ(chip().exti.pending(), 0u);
  EXPECT_EQ(chip().nvic.highest_pending(), -1);
}

TEST_F(SetUp, PinsAfterGpioInit) {
  set_up_through(Through::clock);
  // Latches high beforehand: the routine must pull them low before the pins drive.
  write(kGpioe + kOdr, 0x0500);
  write(kGpiod + kOdr, 0xF000);
  firmware::gpio_init();

  auto& c = chip();
  const struct {
    const char* name;
    GpioPort& port;
    unsigned pin;
    GpioPort::Mode mode;
  } pins[] = {
      {"PA0", c.gpioa, 0, GpioPort::Mode::input},   {"PB2", c.gpiob, 2, GpioPort::Mode::input},
      {"PE8", c.gpioe, 8, GpioPort::Mode::output},  {"PE10", c.gpioe, 10, GpioPort::Mode::output},
      {"PE15", c.gpioe, 15, GpioPort::Mode::input}, {"PD12", c.gpiod, 12, GpioPort::Mode::output},
      {"PD13", c.gpiod, 13, GpioPort::Mode::output}, {"PD14", c.gpiod, 14, GpioPort::Mode::output},
      {"PD15", c.gpiod, 15, GpioPort::Mode::output}, {"PD0", c.gpiod, 0, GpioPort::Mode::input},
      {"PD1", c.gpiod, 1, GpioPort::Mode::input},   {"PD2", c.gpiod, 2, GpioPort::Mode::input},
      {"PD3", c.gpiod, 3, GpioPort::Mode::input},   {"PD6", c.gpiod, 6, GpioPort::Mode::input},
      {"PD7", c.gpiod, 7, GpioPort::Mode::input},
  };
  for (const auto& p : pins) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.port.mode(p.pin), p.mode);
    EXPECT_EQ((p.port.pupdr() >> (2 * p.pin)) & 3u, 0u);  // no pull
    if (p.mode == GpioPort::Mode::output) {
      EXPECT_FALSE(p.port.level(p.pin));  // driving low
      EXPECT_EQ((p.port.otyper() >> p.pin) & 1u, 0u);         // push-pull
      EXPECT_EQ((p.port.ospeedr() >> (2 * p.pin)) & 3u, 0u);  // low speed
    }
  }
  // PE15 floats: it reads what drives it, and low with nothing there.
  c.gpioe.drive(15, true);
  EXPECT_TRUE(c.gpioe.level(15));
  c.gpioe.release(15);
  EXPECT_FALSE(c.gpioe.level(15));
}

// A block whose clock is off ignores its writes on the chip: each clock is
// on before the first access to its block, whichever routine makes it.
TEST_F(SetUp, EveryBlockIsClockedBeforeItsFirstAccess) {
  board.record(true);
  set_up_through(Through::dac);
  const struct {
    const char* name;
    bool accessed;  // the ports of the oscillator pins are clocked, never written
  } blocks[] = {
      {"GPIOA", true}, {"GPIOB", true}, {"GPIOC", false}, {"GPIOD", true}, {"GPIOE", true},
      {"GPIOH", false}, {"TIM5", true},  {"PWR", true},    {"DAC", true},   {"SYSCFG", true},
  };
  const auto& run = board.accesses();
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.name);
    const board::ClockEnable* gate = board::clock_enable(b.name);
    ASSERT_NE(gate, nullptr);
    const std::uint32_t enable_register = board::block("RCC").base + gate->enable_register, enable_bit = 1u << gate->bit;
    EXPECT_EQ(read(enable_register) & enable_bit, enable_bit) << "clock on at the end";
    const std::size_t clocked = bringup::first(run, write_with("clock on", enable_register, enable_bit));
    const std::size_t used = bringup::first(run, access_to("first access", board::block(b.name).base, board::block(b.name).size));
    EXPECT_LT(clocked, run.size());
    if (b.accessed) {
      EXPECT_LT(used, run.size());
      EXPECT_LT(clocked, used);
    } else {
      EXPECT_EQ(used, run.size());
    }
  }
}

// Every write to a port's configuration changes only the pins the routine
// sets up there, and each output pin's latch is low before its mode makes
// it drive.
TEST_F(SetUp, GpioInitTouchesOnlyItsPinsAndSetsLatchesFirst) {
  set_up_through(Through::clock);
  const struct {
    const char* port;
    std::uint32_t base;
    std::uint16_t pins, outputs;
  } ports[] = {
      {"A", kGpioa, 1u << 0, 0},
      {"B", kGpiob, 1u << 2, 0},
      {"E", kGpioe, (1u << 8) | (1u << 10) | (1u << 15), (1u << 8) | (1u << 10)},
      {"D", kGpiod, 0xF000u, 0xF000u},
  };
  std::vector<std::vector<std::uint32_t>> shadows;
  for (const auto& p : ports)
    shadows.push_back({read(p.base + kModer), read(p.base + kOtyper), read(p.base + kOspeedr), read(p.base + kPupdr)});
  board.record(true);
  firmware::gpio_init();

  for (std::size_t i = 0; i < std::size(ports); ++i) {
    const auto& p = ports[i];
    SCOPED_TRACE(std::string("port ") + p.port);
    // The fields of the routine's pins: one bit a pin in OTYPER, two elsewhere.
    std::uint32_t one_bit = 0, two_bits = 0;
    for (unsigned pin = 0; pin < 16; ++pin) {
      if ((p.pins >> pin) & 1u) {
        one_bit |= 1u << pin;
        two_bits |= 3u << (2 * pin);
      }
    }
    unsigned writes = 0;
    for (const BusAccess& a : board.accesses()) {
      if (a.kind != BusAccess::Kind::write || a.address - p.base > kPupdr) continue;
      const std::uint32_t reg = a.address - p.base;
      std::uint32_t& old = shadows[i][reg / 4];
      EXPECT_EQ((a.value ^ old) & ~(reg == kOtyper ? one_bit : two_bits), 0u)
          << "write " << writes << " to offset " << reg << " touches other pins";
      old = a.value;
      ++writes;
    }
    EXPECT_GT(writes, 0u);
    std::vector<bringup::Ordering> latches;
    for (unsigned pin = 0; pin < 16; ++pin) {
      if ((p.outputs >> pin) & 1u)
        latches.push_back({write_with("latch reset", p.base + kBsrr, 1u << (16 + pin)),
                           write_field("output mode", p.base + kModer, 3u << (2 * pin), 1u << (2 * pin))});
    }
    bringup::expect_orderings(board.accesses(), latches);
  }
}

TEST_F(SetUp, SampleTimerAfterTim5Init) {
  set_up_through(Through::gpio);
  write(kNvicIp50, 0xF0, 1);  // the routine must set it, not find it
  board.record(true);
  firmware::tim5_init();
  // The priority is set before the line opens; the generated update loads
  // the prescaler and the reload, so both are written before it.
  const auto update = write_with("update generated", kTim5Egr, 1u);
  bringup::expect_orderings(
      board.accesses(),
      {{access_to("priority of interrupt 50", kNvicIp50, 1), write_with("line 50 enabled", kNvicIser1, 1u << 18)},
       {access_to("PSC", kTim5Psc, 4), update},
       {access_to("ARR", kTim5Arr, 4), update}});
  const auto& t = chip().tim5;
  expect_all({
      {"APB1ENR TIM5EN", (chip().rcc.apb1enr() >> 3) & 1u, 1u},
      {"PSC", t.psc(), 0u},
      {"prescaler in use", t.active_prescaler(), 0u},
      {"ARR", t.arr(), 840u},
      {"CR1: counter off, up, no preload, no division", t.cr1(), 0u},
      {"SR: update flag from the generated update", t.sr(), 1u},
      {"DIER", t.dier(), 0u},
      {"CR2: trigger output on update", read(kTim5Cr2), 0x20u},
      {"SMCR: internal clock", read(kTim5Smcr), 0u},
      {"priority byte of interrupt 50", chip().nvic.priority(50), 0u},
      {"interrupt 50 enabled", chip().nvic.enabled(50), 1u},
      {"nothing requested yet", chip().nvic.request(50) || chip().nvic.pending(50), 0u},
      {"no tick yet", interrupts.taken(50), 0u},
  });
}

TEST_F(SetUp, SampleRateIs99881UpdatesPerSecond) {
  set_up_through(Through::tim5);
  write(kTim5Cr1, read(kTim5Cr1) | 1u);  // counter on, as main does last
  EXPECT_EQ(chip().tim5.clocks_to_next_update(), 841u);
  EXPECT_EQ(chip().cycles_to_next_event(), board::Cycles{1682});
  const std::uint64_t before = chip().tim5.updates();
  chip().advance(board::Cycles{168'000'000});
  EXPECT_EQ(chip().tim5.updates() - before, 99'881u);
}

TEST_F(SetUp, DacAfterDacInit) {
  set_up_through(Through::tim5);
  firmware::dac_init();
  EXPECT_EQ(chip().dac.cr(), 0x380038u);
  EXPECT_EQ((chip().rcc.apb1enr() >> 29) & 1u, 1u);
  EXPECT_EQ(chip().gpioa.mode(4), GpioPort::Mode::analog);
  EXPECT_EQ(chip().gpioa.mode(5), GpioPort::Mode::analog);
  EXPECT_EQ((chip().gpioa.pupdr() >> 8) & 0xFu, 0u);
}

TEST_F(SetUp, EnabledChannelsConvertWithoutATrigger) {
  set_up_through(Through::dac);
  LL_DAC_Enable(DAC, LL_DAC_CHANNEL_1);
  LL_DAC_Enable(DAC, LL_DAC_CHANNEL_2);
  ASSERT_EQ(chip().dac.cr(), 0x390039u);
  board.record(true);
  DAC->DHR12R1 = 0x123u;
  DAC->DHR12R2 = 0xABCu;
  EXPECT_EQ(chip().dac.output(1), 0x123u);
  EXPECT_EQ(chip().dac.output(2), 0xABCu);
  EXPECT_EQ(bringup::first(board.accesses(), access_to("software trigger", kDacSwtrigr, 4)), board.accesses().size());
}

TEST_F(SetUp, DacInitOnAnEnabledChannelChangesNothing) {
  set_up_through(Through::dac);
  LL_DAC_Enable(DAC, LL_DAC_CHANNEL_1);
  LL_DAC_Enable(DAC, LL_DAC_CHANNEL_2);
  LL_DAC_InitTypeDef other{};  // timer 6 trigger, output buffer off: would change CR if taken
  other.TriggerSource = 0;
  other.OutputBuffer = LL_DAC_OUTPUT_BUFFER_DISABLE;
  EXPECT_EQ(LL_DAC_Init(DAC, LL_DAC_CHANNEL_1, &other), ERROR);
  EXPECT_EQ(LL_DAC_Init(DAC, LL_DAC_CHANNEL_2, &other), ERROR);
  EXPECT_EQ(chip().dac.cr(), 0x390039u);
  firmware::dac_init();  // the whole routine again
  EXPECT_EQ(chip().dac.cr(), 0x390039u);
}

}  // namespace
