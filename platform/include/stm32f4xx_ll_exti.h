// External interrupt and event controller.
#pragma once
#include "stm32f4xx.h"

#define LL_EXTI_LINE_0 (1UL << 0)
#define LL_EXTI_MODE_IT 0U
#define LL_EXTI_MODE_EVENT 1U
#define LL_EXTI_MODE_IT_EVENT 2U
#define LL_EXTI_TRIGGER_NONE 0U
#define LL_EXTI_TRIGGER_RISING 1U
#define LL_EXTI_TRIGGER_FALLING 2U
#define LL_EXTI_TRIGGER_RISING_FALLING 3U

typedef struct {
  std::uint32_t Line_0_31;
  FunctionalState LineCommand;
  std::uint8_t Mode;
  std::uint8_t Trigger;
} LL_EXTI_InitTypeDef;

ErrorStatus LL_EXTI_Init(LL_EXTI_InitTypeDef* EXTI_InitStruct);
