#include "stm32f4xx_ll_tim.h"

// Ends with a software update event, so the prescaler and reload value are
// loaded at once and the update flag is raised.
ErrorStatus LL_TIM_Init(TIM_TypeDef* TIMx, LL_TIM_InitTypeDef* TIM_InitStruct) {
  std::uint32_t cr1 = TIMx->CR1;
  cr1 &= ~(TIM_CR1_DIR | TIM_CR1_CMS | TIM_CR1_CKD);
  cr1 |= TIM_InitStruct->CounterMode | TIM_InitStruct->ClockDivision;
  TIMx->CR1 = cr1;
  TIMx->ARR = TIM_InitStruct->Autoreload;
  TIMx->PSC = TIM_InitStruct->Prescaler;
  // Timer 5 has no repetition counter; RepetitionCounter applies to the advanced timers only.
  TIMx->EGR = TIM_EGR_UG;
  return SUCCESS;
}
