// Flash interface and system configuration controller.
#pragma once
#include "stm32f4xx.h"

#define LL_FLASH_LATENCY_0 0UL
#define LL_FLASH_LATENCY_5 5UL

inline void LL_FLASH_SetLatency(std::uint32_t Latency) { MODIFY_REG(FLASH->ACR, FLASH_ACR_LATENCY, Latency); }
inline std::uint32_t LL_FLASH_GetLatency(void) { return READ_BIT(FLASH->ACR, FLASH_ACR_LATENCY); }

#define LL_SYSCFG_EXTI_PORTA 0UL
#define LL_SYSCFG_EXTI_PORTB 1UL
#define LL_SYSCFG_EXTI_PORTE 4UL
// A line names its EXTICR register (upper half) and the field's bit position (lower half).
#define LL_SYSCFG_EXTI_LINE0 ((0UL << 16) | 0UL)
#define LL_SYSCFG_EXTI_LINE15 ((3UL << 16) | 12UL)

inline void LL_SYSCFG_SetEXTISource(std::uint32_t Port, std::uint32_t Line) {
  const std::uint32_t shift = Line & 0xFFFFUL;
  MODIFY_REG(SYSCFG->EXTICR[Line >> 16], 0xFUL << shift, Port << shift);
}
