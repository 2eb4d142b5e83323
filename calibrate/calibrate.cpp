// tonelock-calibrate: times, with the core's cycle counter (DWT->CYCCNT),
// the loops on which the virtual board's timing models differ, on the chip
// set up as tonelock sets it (168 MHz, five flash wait states, the flash's
// prefetch buffer and caches off). Each result is a page on the display,
// "cycles/pass" of one loop, shown in turn for about a second; while a loop
// is timed PE8 is high, so a scope shows each run as a pulse. See
// calibrate/README.md for what each loop separates.
#include <cstdint>

#include "main.h"
#include "stm32f4xx.h"
#include "stm32f4xx_ll_bus.h"
#include "stm32f4xx_ll_gpio.h"
#include "stm32f4xx_ll_pwr.h"
#include "stm32f4xx_ll_rcc.h"
#include "stm32f4xx_ll_system.h"
#include "stm32f4xx_ll_utils.h"

// The display driver is the firmware's own, compiled into this unit as the
// firmware's application unit compiles it.
#include "LCD_cube2x16.cpp"

extern "C" {
// calibrate/loops.S: each runs its loop `passes` times with PE8 high (bsrr:
// GPIOE's BSRR) and returns the cycles it took.
uint32_t cal_refresh_wait(uint32_t passes, volatile uint32_t* bsrr);
uint32_t cal_refresh_wait_early(uint32_t passes, volatile uint32_t* bsrr);
uint32_t cal_delay(uint32_t passes, volatile uint32_t* bsrr);
uint32_t cal_straight(uint32_t passes, volatile uint32_t* bsrr);
uint32_t cal_literals(uint32_t passes, volatile uint32_t* bsrr);
uint32_t cal_interrupt(uint32_t passes, volatile uint32_t* bsrr);
}

namespace {

// The core's debug and trace registers: DEMCR's TRCENA opens the DWT, whose
// CTRL bit 0 starts CYCCNT.
volatile uint32_t& core_register(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }
constexpr uint32_t kDemcr = 0xE000EDFCu, kDwtCtrl = 0xE0001000u, kDwtCyccnt = 0xE0001004u;
constexpr uint32_t kTrcena = 1u << 24, kCyccntena = 1u << 0;

// A pass of a loop in steady state: the runs of 2N and N passes differ by N
// passes and by nothing the function does around them.
constexpr uint32_t kPasses = 64;

struct Measurement {
  const char* name;  // the display's first line, 16 characters
  uint32_t (*run)(uint32_t, volatile uint32_t*);
};
const Measurement kMeasurements[] = {
    {"refresh wait    ", cal_refresh_wait},  {"refresh early   ", cal_refresh_wait_early},
    {"delay           ", cal_delay},         {"straight 2 lines", cal_straight},
    {"two literals    ", cal_literals},      {"interrupt       ", cal_interrupt},
};

uint32_t cycles_a_pass(const Measurement& m) {
  volatile uint32_t* bsrr = &GPIOE->BSRR;
  const uint32_t once = m.run(kPasses, bsrr);
  const uint32_t twice = m.run(2 * kPasses, bsrr);
  return (twice - once + kPasses / 2) / kPasses;
}

// As tonelock's clock set-up: 168 MHz from the 8 MHz crystal, five wait
// states with the flash's accelerator off; APB1 /4, APB2 /2.
void clock_as_tonelock(void) {
  LL_FLASH_SetLatency(LL_FLASH_LATENCY_5);
  while (LL_FLASH_GetLatency() != LL_FLASH_LATENCY_5) {
  }
  LL_PWR_SetRegulVoltageScaling(LL_PWR_REGU_VOLTAGE_SCALE1);
  LL_RCC_HSE_Enable();
  while (LL_RCC_HSE_IsReady() != 1) {
  }
  LL_RCC_PLL_ConfigDomain_SYS(LL_RCC_PLLSOURCE_HSE, LL_RCC_PLLM_DIV_8, 336, LL_RCC_PLLP_DIV_2);
  LL_RCC_PLL_Enable();
  while (LL_RCC_PLL_IsReady() != 1) {
  }
  LL_RCC_SetAHBPrescaler(LL_RCC_SYSCLK_DIV_1);
  LL_RCC_SetAPB1Prescaler(LL_RCC_APB1_DIV_4);
  LL_RCC_SetAPB2Prescaler(LL_RCC_APB2_DIV_2);
  LL_RCC_SetSysClkSource(LL_RCC_SYS_CLKSOURCE_PLL);
  while (LL_RCC_GetSysClkSource() != LL_RCC_SYS_CLKSOURCE_STATUS_PLL) {
  }
  LL_SetSystemCoreClock(168000000);
}

}  // namespace

int main(void) {
  LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_PWR);
  clock_as_tonelock();
  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOE);
  LL_GPIO_ResetOutputPin(GPIOE, LL_GPIO_PIN_8);
  LL_GPIO_SetPinMode(GPIOE, LL_GPIO_PIN_8, LL_GPIO_MODE_OUTPUT);
  NVIC_EnableIRQ(EXTI1_IRQn);
  core_register(kDemcr) = core_register(kDemcr) | kTrcena;
  core_register(kDwtCyccnt) = 0;
  core_register(kDwtCtrl) = core_register(kDwtCtrl) | kCyccntena;
  delay(1000000);  // the display's own power-on reset (at least 40 ms): about 80 ms
  LCD_init();

  uint32_t results[sizeof kMeasurements / sizeof kMeasurements[0]] = {};
  while (1) {
    for (uint32_t k = 0; k < sizeof kMeasurements / sizeof kMeasurements[0]; ++k)
      results[k] = cycles_a_pass(kMeasurements[k]);
    for (uint32_t k = 0; k < sizeof kMeasurements / sizeof kMeasurements[0]; ++k) {
      LCD_string(kMeasurements[k].name, 0x00);
      LCD_string("cycles/pass", 0x40);
      LCD_uInt16(static_cast<int32_t>(results[k]), 0x4B, 1);
      delay(12000000);  // about a second at 14 cycles a pass
    }
  }
}
