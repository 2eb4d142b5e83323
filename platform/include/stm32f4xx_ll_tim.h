// General-purpose timers.
#pragma once
#include "stm32f4xx.h"

#define LL_TIM_COUNTERMODE_UP 0UL
#define LL_TIM_COUNTERMODE_DOWN TIM_CR1_DIR
#define LL_TIM_CLOCKDIVISION_DIV1 0UL
#define LL_TIM_CLOCKSOURCE_INTERNAL 0UL
#define LL_TIM_TRGO_RESET 0UL
#define LL_TIM_TRGO_UPDATE (2UL << TIM_CR2_MMS_Pos)

typedef struct {
  std::uint16_t Prescaler;
  std::uint32_t CounterMode;
  std::uint32_t Autoreload;
  std::uint32_t ClockDivision;
  std::uint8_t RepetitionCounter;
} LL_TIM_InitTypeDef;

ErrorStatus LL_TIM_Init(TIM_TypeDef* TIMx, LL_TIM_InitTypeDef* TIM_InitStruct);

inline void LL_TIM_EnableCounter(TIM_TypeDef* TIMx) { SET_BIT(TIMx->CR1, TIM_CR1_CEN); }
inline void LL_TIM_DisableARRPreload(TIM_TypeDef* TIMx) { CLEAR_BIT(TIMx->CR1, TIM_CR1_ARPE); }
inline void LL_TIM_SetClockSource(TIM_TypeDef* TIMx, std::uint32_t ClockSource) {
  MODIFY_REG(TIMx->SMCR, TIM_SMCR_SMS | TIM_SMCR_ECE, ClockSource);
}
inline void LL_TIM_SetTriggerOutput(TIM_TypeDef* TIMx, std::uint32_t TimerSynchronization) {
  MODIFY_REG(TIMx->CR2, TIM_CR2_MMS, TimerSynchronization);
}
inline void LL_TIM_DisableMasterSlaveMode(TIM_TypeDef* TIMx) { CLEAR_BIT(TIMx->SMCR, TIM_SMCR_MSM); }
inline void LL_TIM_EnableIT_UPDATE(TIM_TypeDef* TIMx) { SET_BIT(TIMx->DIER, TIM_DIER_UIE); }
// Status flags are cleared by writing 0; the other flags are written 1 and keep their state.
// Always inlined: the sample tick calls it on every tick, and inlined its
// register is a constant (which the host build serves directly).
[[gnu::always_inline]] inline void LL_TIM_ClearFlag_UPDATE(TIM_TypeDef* TIMx) { WRITE_REG(TIMx->SR, ~(TIM_SR_UIF)); }
