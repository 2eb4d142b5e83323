#include "stm32f4xx_ll_exti.h"

ErrorStatus LL_EXTI_Init(LL_EXTI_InitTypeDef* EXTI_InitStruct) {
  const std::uint32_t lines = EXTI_InitStruct->Line_0_31;
  if (EXTI_InitStruct->LineCommand == DISABLE) {
    CLEAR_BIT(EXTI->IMR, lines);
    CLEAR_BIT(EXTI->EMR, lines);
    return SUCCESS;
  }
  switch (EXTI_InitStruct->Mode) {
    case LL_EXTI_MODE_IT:
      CLEAR_BIT(EXTI->EMR, lines);
      SET_BIT(EXTI->IMR, lines);
      break;
    case LL_EXTI_MODE_EVENT:
      CLEAR_BIT(EXTI->IMR, lines);
      SET_BIT(EXTI->EMR, lines);
      break;
    case LL_EXTI_MODE_IT_EVENT:
      SET_BIT(EXTI->IMR, lines);
      SET_BIT(EXTI->EMR, lines);
      break;
    default:
      return ERROR;
  }
  switch (EXTI_InitStruct->Trigger) {
    case LL_EXTI_TRIGGER_NONE:
      break;
    case LL_EXTI_TRIGGER_RISING:
      CLEAR_BIT(EXTI->FTSR, lines);
      SET_BIT(EXTI->RTSR, lines);
      break;
    case LL_EXTI_TRIGGER_FALLING:
      CLEAR_BIT(EXTI->RTSR, lines);
      SET_BIT(EXTI->FTSR, lines);
      break;
    case LL_EXTI_TRIGGER_RISING_FALLING:
      SET_BIT(EXTI->RTSR, lines);
      SET_BIT(EXTI->FTSR, lines);
      break;
    default:
      return ERROR;
  }
  return SUCCESS;
}
