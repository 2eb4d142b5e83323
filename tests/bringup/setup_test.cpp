// The firmware's start-up routines on the host board: SystemInit, the clock
// tree, the pins and external-interrupt line 0, the sample timer and the DAC,
// each checked against the register state it must leave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "addresses.h"
#include "firmware_board.h"
#include "stm32f4xx.h"
#include "stm32f4xx_ll_bus.h"
#include "stm32f4xx_ll_dac.h"

namespace {

using namespace bringup::addr;
using board::GpioPort;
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

  std::vector<std::uint32_t> writes_to(const std::vector<std::uint32_t>& addresses) const {
    std::vector<std::uint32_t> out;
    for (const BusAccess& a : board.accesses())
      if (a.kind == BusAccess::Kind::write && std::find(addresses.begin(), addresses.end(), a.address) != addresses.end())
        out.push_back(a.address);
    return out;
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
  // The wait states and the regulator come before the faster clock; the
  // prescalers before the switch; SysTick last.
  EXPECT_THAT(writes_to({kFlashAcr, kPwrCr, kRccCr, kRccPllcfgr, kRccCfgr, kSysTickLoad, kSysTickVal, kSysTickCtrl}),
              ::testing::ElementsAre(kFlashAcr, kPwrCr, kRccCr, kRccPllcfgr, kRccPllcfgr, kRccCr, kRccCfgr, kRccCfgr,
                                     kRccCfgr, kRccCfgr, kSysTickLoad, kSysTickVal, kSysTickCtrl));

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
  EXPECT_THAT(writes_to({kSyscfgExticr1, kExtiImr, kExtiEmr, kExtiRtsr, kExtiFtsr}),
              ::testing::ElementsAre(kSyscfgExticr1, kExtiImr, kExtiEmr, kExtiFtsr, kExtiRtsr));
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

TEST_F(SetUp, GpioInitEnablesThePortClocksInOrder) {
  set_up_through(Through::clock);
  std::uint32_t before = chip().rcc.ahb1enr();
  board.record(true);
  firmware::gpio_init();
  std::vector<std::string> order;
  const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "H"};
  for (const BusAccess& a : board.accesses()) {
    if (a.kind != BusAccess::Kind::write || a.address != kRccAhb1enr) continue;
    for (unsigned bit = 0; bit < 8; ++bit)
      if (((a.value & ~before) >> bit) & 1u) order.push_back(names[bit]);
    before |= a.value;
  }
  EXPECT_THAT(order, ::testing::ElementsAre("C", "H", "A", "B", "E", "D"));
}

// LL_GPIO_Init handles the pins of its mask one by one: speed and output type
// for output pins, then the pull, then the mode; each write changes only that
// pin's field.
TEST_F(SetUp, GpioInitWritesEachPinsRegistersInOrder) {
  set_up_through(Through::clock);
  struct Step {
    std::uint32_t reg;
    unsigned pin;
  };
  const struct {
    const char* port;
    std::uint32_t base;
    std::vector<Step> steps;
  } ports[] = {
      {"A", kGpioa, {{kPupdr, 0}, {kModer, 0}}},
      {"B", kGpiob, {{kPupdr, 2}, {kModer, 2}}},
      {"E", kGpioe,
       {{kOspeedr, 8}, {kOtyper, 8}, {kPupdr, 8}, {kModer, 8},
        {kOspeedr, 10}, {kOtyper, 10}, {kPupdr, 10}, {kModer, 10},
        {kPupdr, 15}, {kModer, 15}}},
      {"D", kGpiod,
       {{kOspeedr, 12}, {kOtyper, 12}, {kPupdr, 12}, {kModer, 12},
        {kOspeedr, 13}, {kOtyper, 13}, {kPupdr, 13}, {kModer, 13},
        {kOspeedr, 14}, {kOtyper, 14}, {kPupdr, 14}, {kModer, 14},
        {kOspeedr, 15}, {kOtyper, 15}, {kPupdr, 15}, {kModer, 15}}},
  };
  std::vector<std::vector<std::uint32_t>> shadows;
  for (const auto& p : ports)
    shadows.push_back({read(p.base + kModer), read(p.base + kOtyper), read(p.base + kOspeedr), read(p.base + kPupdr)});
  board.record(true);
  firmware::gpio_init();

  for (std::size_t i = 0; i < std::size(ports); ++i) {
    const auto& p = ports[i];
    SCOPED_TRACE(std::string("port ") + p.port);
    std::vector<std::uint32_t>& shadow = shadows[i];
    std::size_t step = 0;
    bool reset_before_mode = false;
    for (const BusAccess& a : board.accesses()) {
      if (a.kind != BusAccess::Kind::write || a.address - p.base > kPupdr) {
        if (a.kind == BusAccess::Kind::write && a.address == p.base + kBsrr) reset_before_mode = step == 0;
        continue;
      }
      const std::uint32_t reg = a.address - p.base;
      ASSERT_LT(step, p.steps.size()) << "extra write to offset " << reg;
      EXPECT_EQ(reg, p.steps[step].reg) << "write " << step;
      const unsigned width = reg == kOtyper ? 1 : 2;
      const std::uint32_t field = ((1u << width) - 1u) << (width * p.steps[step].pin);
      std::uint32_t& old = shadow[reg / 4];
      EXPECT_EQ((a.value ^ old) & ~field, 0u) << "write " << step << " touches other pins";
      old = a.value;
      ++step;
    }
    EXPECT_EQ(step, p.steps.size());
    if (p.base == kGpioe || p.base == kGpiod) {
      EXPECT_TRUE(reset_before_mode) << "latches reset before any mode write";
    }
  }
}

TEST_F(SetUp, SampleTimerAfterTim5Init) {
  set_up_through(Through::gpio);
  write(kNvicIp50, 0xF0, 1);  // the routine must set it, not find it
  board.record(true);
  firmware::tim5_init();
  // The line opens in the NVIC before the timer is set up; the set-up ends
  // with the generated update, then the settings that follow it.
  constexpr std::uint32_t kArr = kTim5 + 0x2C, kPsc = kTim5 + 0x28, kSmcr = kTim5 + 0x08, kCr2 = kTim5 + 0x04;
  EXPECT_THAT(writes_to({kRccApb1enr, kNvicIp50, kNvicIser1, kTim5Cr1, kArr, kPsc, kTim5Egr, kSmcr, kCr2, kTim5Dier}),
              ::testing::ElementsAre(kRccApb1enr, kNvicIp50, kNvicIser1, kTim5Cr1, kArr, kPsc, kTim5Egr, kTim5Cr1,
                                     kSmcr, kCr2, kSmcr));
  const auto& t = chip().tim5;
  expect_all({
      {"APB1ENR TIM5EN", (chip().rcc.apb1enr() >> 3) & 1u, 1u},
      {"PSC", t.psc(), 0u},
      {"prescaler in use", t.active_prescaler(), 0u},
      {"ARR", t.arr(), 840u},
      {"CR1: counter off, up, no preload, no division", t.cr1(), 0u},
      {"SR: update flag from the generated update", t.sr(), 1u},
      {"DIER", t.dier(), 0u},
      {"CR2: trigger output on update", read(kTim5 + 0x04), 0x20u},
      {"SMCR: internal clock", read(kTim5 + 0x08), 0u},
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
  board.record(true);
  firmware::dac_init();
  EXPECT_THAT(writes_to({kRccApb1enr, kRccAhb1enr, kGpioa + kPupdr, kGpioa + kModer, kDacCr}),
              ::testing::ElementsAre(kRccApb1enr, kRccAhb1enr, kGpioa + kPupdr, kGpioa + kModer, kGpioa + kPupdr,
                                     kGpioa + kModer, kDacCr, kDacCr));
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
  EXPECT_THAT(writes_to({kDacSwtrigr}), ::testing::IsEmpty());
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
