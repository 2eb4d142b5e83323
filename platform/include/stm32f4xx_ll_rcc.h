// Reset and clock control: crystal oscillator, main PLL, bus prescalers, clock switch.
#pragma once
#include "stm32f4xx.h"

#define LL_RCC_PLLSOURCE_HSE RCC_PLLCFGR_PLLSRC_HSE
#define LL_RCC_PLLM_DIV_8 (8UL << RCC_PLLCFGR_PLLM_Pos)
#define LL_RCC_PLLP_DIV_2 (0UL << RCC_PLLCFGR_PLLP_Pos)
#define LL_RCC_PLLP_DIV_4 (1UL << RCC_PLLCFGR_PLLP_Pos)
#define LL_RCC_SYSCLK_DIV_1 (0UL << RCC_CFGR_HPRE_Pos)
#define LL_RCC_APB1_DIV_1 (0UL << RCC_CFGR_PPRE1_Pos)
#define LL_RCC_APB1_DIV_2 (4UL << RCC_CFGR_PPRE1_Pos)
#define LL_RCC_APB1_DIV_4 (5UL << RCC_CFGR_PPRE1_Pos)
#define LL_RCC_APB2_DIV_1 (0UL << RCC_CFGR_PPRE2_Pos)
#define LL_RCC_APB2_DIV_2 (4UL << RCC_CFGR_PPRE2_Pos)
#define LL_RCC_SYS_CLKSOURCE_HSI (0UL << RCC_CFGR_SW_Pos)
#define LL_RCC_SYS_CLKSOURCE_HSE (1UL << RCC_CFGR_SW_Pos)
#define LL_RCC_SYS_CLKSOURCE_PLL (2UL << RCC_CFGR_SW_Pos)
#define LL_RCC_SYS_CLKSOURCE_STATUS_HSI (0UL << RCC_CFGR_SWS_Pos)
#define LL_RCC_SYS_CLKSOURCE_STATUS_HSE (1UL << RCC_CFGR_SWS_Pos)
#define LL_RCC_SYS_CLKSOURCE_STATUS_PLL (2UL << RCC_CFGR_SWS_Pos)

inline void LL_RCC_HSE_Enable(void) { SET_BIT(RCC->CR, RCC_CR_HSEON); }
inline std::uint32_t LL_RCC_HSE_IsReady(void) {
  return READ_BIT(RCC->CR, RCC_CR_HSERDY) == RCC_CR_HSERDY ? 1UL : 0UL;
}
inline void LL_RCC_PLL_Enable(void) { SET_BIT(RCC->CR, RCC_CR_PLLON); }
inline std::uint32_t LL_RCC_PLL_IsReady(void) {
  return READ_BIT(RCC->CR, RCC_CR_PLLRDY) == RCC_CR_PLLRDY ? 1UL : 0UL;
}

// Source, M and N in one write, then P in a second; Q and the rest untouched.
inline void LL_RCC_PLL_ConfigDomain_SYS(std::uint32_t Source, std::uint32_t PLLM, std::uint32_t PLLN,
                                        std::uint32_t PLLP_R) {
  MODIFY_REG(RCC->PLLCFGR, RCC_PLLCFGR_PLLSRC | RCC_PLLCFGR_PLLM | RCC_PLLCFGR_PLLN,
             Source | PLLM | (PLLN << RCC_PLLCFGR_PLLN_Pos));
  MODIFY_REG(RCC->PLLCFGR, RCC_PLLCFGR_PLLP, PLLP_R);
}

inline void LL_RCC_SetAHBPrescaler(std::uint32_t Prescaler) { MODIFY_REG(RCC->CFGR, RCC_CFGR_HPRE, Prescaler); }
inline void LL_RCC_SetAPB1Prescaler(std::uint32_t Prescaler) { MODIFY_REG(RCC->CFGR, RCC_CFGR_PPRE1, Prescaler); }
inline void LL_RCC_SetAPB2Prescaler(std::uint32_t Prescaler) { MODIFY_REG(RCC->CFGR, RCC_CFGR_PPRE2, Prescaler); }
inline void LL_RCC_SetSysClkSource(std::uint32_t Source) { MODIFY_REG(RCC->CFGR, RCC_CFGR_SW, Source); }
inline std::uint32_t LL_RCC_GetSysClkSource(void) { return READ_BIT(RCC->CFGR, RCC_CFGR_SWS); }
