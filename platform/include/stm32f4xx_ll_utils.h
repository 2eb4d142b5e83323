// SysTick time base and the core clock variable.
#pragma once
#include "stm32f4xx.h"
#include "system_stm32f4xx.h"

inline void LL_InitTick(std::uint32_t HCLKFrequency, std::uint32_t Ticks) {
  SysTick->LOAD = (HCLKFrequency / Ticks) - 1UL;
  SysTick->VAL = 0UL;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_ENABLE_Msk;  // no exception request
}
inline void LL_Init1msTick(std::uint32_t HCLKFrequency) { LL_InitTick(HCLKFrequency, 1000UL); }
inline void LL_SetSystemCoreClock(std::uint32_t HCLKFrequency) { SystemCoreClock = HCLKFrequency; }
