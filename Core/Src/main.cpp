// Application unit: the tracking loop's state, the waveform table, bring-up,
// the frequency readout, and the clock and peripheral set-up.
#include "main.h"

#include <cmath>
#include <cstdint>

#include "bitdefs.h"
#include "stm32f4xx.h"
#include "stm32f4xx_ll_bus.h"
#include "stm32f4xx_ll_dac.h"
#include "stm32f4xx_ll_exti.h"
#include "stm32f4xx_ll_gpio.h"
#include "stm32f4xx_ll_pwr.h"
#include "stm32f4xx_ll_rcc.h"
#include "stm32f4xx_ll_system.h"
#include "stm32f4xx_ll_tim.h"
#include "stm32f4xx_ll_utils.h"

// ---------------------------------------------------------------- loop state
int32_t Table[4096];
int32_t ptrTable;
int32_t K = 655;
int32_t dK;
uint8_t InPat;
int32_t PortE;
int32_t f_VCO;

// The table fill: one sine cycle, with the global ptrTable as its index, left
// at 4096 (the NCO's phase when the first tick runs). A statement rather than
// a function, so that it stays inline as main's first statement; the host
// build runs it on its own too.
#define TABLE_FILL()                                                                                 \
  for (ptrTable = 0; ptrTable < 4096; ptrTable++) {                                                \
    const double phase = static_cast<double>(static_cast<float>(ptrTable)) / 2048.0 * 3.141592653; \
    Table[ptrTable] = static_cast<int32_t>(std::sin(phase) * 1850.0);                              \
  }

#include "LCD_cube2x16.cpp"

static void MX_GPIO_Init(void);
static void MX_TIM5_Init(void);
static void MX_DAC_Init(void);

int main(void) {
  // The table comes first, on the reset clock, before any peripheral is touched.
  TABLE_FILL();

  LL_APB2_GRP1_EnableClock(LL_APB2_GRP1_PERIPH_SYSCFG);
  LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_PWR);
  NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_0);

  SystemClock_Config();
  MX_GPIO_Init();
  MX_TIM5_Init();
  MX_DAC_Init();
  LL_DAC_Enable(DAC, LL_DAC_CHANNEL_1);
  LL_DAC_Enable(DAC, LL_DAC_CHANNEL_2);

  LCD_init();
  LCD_string("Fin=", 1);
  LCD_string("Hz", 13);

  // The timer set-up left its update flag raised, so the first tick runs as
  // soon as the interrupt is enabled.
  LL_TIM_EnableIT_UPDATE(TIM5);
  LL_TIM_EnableCounter(TIM5);

  while (1) {
    // K changes under us in the tick: fetch it afresh, as one word, every time.
    const int32_t k = *static_cast<volatile int32_t*>(&K);
    // Nominal tick rate; 64-bit so that K = 32768 cannot overflow.
    const int32_t hertz = static_cast<int32_t>(static_cast<int64_t>(k) * 100000 / 65536);
    LCD_uInt16(hertz, 7, 1);
    // 5,000,000 increments; the volatile counter keeps every one of them.
    volatile int32_t i = 0;
    while (i <= 4999999) {
      TONELOCK_WAIT_PASS();
      i = i + 1;
    }
  }
}

// Core at 168 MHz from the 8 MHz crystal: PLL M = 8, N = 336, P = 2;
// AHB /1, APB1 /4 (42 MHz, timers 84 MHz), APB2 /2; five flash wait states.
void SystemClock_Config(void) {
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
  LL_Init1msTick(168000000);
  LL_SetSystemCoreClock(168000000);
}

static void MX_GPIO_Init(void) {
  LL_EXTI_InitTypeDef EXTI_InitStruct = {};
  LL_GPIO_InitTypeDef GPIO_InitStruct = {};

  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOC);
  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOH);
  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOA);
  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOB);
  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOE);
  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOD);

  // Output latches low before the pins become outputs.
  LL_GPIO_ResetOutputPin(GPIOE, LL_GPIO_PIN_8 | LL_GPIO_PIN_10);
  LL_GPIO_ResetOutputPin(GPIOD, LD4_Pin | LD3_Pin | LD5_Pin | LD6_Pin);

  // The user button raises an event on line 0, never an interrupt.
  LL_SYSCFG_SetEXTISource(LL_SYSCFG_EXTI_PORTA, LL_SYSCFG_EXTI_LINE0);
  EXTI_InitStruct.Line_0_31 = LL_EXTI_LINE_0;
  EXTI_InitStruct.LineCommand = ENABLE;
  EXTI_InitStruct.Mode = LL_EXTI_MODE_EVENT;
  EXTI_InitStruct.Trigger = LL_EXTI_TRIGGER_RISING;
  LL_EXTI_Init(&EXTI_InitStruct);
  LL_GPIO_SetPinPull(B1_GPIO_Port, B1_Pin, LL_GPIO_PULL_NO);
  LL_GPIO_SetPinMode(B1_GPIO_Port, B1_Pin, LL_GPIO_MODE_INPUT);

  GPIO_InitStruct.Pin = BOOT1_Pin;
  GPIO_InitStruct.Mode = LL_GPIO_MODE_INPUT;
  GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
  LL_GPIO_Init(BOOT1_GPIO_Port, &GPIO_InitStruct);

  // PE8 probe, PE10 NCO square wave.
  GPIO_InitStruct.Pin = LL_GPIO_PIN_8 | LL_GPIO_PIN_10;
  GPIO_InitStruct.Mode = LL_GPIO_MODE_OUTPUT;
  GPIO_InitStruct.Speed = LL_GPIO_SPEED_FREQ_LOW;
  GPIO_InitStruct.OutputType = LL_GPIO_OUTPUT_PUSHPULL;
  GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
  LL_GPIO_Init(GPIOE, &GPIO_InitStruct);

  // PE15 reference input, floating.
  GPIO_InitStruct.Pin = LL_GPIO_PIN_15;
  GPIO_InitStruct.Mode = LL_GPIO_MODE_INPUT;
  GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
  LL_GPIO_Init(GPIOE, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = LD4_Pin | LD3_Pin | LD5_Pin | LD6_Pin;
  GPIO_InitStruct.Mode = LL_GPIO_MODE_OUTPUT;
  GPIO_InitStruct.Speed = LL_GPIO_SPEED_FREQ_LOW;
  GPIO_InitStruct.OutputType = LL_GPIO_OUTPUT_PUSHPULL;
  GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
  LL_GPIO_Init(GPIOD, &GPIO_InitStruct);
}

// The sample timer: 84 MHz, reload 840, so an update every 841 timer clocks.
static void MX_TIM5_Init(void) {
  LL_TIM_InitTypeDef TIM_InitStruct = {};

  LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_TIM5);
  NVIC_SetPriority(TIM5_IRQn, NVIC_EncodePriority(NVIC_GetPriorityGrouping(), 0, 0));
  NVIC_EnableIRQ(TIM5_IRQn);

  TIM_InitStruct.Prescaler = 0;
  TIM_InitStruct.CounterMode = LL_TIM_COUNTERMODE_UP;
  TIM_InitStruct.Autoreload = 840;
  TIM_InitStruct.ClockDivision = LL_TIM_CLOCKDIVISION_DIV1;
  LL_TIM_Init(TIM5, &TIM_InitStruct);
  LL_TIM_DisableARRPreload(TIM5);
  LL_TIM_SetClockSource(TIM5, LL_TIM_CLOCKSOURCE_INTERNAL);
  LL_TIM_SetTriggerOutput(TIM5, LL_TIM_TRGO_UPDATE);
  LL_TIM_DisableMasterSlaveMode(TIM5);
}

// Both channels untriggered with the output buffer on: a holding-register
// write reaches the pin without a trigger.
static void MX_DAC_Init(void) {
  LL_DAC_InitTypeDef DAC_InitStruct = {};
  LL_GPIO_InitTypeDef GPIO_InitStruct = {};

  LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_DAC1);
  LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOA);

  GPIO_InitStruct.Pin = LL_GPIO_PIN_4 | LL_GPIO_PIN_5;
  GPIO_InitStruct.Mode = LL_GPIO_MODE_ANALOG;
  GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
  LL_GPIO_Init(GPIOA, &GPIO_InitStruct);

  DAC_InitStruct.TriggerSource = LL_DAC_TRIG_SOFTWARE;
  DAC_InitStruct.WaveAutoGeneration = LL_DAC_WAVE_AUTO_GENERATION_NONE;
  DAC_InitStruct.WaveAutoGenerationConfig = 0;
  DAC_InitStruct.OutputBuffer = LL_DAC_OUTPUT_BUFFER_ENABLE;
  LL_DAC_Init(DAC, LL_DAC_CHANNEL_1, &DAC_InitStruct);
  LL_DAC_Init(DAC, LL_DAC_CHANNEL_2, &DAC_InitStruct);
}

// Nothing reports errors: the clock waits poll without a time-out instead.
void Error_Handler(void) {}
